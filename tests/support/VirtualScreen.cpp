#include "support/VirtualScreen.h"

#include <QDeadlineTimer>

VirtualScreen::VirtualScreen(const QSize &size)
{
    const QString screen = QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height());
    // -noreset: without it the server resets when its last client closes, and a client that
    // connects just then (the next session program) is refused or cut off.
    server.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"), screen,
            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset") });
    if (!server.waitForStarted(10000))
        return;
    // Xvfb writes the display number and a line feed once it accepts connections.
    QByteArray number;
    const QDeadlineTimer deadline(20000);
    while (!number.endsWith('\n') && !deadline.hasExpired() && server.state() == QProcess::Running) {
        if (server.waitForReadyRead(int(deadline.remainingTime())))
            number += server.readAllStandardOutput();
    }
    if (number.endsWith('\n'))
        displayName = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
}

VirtualScreen::~VirtualScreen()
{
    if (server.state() == QProcess::NotRunning)
        return;
    server.terminate();
    if (!server.waitForFinished(5000)) {
        server.kill();
        server.waitForFinished(5000);
    }
}
