#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QTcpServer>

class QTcpSocket;

// A portal page that the test drives: the page asks the server for its next command
// (create, start, stop a client), calls x2goClientManager and posts every signal of the
// manager back. Listens on 127.0.0.1 only, on the brand's portal port.
class ControlPortal : public QObject
{
    Q_OBJECT

public:
    explicit ControlPortal(QObject *parent = nullptr);
    ~ControlPortal() override;
    bool listen(quint16 port);
    QString errorString() const { return server.errorString(); }

    // Queues a command for the page: {"op": "create" | "start" | "stop", ...}.
    void send(const QJsonObject &command);
    // Every report of the page, in arrival order ({"signal": ..., "id": ..., "message": ...}).
    QList<QJsonObject> reports() const { return received; }
    QList<QJsonObject> reports(const QString &signal, const QString &id = QString()) const;
    QStringList output(const QString &id) const;
    bool hasReport(const QString &signal, const QString &id = QString()) const { return !reports(signal, id).isEmpty(); }

private:
    void slotNewConnection(QTcpServer *listener);
    void slotReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, int status, const QByteArray &type, const QByteArray &body);
    void flushCommands();

    QTcpServer server;
    QTcpServer server6;
    QList<QJsonObject> commands;
    QList<QTcpSocket *> waiting;
    QList<QJsonObject> received;
    QHash<QTcpSocket *, QByteArray> buffers;
};
