/*
 * Keeps a loopback port busy by connecting to it from the same object. The constructor opens the
 * listener and then the filler, leaving a descriptor at -1 where a step fails; acceptPending()
 * later frees the queue place, and the destructor closes whatever was opened.
 */
#include "support/FullBacklogListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

FullBacklogListener::FullBacklogListener()
{
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd < 0)
        return;
    // The port stays 0, so the kernel picks a free one; getsockname() writes it back into address,
    // which the filler then connects to.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A backlog of 0 queues exactly one connection; the filler takes that place.
    if (::bind(listenFd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(listenFd, 0) != 0
        || ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(listenFd);
        listenFd = -1;
        return;
    }
    listenPort = ntohs(address.sin_port);

    fillerFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fillerFd >= 0 && ::connect(fillerFd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        ::close(fillerFd);
        fillerFd = -1;
    }
}

FullBacklogListener::~FullBacklogListener()
{
    for (int fd : {acceptedFd, fillerFd, listenFd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void FullBacklogListener::acceptPending()
{
    if (acceptedFd < 0)
        acceptedFd = ::accept(listenFd, nullptr, nullptr);
}
