#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

// A tiny HTTP server on 127.0.0.1 that also answers as an HTTP proxy: point http_proxy
// at proxyUrl() and every plain-HTTP request of the process, whatever its host, arrives
// here with the absolute URL as its target. Answers are chosen by the URL's path.
class LoopbackProxyServer : public QObject
{
    Q_OBJECT

public:
    struct Response {
        int status = 404;
        QByteArray body;
    };

    explicit LoopbackProxyServer(QObject *parent = nullptr);

    bool isListening() const { return server.isListening(); }
    quint16 port() const { return server.serverPort(); }
    QString proxyUrl() const;

    // Answer requests for `path` (any host) with this status and body; others get 404.
    void serve(const QString &path, int status, const QByteArray &body);
    // Request lines received so far, e.g. "GET http://host/versions/version-win".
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
