/*
 * Writes configurations and tags for test sessions, and finds what sessions left behind as
 * processes or files. Ids read from a log or found by tag can go to isRunning() and
 * uncollectedChildren(), which tell a live process from one that ended but was not waited for.
 * Each process query takes a new snapshot, so its answer holds only for that moment.
 */
#include "support/SessionTestSupport.h"

#include "platform/Platform.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace SessionTestSupport {

QString passwordHash(const QString &password)
{
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString sessionConfig(const QString &session, const QMap<QString, QVariant> &keys, const QString &group)
{
    // One arg() call fills both markers, so a "%1" inside the session name is not replaced in
    // turn. The upper-case placeholders have no digit after the percent sign and pass through
    // unchanged.
    QString text = QStringLiteral("[%1]\nname=%2\ncommand=RDP\nlayout=us\ntype=pc105/us\nwidth=800\nheight=600\n"
                                  "key=%SESSION_KEY%\nsshproxykeyfile=%SSH_PROXY_KEYFILE%\n")
                       .arg(group, iniQuoted(session));
    // Values are written as they are, so one with commas or line feeds must go through iniQuoted()
    // first.
    for (auto it = keys.begin(); it != keys.end(); ++it)
        text += it.key() + QLatin1Char('=') + it.value().toString() + QLatin1Char('\n');
    return text;
}

QString iniQuoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    escaped.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString uniqueTag()
{
    // The process id keeps parallel test programs apart and the counter the calls within one:
    // t4711x0, then t4711x1.
    static QAtomicInt counter;
    return QStringLiteral("t%1x%2").arg(QCoreApplication::applicationPid()).arg(counter.fetchAndAddRelaxed(1));
}

QList<qint64> reportedDescendants(const QString &outputLog)
{
    static const QRegularExpression line(QStringLiteral("^descendant (\\d+) parent \\d+ level \\d+$"),
        QRegularExpression::MultilineOption);
    QList<qint64> pids;
    auto it = line.globalMatch(outputLog);
    while (it.hasNext())
        pids << it.next().captured(1).toLongLong();
    return pids;
}

bool isRunning(qint64 pid)
{
    for (const platform::ProcessEntry &entry : platform::processSnapshot()) {
        if (entry.pid == static_cast<platform::ProcessId>(pid))
            return entry.state != platform::ProcessState::Ended;
    }
    return false;
}

bool canInspectProcesses()
{
    return QFileInfo::exists(QStringLiteral("/proc/self/cmdline"));
}

QList<qint64> runningTagged(const QString &tag)
{
    // Each argument in /proc/<pid>/cmdline ends with a zero byte; including it keeps the tag t7x1
    // from matching t7x10.
    const QByteArray needle = QByteArray("--tag=") + tag.toUtf8() + '\0';
    QList<qint64> pids;
    for (const platform::ProcessEntry &entry : platform::processSnapshot()) {
        if (entry.state == platform::ProcessState::Ended)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry.pid));
        // A process gone since the snapshot cannot be read and is left out.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            pids << entry.pid;
    }
    return pids;
}

QList<qint64> uncollectedChildren(const QList<qint64> &pids)
{
    const platform::ProcessId self = platform::currentProcessId();
    QList<qint64> found;
    for (const platform::ProcessEntry &entry : platform::processSnapshot()) {
        if (entry.parentPid == self && entry.state == platform::ProcessState::Ended && pids.contains(entry.pid))
            found << entry.pid;
    }
    return found;
}

QStringList filesContaining(const QString &root, const QByteArray &needle)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << path;
    }
    return found;
}

} // namespace SessionTestSupport
