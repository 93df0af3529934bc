// The start-up baseline: nothing but a QWebView loading one page, at the size the
// client's main window opens with, with a stub session manager in the page's window
// object (added before every document's scripts run, as the client does).
#include "StubClientManager.h"

#include <QApplication>
#include <QUrl>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    QWebView view;
    StubClientManager manager;
    QWebFrame *frame = view.page()->mainFrame();
    QObject::connect(frame, &QWebFrame::javaScriptWindowObjectCleared, &manager, [frame, &manager] {
        frame->addToJavaScriptWindowObject(QStringLiteral("x2goClientManager"), &manager, QWebFrame::QtOwnership);
    });
    view.resize(1280, 1024);
    view.load(QUrl(args.value(1, QStringLiteral("http://localhost:18765/"))));
    view.show();
    return app.exec();
}
