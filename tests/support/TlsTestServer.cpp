/*
 * Loads a certificate and key at construction, then encrypts each accepted connection and answers
 * it from the socket's own signals. An unreadable file yields empty data and so a null certificate
 * or key, which listenOnLoopback() reports as false. Port 0 lets the system choose, so callers ask
 * serverPort() afterwards.
 */
#include "support/TlsTestServer.h"

#include <QFile>
#include <QSslSocket>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TlsTestServer::TlsTestServer(const QString &certificateFile, const QString &keyFile, QObject *parent)
    : QTcpServer(parent)
    , certificate(readFile(certificateFile), QSsl::Pem)
    , key(readFile(keyFile), QSsl::Rsa, QSsl::Pem)
{
}

bool TlsTestServer::listenOnLoopback()
{
    if (certificate.isNull() || key.isNull())
        return false;
    return listen(QHostAddress::LocalHost, 0);
}

void TlsTestServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(key);
    // The client's default configuration verifies peers; a server must not demand a client certificate.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // The socket is emitting this signal, so it is deleted from the event loop instead of at once.
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), socket, [socket] { socket->abort(); });
    connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
        // A request may arrive in pieces; peek() leaves them buffered until the blank line that
        // ends the headers is there.
        if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n"))
            return;
        socket->readAll();
        // The body is read at answer time, so a test can change it between requests.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    });
    socket->startServerEncryption();
}
