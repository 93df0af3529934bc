/*
 * Turns Qt messages into prefixed lines for the logger in handlerLogger. The pointer is not owned,
 * so it has to be set back to null before that logger is destroyed.
 */
#include "core/MessageHandler.h"

#include "core/Logger.h"

#include <QString>

namespace {
Logger *handlerLogger = nullptr;
}

void setMessageHandlerLogger(Logger *logger)
{
    handlerLogger = logger;
}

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
    default:
        return QString();
    }
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // writeLine() flushes, so a fatal message is written out before Qt ends the program.
    if (handlerLogger)
        handlerLogger->writeLine(messageLevelPrefix(type) + text);
}
