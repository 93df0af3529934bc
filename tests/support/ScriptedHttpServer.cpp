/*
 * Answers HTTP requests with what per-path handlers return, and can send an answer chunked, cut
 * short or held back. slotReadyRead() adds bytes to a buffer per socket, serveBuffered() takes
 * complete requests from it one at a time, and respond() writes each answer. A held answer blocks
 * later requests on its socket until releaseHeld() sends the rest. keepAlive decides whether a
 * connection goes on to further requests or closes after its answer.
 */
#include "support/ScriptedHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

QByteArray ScriptedHttpRequest::path() const
{
    const int query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

QByteArray ScriptedHttpRequest::header(const QByteArray &name) const
{
    // The first match wins, in any letter case; a header that is absent gives a null QByteArray.
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

ScriptedHttpServer::ScriptedHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &ScriptedHttpServer::slotNewConnection);
}

// Without the disconnect, sockets closing during member destruction would still call the lambda
// from slotNewConnection(), which uses buffers and held.
ScriptedHttpServer::~ScriptedHttpServer()
{
    // Connections still open go with the listening server, after this object's tables.
    for (QTcpSocket *socket : server.findChildren<QTcpSocket *>())
        disconnect(socket, nullptr, this, nullptr);
}

bool ScriptedHttpServer::listen(quint16 port)
{
    return server.listen(QHostAddress::LocalHost, port);
}

QUrl ScriptedHttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(pathAndQuery));
}

void ScriptedHttpServer::setHandler(const QByteArray &path, Handler handler)
{
    handlers.insert(path, std::move(handler));
}

void ScriptedHttpServer::releaseHeld()
{
    // Works on a copy with held already emptied: serveBuffered() returns at once for a socket that
    // is still listed, and it may add new held entries during the loop.
    const QList<Held> pending = held;
    held.clear();
    for (const Held &entry : pending) {
        entry.socket->write(entry.rest);
        if (keepAlive)
            serveBuffered(entry.socket);
        else
            entry.socket->disconnectFromHost();
    }
}

void ScriptedHttpServer::slotNewConnection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { slotReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Forgetting the socket here keeps releaseHeld() from writing to a deleted one. The
            // loop runs backwards so that a removal does not shift the entries still to be
            // checked.
            buffers.remove(socket);
            for (int i = held.size() - 1; i >= 0; --i) {
                if (held.at(i).socket == socket)
                    held.removeAt(i);
            }
            socket->deleteLater();
        });
    }
}

void ScriptedHttpServer::slotReadyRead(QTcpSocket *socket)
{
    buffers[socket] += socket->readAll();
    serveBuffered(socket);
}

void ScriptedHttpServer::serveBuffered(QTcpSocket *socket)
{
    for (;;) {
        for (const Held &entry : qAsConst(held)) {
            if (entry.socket == socket)
                return; // the next response waits for the held one
        }
        QByteArray &buffer = buffers[socket];
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;

        const QList<QByteArray> lines = buffer.left(end).split('\n');
        ScriptedHttpRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
        }
        // The body is read, and dropped, before the answer: a socket closed with unread data
        // is reset, and the client loses what it has not read of the answer yet.
        const int bodySize = request.header("Content-Length").toInt();
        // A missing Content-Length counts as 0. An incomplete request stays in the buffer and is
        // parsed again from its start when more bytes arrive.
        if (buffer.size() < end + 4 + bodySize)
            return;
        buffer.remove(0, end + 4 + bodySize);
        // Without keepAlive only one request is answered, so later bytes must not start another
        // round.
        if (!keepAlive)
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

        // Recorded and announced before the handler runs, so slots see the request ahead of its
        // answer.
        requests.append(request);
        emit requestReceived(request);
        respond(socket, request);
        // The state check also ends the loop after a cut answer, when respond() has already begun
        // to close the socket.
        if (!keepAlive || socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void ScriptedHttpServer::respond(QTcpSocket *socket, const ScriptedHttpRequest &request)
{
    ScriptedHttpResponse response;
    // The lookup uses the path without its query, so "/a?b=1" reaches the handler set for "/a".
    const auto handler = handlers.constFind(request.path());
    if (handler != handlers.constEnd())
        response = (*handler)(request);
    else
        response.status = 404;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    // The text/plain type is added only when the handler set none, in any letter case.
    bool hasType = false;
    for (const auto &header : response.headers) {
        head += header.first + ": " + header.second + "\r\n";
        hasType = hasType || header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
    }
    if (!hasType)
        head += "Content-Type: text/plain\r\n";
    QByteArray body = response.body;
    if (response.chunkSize > 0) {
        head += "Transfer-Encoding: chunked\r\n";
        QByteArray chunked;
        // With chunkSize 4, "abcdef" becomes chunk 4 "abcd" and chunk 2 "ef", sizes in
        // hexadecimal; the zero-size chunk after the loop marks the end.
        for (int pos = 0; pos < body.size(); pos += response.chunkSize) {
            const QByteArray part = body.mid(pos, response.chunkSize);
            chunked += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
        }
        body = chunked + "0\r\n\r\n";
    } else {
        // This is the size of the whole body even when the answer is cut or held below, so the
        // client knows that more is due.
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    head += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";

    // Both limits count body bytes as sent, chunk framing included but not the head; negative
    // turns them off, 0 sends the head alone, and cutAfter wins if both are set. With holdAfter 3,
    // an unchunked "hello" sends "hel" now and keeps "lo" for releaseHeld().
    if (response.cutAfter >= 0) {
        socket->write(head + body.left(response.cutAfter));
        socket->disconnectFromHost();
    } else if (response.holdAfter >= 0) {
        socket->write(head + body.left(response.holdAfter));
        held.append({socket, body.mid(response.holdAfter)});
    } else {
        socket->write(head + body);
        if (!keepAlive)
            socket->disconnectFromHost();
    }
}
