#pragma once

#include <QtGlobal>

// A loopback port that never answers: a listening socket whose accept queue is already
// full, so the kernel drops further connection attempts instead of answering or refusing.
class FullBacklogListener
{
public:
    FullBacklogListener();
    ~FullBacklogListener();

    FullBacklogListener(const FullBacklogListener &) = delete;
    FullBacklogListener &operator=(const FullBacklogListener &) = delete;

    bool isValid() const { return listenFd >= 0 && fillerFd >= 0; }
    quint16 port() const { return listenPort; }

    // Takes the queued connection off the queue, so the next attempt is answered again.
    void acceptPending();

private:
    int listenFd = -1;
    int fillerFd = -1;
    int acceptedFd = -1;
    quint16 listenPort = 0;
};
