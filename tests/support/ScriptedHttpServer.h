#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

struct ScriptedHttpRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray path() const;
    QByteArray header(const QByteArray &name) const; // case-insensitive, first one
};

struct ScriptedHttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // >= 0: send this many body bytes, then close the connection although
    // Content-Length announced the whole body (a transfer cut short).
    qint64 cutAfter = -1;
    // >= 0: send this many body bytes, then wait for releaseHeld() to send the rest.
    qint64 holdAfter = -1;
    // Sends the body in chunks of this many bytes (Transfer-Encoding: chunked) instead of
    // announcing its length.
    int chunkSize = 0;

    void addHeader(const QByteArray &name, const QByteArray &value) { headers.append(qMakePair(name, value)); }
};

// A small HTTP/1.1 server on 127.0.0.1 for tests: each path answers through a handler
// the test sets; every request is recorded. One response per connection, unless
// setKeepAlive(true): then a connection serves its requests one after the other, and a
// held response holds back the requests that arrived behind it on the same connection.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<ScriptedHttpResponse(const ScriptedHttpRequest &)>;

    explicit ScriptedHttpServer(QObject *parent = nullptr);
    ~ScriptedHttpServer() override;

    // Port 0: any free port.
    bool listen(quint16 port = 0);
    QUrl url(const QString &pathAndQuery = QString()) const;
    quint16 port() const { return server.serverPort(); }

    void setHandler(const QByteArray &path, Handler handler);
    void setKeepAlive(bool enabled) { keepAlive = enabled; }
    // Sends the rest of every held response.
    void releaseHeld();
    int heldCount() const { return held.size(); }

    QList<ScriptedHttpRequest> requests;

signals:
    void requestReceived(const ScriptedHttpRequest &request);

private:
    void slotNewConnection();
    void slotReadyRead(QTcpSocket *socket);
    void serveBuffered(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const ScriptedHttpRequest &request);

    struct Held {
        QTcpSocket *socket;
        QByteArray rest;
    };

    QTcpServer server;
    QHash<QByteArray, Handler> handlers;
    QHash<QTcpSocket *, QByteArray> buffers;
    QList<Held> held;
    bool keepAlive = false;
};
