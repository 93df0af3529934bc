// Renders one picture (SVG or bitmap) as a square PNG of the given size:
//   tessaro_render_icon SOURCE SIZE OUTPUT
// Used by the build for the application icon in the desktop's icon sizes and for the tool bar,
// menu and dialog icons.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool sizeOk = false;
    const int size = args.value(2).toInt(&sizeOk);
    if (args.size() != 4 || !sizeOk || size <= 0) {
        QTextStream(stderr) << "usage: tessaro_render_icon SOURCE SIZE OUTPUT\n";
        return 2;
    }
    QImageReader reader(args.at(1));
    const bool vector = reader.format() == "svg" || reader.format() == "svgz";
    if (vector)
        reader.setScaledSize(QSize(size, size));
    QImage image = reader.read();
    if (image.isNull()) {
        QTextStream(stderr) << "cannot read " << args.at(1) << ": " << reader.errorString() << "\n";
        return 1;
    }
    if (image.size() != QSize(size, size))
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (!image.save(args.at(3), "PNG")) {
        QTextStream(stderr) << "cannot write " << args.at(3) << "\n";
        return 1;
    }
    return 0;
}
