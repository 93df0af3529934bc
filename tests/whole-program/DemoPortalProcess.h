#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// The demo lab portal (tools/demo-portal/server.py) as a child process of a test,
// writing what its pages and the server saw to a report file, one JSON object a line.
class DemoPortalProcess
{
public:
    explicit DemoPortalProcess(const QString &reportFile);
    ~DemoPortalProcess();

    DemoPortalProcess(const DemoPortalProcess &) = delete;
    DemoPortalProcess &operator=(const DemoPortalProcess &) = delete;

    // Starts the server and waits until it listens; false with errorText() otherwise.
    bool start(const QStringList &extraArguments);
    QString errorText() const { return error; }

    QList<QJsonObject> reports() const;
    // Reports of one step ("page" or "server" source), in order.
    QList<QJsonObject> reports(const QString &source, const QString &step) const;
    bool hasReport(const QString &source, const QString &step) const;

private:
    QString reportFile;
    QProcess process;
    QString error;
};
