/*
 * Hands the client's id to each new child and leaves none running after destruction.
 */
#include "sessions/SessionChildProcess.h"

SessionChildProcess::SessionChildProcess(QObject *parent)
    : QProcess(parent)
    , clientId(platform::currentProcessId())
{
}

SessionChildProcess::~SessionChildProcess()
{
    if (state() == NotRunning)
        return;
    blockSignals(true);
    kill();
    waitForFinished(-1);
}

void SessionChildProcess::setupChildProcess()
{
    // Asked for here, the current id would be the child's own.
    platform::prepareSessionChild(clientId);
}
