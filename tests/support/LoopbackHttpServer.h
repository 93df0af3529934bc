#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests, listening on a free port from construction.
//
//     LoopbackHttpServer server;
//     server.route("/", "<html><body>hello</body></html>");
//     server.route("/data", {200, "application/octet-stream", bytes});
//     server.redirect("/old", server.url("/new", "localhost"));
//     view.load(server.url("/"));                        // http://127.0.0.1:<port>/
//     QTRY_COMPARE(server.requestedPaths(), QStringList{"/"});
//
// Routes match the path only (the query is ignored); unknown paths answer 404. Every response
// carries Content-Length and the connection stays open, so pipelined requests are answered in
// order. useTls() turns the server into an HTTPS server with the given certificate and key.
// url(path, host) names the server by any loopback host name ("127.0.0.1", "localhost", ...).
//
// To serve any host name without a name lookup, make the server the HTTP proxy of the
// network access manager: manager->setProxy(server.asProxy()). Requests then arrive in
// absolute form ("http://portal.example/page"), routes match their path, and
// requestedPaths() holds the full URLs.
class LoopbackHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    struct Response {
        int status = 200;
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // extra header lines
    };

    explicit LoopbackHttpServer(QObject *parent = nullptr);

    quint16 port() const { return serverPort(); }
    QUrl url(const QString &path = QStringLiteral("/"), const QString &host = QStringLiteral("127.0.0.1")) const;

    void route(const QString &path, const Response &response);
    void route(const QString &path, const QByteArray &body,
               const QByteArray &contentType = "text/html; charset=utf-8");
    void redirect(const QString &path, const QUrl &target, int status = 302);

    QNetworkProxy asProxy() const;

    // Serves HTTPS from now on; the files are PEM. Returns false when either cannot be read.
    bool useTls(const QString &certificateFile, const QString &keyFile);

    // Request targets (path and query) in arrival order, and the request headers of the last one.
    QStringList requestedPaths() const { return requested; }
    QHash<QByteArray, QByteArray> lastRequestHeaders() const { return lastHeaders; }

signals:
    void requestServed(const QString &target);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void serve(QTcpSocket *socket);
    static QByteArray reasonPhrase(int status);

    QHash<QString, Response> routes;
    QStringList requested;
    QHash<QByteArray, QByteArray> lastHeaders;
    QSslCertificate certificate;
    QSslKey key;
};
