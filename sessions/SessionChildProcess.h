#pragma once

#include "platform/Platform.h"

#include <QProcess>

// The process object of a session's x2goclient child. The child leads a process group of
// its own, so everything the session starts can be found and ended together, and it is
// told when the client ends, however abruptly, so that it can end its session too.
class SessionChildProcess : public QProcess
{
public:
    explicit SessionChildProcess(QObject *parent = nullptr);
    // A child still running is killed and collected, without notifications.
    ~SessionChildProcess() override;

protected:
    // Runs in the new child before its program starts: system calls only.
    void setupChildProcess() override;

private:
    const platform::ProcessId clientId;
};
