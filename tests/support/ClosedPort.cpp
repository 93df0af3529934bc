/*
 * Lets the system pick a free loopback port, and reads the number before close(), after which
 * serverPort() would return 0.
 */
#include "support/ClosedPort.h"

#include <QHostAddress>
#include <QTcpServer>

quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
