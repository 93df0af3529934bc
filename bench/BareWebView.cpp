// The start-up baseline: nothing but a QWebView loading one page, at the size the
// client's main window opens with.
#include <QApplication>
#include <QUrl>
#include <QWebView>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    QWebView view;
    view.resize(1280, 1024);
    view.load(QUrl(args.value(1, QStringLiteral("http://localhost:18765/"))));
    view.show();
    return app.exec();
}
