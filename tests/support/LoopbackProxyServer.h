#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

// A tiny HTTP server on 127.0.0.1 that also answers as an HTTP proxy: point http_proxy
// (or a manager's proxy) at proxyUrl() and every plain-HTTP request, whatever its host,
// arrives here. Answers are chosen by the URL's path; requests are recorded with the
// whole URL, whether they came through the proxy or straight to the port.
class LoopbackProxyServer : public QObject
{
    Q_OBJECT

public:
    struct Response {
        int status = 404;
        QByteArray body;
    };

    explicit LoopbackProxyServer(QObject *parent = nullptr);

    // Listens on the given port of 127.0.0.1, or on a free one.
    bool listen(quint16 port = 0);
    quint16 port() const { return server.serverPort(); }
    QString proxyUrl() const;

    // Answer requests for `path` (any host) with this status and body; others get 404.
    void serve(const QString &path, int status, const QByteArray &body);
    // Requests received so far, e.g. "GET http://host/versions/version-win".
    QStringList requests() const { return received; }

signals:
    void requestReceived(const QString &requestLine);

private:
    void slotNewConnection();
    void slotReadyRead(QTcpSocket *socket);

    QTcpServer server;
    QHash<QString, Response> responses;
    QStringList received;
};
