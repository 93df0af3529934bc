/*
 * Routes Qt's messages to the log of the running HbClientApp; while none exists, they are dropped.
 */
#include "app/MessageHandler.h"

#include "app/HbClientApp.h"

#include <QString>

QString messageLevelPrefix(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("[DEBUG]: ");
    case QtWarningMsg:
        return QStringLiteral("[WARNI]: ");
    case QtCriticalMsg:
        return QStringLiteral("[CRITI]: ");
    case QtFatalMsg:
        return QStringLiteral("[FATAL]: ");
    // QtInfoMsg has no case of its own and ends here, so its text is logged without a prefix.
    default:
        return QString();
    }
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (HbClientApp *app = HbClientApp::instance())
        app->logMessage(messageLevelPrefix(type) + text);
}
