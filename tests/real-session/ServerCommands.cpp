#include "ServerCommands.h"

#include <QFile>
#include <QProcess>

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int runProgram(const QString &program, const QStringList &arguments, QString *output,
               const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QMap<QString, QString> facts(const QString &output)
{
    QMap<QString, QString> found;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            found.insert(line.left(equals), line.mid(equals + 1));
    }
    return found;
}

QList<QStringList> serverSessions()
{
    QString output;
    runProgram(QStringLiteral("x2golistsessions_root"), {}, &output);
    QList<QStringList> sessions;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() > 11)
            sessions.append(fields);
    }
    return sessions;
}

QString serverSessionState(const QString &name)
{
    for (const QStringList &fields : serverSessions()) {
        if (fields.at(1) == name)
            return fields.at(4);
    }
    return QString();
}
