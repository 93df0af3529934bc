#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs the real TessaroClient executable (next to the test binary) in a given home
// directory on the offscreen platform, and reads what it logged.
class ClientRunner
{
public:
    explicit ClientRunner(const QString &home);
    ~ClientRunner();

    ClientRunner(const ClientRunner &) = delete;
    ClientRunner &operator=(const ClientRunner &) = delete;

    static QString executable();

    void start(const QStringList &arguments = {});
    // Waits until client.log has a line containing text; false after the timeout.
    bool waitForLog(const QString &text, int timeoutMs = 20000) const;
    bool waitForFinished(int timeoutMs = 20000);
    void kill();

    QString clientLog() const;
    QProcess &process() { return proc; }

private:
    QString home;
    QProcess proc;
};
