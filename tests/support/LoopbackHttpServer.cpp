/*
 * Answers HTTP or HTTPS requests from a table of fixed responses keyed by path. Each accepted
 * socket has its readyRead signal tied to serve(), which cuts complete requests out of the
 * received bytes, records them, looks up the route and writes the answer. The routes and the
 * request record are shared by all connections, so a route has to be set before its request
 * arrives. The certificate decides the scheme in url() and the socket type for connections
 * accepted from then on.
 */
#include "support/LoopbackHttpServer.h"

#include <QFile>
#include <QSslSocket>

namespace {
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QTcpServer(parent)
{
    listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackHttpServer::url(const QString &path, const QString &host) const
{
    QUrl result;
    result.setScheme(certificate.isNull() ? QStringLiteral("http") : QStringLiteral("https"));
    result.setHost(host);
    result.setPort(serverPort());
    // "/a?x=1" becomes path "/a" and query "x=1"; setPath() alone would encode the question mark
    // as part of the path.
    const int query = path.indexOf(QLatin1Char('?'));
    result.setPath(query < 0 ? path : path.left(query));
    if (query >= 0)
        result.setQuery(path.mid(query + 1));
    return result;
}

void LoopbackHttpServer::route(const QString &path, const Response &response)
{
    routes.insert(path, response);
}

void LoopbackHttpServer::route(const QString &path, const QByteArray &body, const QByteArray &contentType)
{
    Response response;
    response.contentType = contentType;
    response.body = body;
    routes.insert(path, response);
}

void LoopbackHttpServer::redirect(const QString &path, const QUrl &target, int status)
{
    Response response;
    response.status = status;
    // The encoded form keeps the header value plain ASCII, whatever characters the target holds.
    response.headers.append({"Location", target.toEncoded()});
    routes.insert(path, response);
}

QNetworkProxy LoopbackHttpServer::asProxy() const
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), serverPort());
}

bool LoopbackHttpServer::useTls(const QString &certificateFile, const QString &keyFile)
{
    // A non-null certificate is the switch that url() and incomingConnection() test.
    certificate = QSslCertificate(readFile(certificateFile), QSsl::Pem);
    key = QSslKey(readFile(keyFile), QSsl::Rsa, QSsl::Pem);
    return !certificate.isNull() && !key.isNull();
}

void LoopbackHttpServer::incomingConnection(qintptr socketDescriptor)
{
    // This override creates the sockets itself and does not add them to the server's pending
    // queue, so nextPendingConnection() does not return them.
    QTcpSocket *socket = nullptr;
    if (certificate.isNull()) {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(socketDescriptor);
    } else {
        auto *sslSocket = new QSslSocket(this);
        sslSocket->setSocketDescriptor(socketDescriptor);
        // Certificate and key must be in place before startServerEncryption() begins the
        // handshake. VerifyNone means that no certificate is asked of the client.
        sslSocket->setLocalCertificate(certificate);
        sslSocket->setPrivateKey(key);
        sslSocket->setPeerVerifyMode(QSslSocket::VerifyNone);
        sslSocket->startServerEncryption();
        socket = sslSocket;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QIODevice::readyRead, this, [this, socket] { serve(socket); });
}

void LoopbackHttpServer::serve(QTcpSocket *socket)
{
    // A request may arrive in several pieces, so the unfinished rest of earlier reads is kept in a
    // property of the socket and put in front of the new bytes.
    QByteArray buffer = socket->property("pending").toByteArray() + socket->readAll();
    for (;;) {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            break;
        // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
        // removes. Names are stored in lower case for the lookup below, and a repeated header
        // keeps its last value.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        QHash<QByteArray, QByteArray> headers;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0)
                headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }
        // A missing Content-Length counts as 0. The 4 is the blank-line separator: a head of 100
        // bytes with a body of 20 is complete at 124 bytes.
        const int bodyLength = headers.value("content-length").toInt();
        if (buffer.size() < headerEnd + 4 + bodyLength)
            break;
        // The body is dropped with the head, so the buffer now starts at the next pipelined
        // request, if there is one.
        buffer.remove(0, headerEnd + 4 + bodyLength);

        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        const QString target = QString::fromUtf8(requestLine.value(1));
        // Through a proxy the target is an absolute URL; routes still match its path.
        const QString path = target.startsWith(QLatin1Char('/')) ? target.section(QLatin1Char('?'), 0, 0)
                                                                 : QUrl(target).path();
        requested.append(target);
        lastHeaders = headers;

        Response response;
        if (routes.contains(path)) {
            response = routes.value(path);
        } else {
            response.status = 404;
            response.body = "<html><body>not found</body></html>";
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        out += "Content-Type: " + response.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        for (const auto &header : qAsConst(response.headers))
            out += header.first + ": " + header.second + "\r\n";
        out += "\r\n";
        // A HEAD answer keeps the Content-Length of the full body but sends none of it; the client
        // would take body bytes for the start of the next response.
        if (requestLine.value(0) != "HEAD")
            out += response.body;
        socket->write(out);
        // Emitted after the record is updated, so a slot already finds this target in
        // requestedPaths().
        emit requestServed(target);
    }
    socket->setProperty("pending", buffer);
}

QByteArray LoopbackHttpServer::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    default:
        // Codes without an entry get a placeholder phrase; clients act on the number.
        return "Status";
    }
}
