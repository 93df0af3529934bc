/*
 * Runs programs to their end and turns what they print into values a test can compare. The session
 * list and the failure report both get their text through runProgram, which blocks the caller
 * until the program ends or its time is up. Output is then cut into lines and fields, and lines
 * that do not fit the expected shape are dropped. Nothing is cached between calls.
 */
#include "ServerCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

// A file that cannot be opened gives the same empty string as an empty file.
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
    // Error text joins the output, so a failing command explains itself in serverReport.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(180000)) {
        process.kill();
        // Waits again so that the killed process has ended before its output and exit status are
        // read; a kill counts as a crash and gives -1.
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
        // Splits at the first equals sign only: "A=b=c" gives A the value "b=c". Lines without one
        // (-1) or with nothing before it (0) are skipped, and a repeated key keeps its last value.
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
        // Callers index up to field 11 unchecked, so shorter lines must not get through.
        if (fields.size() > 11)
            sessions.append(fields);
    }
    return sessions;
}

QString serverSessionState(const QString &name)
{
    // Lists the sessions anew on each call, so polling sees a state change.
    for (const QStringList &fields : serverSessions()) {
        if (fields.at(1) == name)
            return fields.at(4);
    }
    return QString();
}

QString serverReport(const QString &user)
{
    QString report;
    const auto add = [&report](const QString &title, const QString &text) {
        report += QStringLiteral("--- ") + title + QLatin1Char('\n') + text.trimmed() + QLatin1Char('\n');
    };
    const auto run = [](const QString &program, const QStringList &arguments) {
        QString output;
        runProgram(program, arguments, &output);
        return output;
    };
    const QString database = QStringLiteral("/var/lib/x2go/x2go_sessions");
    add(QStringLiteral("session records"),
        run(QStringLiteral("sqlite3"),
            { database,
                QStringLiteral("select session_id, display, status, agent_pid, "
                               "gr_port, sound_port, fs_port, init_time, last_time "
                               "from sessions") }));
    add(QStringLiteral("port records"),
        run(QStringLiteral("sqlite3"), { database, QStringLiteral("select * from used_ports") }));
    add(QStringLiteral("processes of ") + user,
        run(QStringLiteral("ps"),
            { QStringLiteral("-o"), QStringLiteral("pid,etime,stat,args"), QStringLiteral("-u"), user }));
    const QDir sessions(QStringLiteral("/tmp/.x2go-") + user);
    for (const QString &session : sessions.entryList({ QStringLiteral("C-*") }, QDir::Dirs)) {
        for (const QString &name : { QStringLiteral("session.log"), QStringLiteral("state") }) {
            const QString path = sessions.filePath(session + QLatin1Char('/') + name);
            // Keeps the last 4000 characters, where a log's newest lines are.
            if (QFileInfo::exists(path))
                add(path, readFile(path).right(4000));
        }
    }
    // The wildcard, pipe and redirections need a shell; QProcess starts programs without one.
    add(QStringLiteral("display locks"),
        run(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                QStringLiteral("ls -ln /tmp/.X*-lock /tmp/.X11-unix 2>&1; "
                               "ss -lxp 2>&1 | grep X11-unix") }));
    return report;
}
