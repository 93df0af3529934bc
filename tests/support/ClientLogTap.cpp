/*
 * Puts the program's message handler in front of the installed one and undoes that on destruction.
 * The displaced handler sits in a static because Qt accepts only a plain function, so one tap may
 * live at a time.
 */
#include "support/ClientLogTap.h"

#include "app/MessageHandler.h"
#include "app/Paths.h"

#include <QFile>

QtMessageHandler ClientLogTap::previous = nullptr;

ClientLogTap::ClientLogTap()
{
    previous = qInstallMessageHandler(&ClientLogTap::handler);
}

ClientLogTap::~ClientLogTap()
{
    qInstallMessageHandler(previous);
    previous = nullptr;
}

QString ClientLogTap::contents()
{
    QFile file(Paths::logFilePath());
    // A log that can't be opened reads as empty, so polling may start before it exists.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void ClientLogTap::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    messageHandler(type, context, text);
    if (previous)
        previous(type, context, text);
}
