/*
 * Runs the client as a child process whose home and temporary paths all point into one directory,
 * then follows it through the log file written there. Tests call start(), wait on the log or the
 * exit, and the destructor kills whatever still runs.
 */
#include "support/ClientRunner.h"

#include "core/BrandProfile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

ClientRunner::ClientRunner(const QString &home)
    : home(home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TMPDIR"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    // A platform already set in the environment wins over offscreen.
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::SeparateChannels);
}

ClientRunner::~ClientRunner()
{
    kill();
}

QString ClientRunner::executable()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/TessaroClient");
}

void ClientRunner::start(const QStringList &arguments)
{
    proc.start(executable(), arguments);
    proc.waitForStarted();
}

bool ClientRunner::waitForLog(const QString &text, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (clientLog().contains(text))
            return true;
        // Keeps this process's own events flowing while it polls, such as those of a server the
        // client talks to.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    // One last read catches text written during the final sleep.
    return clientLog().contains(text);
}

bool ClientRunner::waitForFinished(int timeoutMs)
{
    // QProcess::waitForFinished() returns false for a process that has already ended, so the state
    // is checked first.
    return proc.state() == QProcess::NotRunning || proc.waitForFinished(timeoutMs);
}

void ClientRunner::kill()
{
    if (proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(5000);
    }
}

QString ClientRunner::clientLog() const
{
    QFile file(home + BrandProfile::homeSubdir + QStringLiteral("/logs/client.log"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // If the first instance had written 500 bytes before the truncation, its next write lands at
    // offset 500 and the gap reads as zero bytes.
    QByteArray bytes = file.readAll();
    // A second instance truncates the shared log while the first keeps its offset.
    bytes.replace('\0', "");
    return QString::fromUtf8(bytes);
}
