/*
 * Answers one request per connection with a plain-text response chosen by URL path, and records
 * the method with the full URL. slotNewConnection() ties each socket to slotReadyRead(), which
 * gathers the head, completes the URL, replies and closes. Responses are looked up when the
 * request arrives, so serve() has to be called before that.
 */
#include "support/LoopbackProxyServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>

LoopbackProxyServer::LoopbackProxyServer(QObject *parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &LoopbackProxyServer::slotNewConnection);
}

bool LoopbackProxyServer::listen(quint16 port)
{
    // A repeated call while listening returns true and keeps the current port, whatever port it
    // asks for.
    return server.isListening() || server.listen(QHostAddress::LocalHost, port);
}

QString LoopbackProxyServer::proxyUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void LoopbackProxyServer::serve(const QString &path, int status, const QByteArray &body)
{
    responses.insert(path, Response{status, body});
}

void LoopbackProxyServer::slotNewConnection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { slotReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackProxyServer::slotReadyRead(QTcpSocket *socket)
{
    // Requests without a body are all this server understands; wait for the whole head.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    // The head may arrive over several readyRead signals, so what has come so far is stored on the
    // socket.
    socket->setProperty("head", head);
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0)
        return;

    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
    const QString method = QString::fromLatin1(words.value(0));
    QString target = QString::fromLatin1(words.value(1));
    // A direct request names only the path; the Host header completes it to the URL a proxy sees.
    if (target.startsWith(QLatin1Char('/'))) {
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("host:"))
                target = QStringLiteral("http://") + QString::fromLatin1(line.mid(5).trimmed()) + target;
        }
    }
    const QString requestLine = method + QLatin1Char(' ') + target;
    received.append(requestLine);

    const QUrl url(target);
    // Host and query play no part in the lookup. An unknown path gets the default Response, which
    // is 404 with an empty body.
    const Response response = responses.value(url.path(), Response());
    const QByteArray reason = response.status < 400 ? "OK" : "Error";
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason + "\r\n";
    reply += "Content-Type: text/plain\r\n";
    reply += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    reply += response.body;
    socket->write(reply);
    // The socket closes only after the written reply has been sent.
    socket->disconnectFromHost();

    // Emitted last, so requests() already holds this line when a slot runs.
    emit requestReceived(requestLine);
}
