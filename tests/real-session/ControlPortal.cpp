/*
 * A small HTTP server on the loopback interface through which a test steers a web page and hears
 * back from it. The page fetches commands with GET /command, carries them out on the bridge object
 * in its window and posts the signals it sees to /report. Commands wait in one queue and
 * unanswered page requests in another, and flushCommands() pairs them whichever side comes first.
 * Reports are kept in order of arrival for the test to search.
 */
#include "ControlPortal.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace {

// The script reports "ready", then asks for commands one after the other, each request starting
// once the last answer has been handled. "done" only means that the bridge call returned; its
// effects come as separate signals. Without a bridge the page reports that and never asks for a
// command. After a failed request it waits 200 ms before trying again.
const char page[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Session control</title>
<style>body { font: 14px sans-serif; margin: 1em; } pre { white-space: pre-wrap; }</style></head>
<body><h1>Session control</h1><pre id="log"></pre>
<script>
(function () {
    "use strict";
    var bridge = window.x2goClientManager;
    var log = document.getElementById("log");
    // One report at a time: requests on separate connections could overtake each other, and
    // the test reads the signals in the order the manager emitted them.
    var reports = [];
    var sending = false;
    function pump() {
        if (sending || reports.length === 0)
            return;
        sending = true;
        var request = new XMLHttpRequest();
        request.open("POST", "/report", true);
        request.setRequestHeader("Content-Type", "application/json");
        request.onloadend = function () {
            sending = false;
            pump();
        };
        request.send(JSON.stringify(reports.shift()));
    }
    function post(entry) {
        reports.push(entry);
        log.textContent += JSON.stringify(entry) + "\n";
        pump();
    }
    if (!bridge) {
        post({ signal: "no-bridge" });
        return;
    }
    function listen(signal) {
        bridge[signal].connect(function (id, message) {
            var entry = { signal: signal, id: String(id) };
            if (message !== undefined)
                entry.message = String(message);
            if (signal === "clientProcessFinished")
                entry.loggedOutput = String(bridge.loggedOutput(id));
            post(entry);
        });
    }
    ["clientCreated", "clientProcessStarted", "clientStarted", "clientOutput", "clientError",
     "clientProcessFinished"].forEach(listen);
    function run(command) {
        if (command.op === "create")
            bridge.createClient(command.id, command.session, command.config, command.key, command.password);
        else if (command.op === "start")
            bridge.startClient(command.id);
        else if (command.op === "stop")
            bridge.stopClient(command.id);
        post({ signal: "done", id: String(command.id || ""), message: command.op });
    }
    function next() {
        var request = new XMLHttpRequest();
        request.open("GET", "/command", true);
        request.onload = function () {
            if (request.status === 200)
                run(JSON.parse(request.responseText));
            setTimeout(next, 0);
        };
        request.onerror = function () { setTimeout(next, 200); };
        request.send();
    }
    post({ signal: "ready" });
    next();
})();
</script></body></html>
)HTML";

} // namespace

ControlPortal::ControlPortal(QObject *parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, [this] { slotNewConnection(&server); });
    connect(&server6, &QTcpServer::newConnection, this, [this] { slotNewConnection(&server6); });
}

ControlPortal::~ControlPortal()
{
    // The sockets go with their servers; their notifications must not reach this object then.
    for (QTcpServer *listener : {&server, &server6}) {
        // A socket destroyed while still connected emits disconnected(), and the handler would
        // then reach for waiting and buffers while this object's members are being torn down.
        for (QTcpSocket *socket : listener->findChildren<QTcpSocket *>())
            socket->disconnect(this);
    }
}

// Only a failure on IPv4 counts as failure. If that server is already listening it keeps its port,
// whatever port is passed.
bool ControlPortal::listen(quint16 port)
{
    if (!server.isListening() && !server.listen(QHostAddress::LocalHost, port))
        return false;
    // "localhost" may name ::1 first; best effort where there is IPv6 loopback.
    if (!server6.isListening())
        server6.listen(QHostAddress::LocalHostIPv6, port);
    return true;
}

// Goes out at once if the page has a request open, otherwise with its next one.
void ControlPortal::send(const QJsonObject &command)
{
    commands.append(command);
    flushCommands();
}

// An empty id matches the reports of every client. The result keeps the order of arrival.
QList<QJsonObject> ControlPortal::reports(const QString &signal, const QString &id) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &report : received) {
        if (report.value(QStringLiteral("signal")).toString() == signal
            && (id.isEmpty() || report.value(QStringLiteral("id")).toString() == id))
            found.append(report);
    }
    return found;
}

QStringList ControlPortal::output(const QString &id) const
{
    QStringList lines;
    for (const QJsonObject &report : reports(QStringLiteral("clientOutput"), id))
        lines.append(report.value(QStringLiteral("message")).toString());
    return lines;
}

void ControlPortal::slotNewConnection(QTcpServer *listener)
{
    // One signal may stand for several connections, so the queue is emptied each time.
    while (QTcpSocket *socket = listener->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { slotReadyRead(socket); });
        // The socket has to leave the waiting list, or a later command would be handed to a closed
        // connection and lost. It is deleted later because it is still emitting this signal.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            waiting.removeAll(socket);
            buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

// A request may arrive in pieces, so each socket collects its bytes until the header and the
// announced body are complete. With the blank line found at 100 and a content length of 20,
// nothing happens before 124 bytes are there.
void ControlPortal::slotReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = buffers[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> headerLines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = headerLines.first().trimmed().split(' ');
    int contentLength = 0;
    for (const QByteArray &line : headerLines) {
        if (line.toLower().startsWith("content-length:"))
            contentLength = line.mid(15).trimmed().toInt();
    }
    if (buffer.size() < headerEnd + 4 + contentLength)
        return;
    const QByteArray body = buffer.mid(headerEnd + 4, contentLength);
    // The body was copied out above. Each connection carries one request, so whatever follows the
    // body is dropped.
    buffer.clear();
    const QByteArray method = requestLine.value(0);
    const QByteArray path = requestLine.value(1).split('?').first();

    if (method == "POST" && path == "/report") {
        // Stored before the answer goes out: the page sends its next report only after this
        // answer, which keeps the signals in order. A body that is not a JSON object is stored as
        // an empty one and matches no signal name.
        received.append(QJsonDocument::fromJson(body).object());
        answer(socket, 204, "text/plain", QByteArray());
    } else if (method == "GET" && path == "/command") {
        // No answer yet: the request stays open until there is a command, which spares the page
        // from asking again and again.
        waiting.append(socket);
        flushCommands();
    } else if (method == "GET" && (path == "/" || path == "/index.html")) {
        answer(socket, 200, "text/html; charset=utf-8", QByteArray(page));
    } else {
        answer(socket, 404, "text/plain", "not found\n");
    }
}

void ControlPortal::flushCommands()
{
    // Oldest command to oldest request. Both are taken off their lists, so a command is sent once
    // and a socket is answered once.
    while (!commands.isEmpty() && !waiting.isEmpty()) {
        QTcpSocket *socket = waiting.takeFirst();
        answer(socket, 200, "application/json", QJsonDocument(commands.takeFirst()).toJson(QJsonDocument::Compact));
    }
}

void ControlPortal::answer(QTcpSocket *socket, int status, const QByteArray &type, const QByteArray &body)
{
    const QByteArray reason = status == 200 ? "OK" : status == 204 ? "No Content" : "Not Found";
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    // Without no-store a browser could answer a repeated GET /command from its cache and run an
    // old command again.
    response += "Content-Type: " + type + "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket->write(response);
    // Closes only after the pending response has been written.
    socket->disconnectFromHost();
}
