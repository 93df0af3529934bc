// Writes the documentation's screenshots from the running client; see scripts/screenshots.
#include "ScreenshotClient.h"
#include "ScreenshotDriver.h"
#include "core/MessageHandler.h"

#include <QApplication>
#include <QTimer>

// Runs the client and its driver in one event loop, then turns the outcome into the exit code: 2
// without an output directory, else the loop's own non-zero code, else 1 if the driver counted
// failures.
int main(int argc, char *argv[])
{
    if (argc < 2) {
        qCritical("usage: tessaro_screenshots OUTPUT_DIR");
        return 2;
    }
    const QString outputDir = QString::fromLocal8Bit(argv[1]);
    int result = 0;
    int failures = 0;
    {
        QApplication app(argc, argv);
        QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
        ScreenshotClient client;
        qInstallMessageHandler(messageHandler);
        // The lambda refers to the client, so the driver is declared after it and destroyed first.
        ScreenshotDriver driver(outputDir, [&client] { return client.mainWindow(); });
        client.showMainWindow();
        // Queued, so the driver starts only once exec() is processing events.
        QTimer::singleShot(0, &driver, &ScreenshotDriver::start);
        result = app.exec();
        // Copied out because the driver ends with this block.
        failures = driver.failures();
    }
    return result != 0 ? result : (failures > 0 ? 1 : 0);
}
