#include "sessions/SessionChildProcess.h"

SessionChildProcess::SessionChildProcess(QObject *parent)
    : QProcess(parent)
    , clientId(platform::currentProcessId())
{
}

void SessionChildProcess::setupChildProcess()
{
    // Runs in the new child before its program starts: system calls only.
    platform::prepareSessionChild(clientId);
}
