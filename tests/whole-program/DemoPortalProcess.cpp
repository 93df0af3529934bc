/*
 * Runs the portal server script under python3 and reads back the report file it is told to write.
 * start() returns true only after the server has printed its first full line, so callers can
 * connect right away. The report functions parse the file afresh on each call, which lets a test
 * poll them while the server is running.
 */
#include "DemoPortalProcess.h"

#include <QFile>
#include <QJsonDocument>

DemoPortalProcess::DemoPortalProcess(const QString &reportFile)
    : reportFile(reportFile)
{
}

// Asks the server to end, and kills it if it is still there after five seconds. The last wait
// collects the killed process.
DemoPortalProcess::~DemoPortalProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
}

bool DemoPortalProcess::start(const QStringList &extraArguments)
{
    const QString server = QStringLiteral(TESSARO_SOURCE_DIR "/tools/demo-portal/server.py");
    process.setProgram(QStringLiteral("python3"));
    process.setArguments(QStringList{server, QStringLiteral("--quiet"), QStringLiteral("--report-file"), reportFile}
                         + extraArguments);
    // Keeps the ready line on standard output apart from the error text read from standard error.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(10000)) {
        error = QStringLiteral("cannot start python3: ") + process.errorString();
        return false;
    }
    // The server prints one line once it listens, or ends with a message.
    while (!process.canReadLine()) {
        // Fails on a timeout and also when the process ends. Output without a line end keeps the
        // loop going, with a new 15 seconds for each wait.
        if (!process.waitForReadyRead(15000)) {
            // Gives a server that is just ending time to finish its message.
            process.waitForFinished(1000);
            error = QStringLiteral("the demo portal did not start: ") + QString::fromUtf8(process.readAllStandardError());
            return false;
        }
    }
    process.readLine();
    return true;
}

QList<QJsonObject> DemoPortalProcess::reports() const
{
    QList<QJsonObject> list;
    QFile file(reportFile);
    // A file that cannot be opened, such as one not yet created, counts as no reports.
    if (!file.open(QIODevice::ReadOnly))
        return list;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // A line that is not valid JSON still adds an entry, an empty object, which matches no
        // search for a named source and step.
        if (!line.isEmpty())
            list.append(QJsonDocument::fromJson(line).object());
    }
    return list;
}

QList<QJsonObject> DemoPortalProcess::reports(const QString &source, const QString &step) const
{
    QList<QJsonObject> list;
    for (const QJsonObject &entry : reports()) {
        if (entry.value(QStringLiteral("source")).toString() == source
            && entry.value(QStringLiteral("step")).toString() == step)
            list.append(entry);
    }
    return list;
}

bool DemoPortalProcess::hasReport(const QString &source, const QString &step) const
{
    return !reports(source, step).isEmpty();
}
