// The session program shipped as x2goclient on Linux, run as a child process the way the
// client runs it, in the cases that need no X2Go server: arguments and configurations it
// must refuse with one clear line, servers it cannot reach, and its end when the client
// goes away or tells it to stop while it still connects.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <signal.h>
#include <sys/types.h>

namespace {

const QString program = QStringLiteral(TESSARO_SESSION_PROGRAM);

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class SessionProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void refusesWithOneClearLine_data();
    void refusesWithOneClearLine();
    void parentGoneRemovesTheKeyAndEnds_data();
    void parentGoneRemovesTheKeyAndEnds();
    void stopSignalEndsTheProgram_data();
    void stopSignalEndsTheProgram();

private:
    QStringList arguments(qint64 ppid, const QString &session = QStringLiteral("lab")) const;
    QString config(quint16 port, const QString &extra = QString()) const;

    std::unique_ptr<QTemporaryDir> dir;
    QTcpServer silent; // accepts connections and never says a word
};

void SessionProgramTest::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    QVERIFY2(QFile::exists(program), "the session program is not staged; build the x2gosession target");
    writeFile(dir->path() + QStringLiteral("/session.key"), "-----BEGIN RSA PRIVATE KEY-----\nnone\n-----END RSA PRIVATE KEY-----\n");
    QFile::setPermissions(dir->path() + QStringLiteral("/session.key"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!silent.isListening())
        QVERIFY(silent.listen(QHostAddress::LocalHost));
}

QStringList SessionProgramTest::arguments(qint64 ppid, const QString &session) const
{
    return {QStringLiteral("--hide"), QStringLiteral("--debug"), QStringLiteral("--add-to-known-hosts"),
            QStringLiteral("--ppid=") + QString::number(ppid),
            QStringLiteral("--ssh-key=") + dir->path() + QStringLiteral("/session.key"),
            QStringLiteral("--session-conf=") + dir->path() + QStringLiteral("/session.conf"),
            QStringLiteral("--session=") + session, QStringLiteral("--fontsize=14"),
            QStringLiteral("--home=") + dir->path() + QStringLiteral("/x2go home")};
}

QString SessionProgramTest::config(quint16 port, const QString &extra) const
{
    return QStringLiteral("[lab]\nname=Lab desktop\nhost=127.0.0.1\nsshport=%1\nuser=student\nkey=%2/session.key\n"
                          "command=xterm\nwidth=800\nheight=600\nlayout=us\ntype=pc105/us\n%3")
        .arg(port)
        .arg(dir->path(), extra);
}

void SessionProgramTest::refusesWithOneClearLine_data()
{
    QTest::addColumn<QString>("configExtra");
    QTest::addColumn<QStringList>("argumentChanges"); // replaces the argument with the same name; "-name" drops it
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");

    QTest::newRow("unknown argument") << QString() << QStringList{QStringLiteral("--colour=blue")} << false << 2
                                      << QStringLiteral("unknown argument \"--colour=blue\"");
    QTest::newRow("no configuration argument") << QString() << QStringList{QStringLiteral("-session-conf")} << false << 2
                                               << QStringLiteral("--session-conf=<value> is missing");
    QTest::newRow("font size not a number") << QString() << QStringList{QStringLiteral("--fontsize=big")} << false << 2
                                            << QStringLiteral("--fontsize must be a positive number");
    QTest::newRow("parent not running") << QString() << QStringList{QStringLiteral("--ppid=999999999")} << false << 2
                                        << QStringLiteral("--ppid=999999999 names no running process");
    QTest::newRow("unknown session") << QString() << QStringList{QStringLiteral("--session=office")} << false << 2
                                     << QStringLiteral("no session \"office\" in the session configuration");
    QTest::newRow("session by its name") << QString() << QStringList{QStringLiteral("--session=Lab desktop")} << true
                                         << 4 << QStringLiteral("cannot connect to student@127.0.0.1");
    QTest::newRow("port not a number") << QStringLiteral("sshport=ssh\n") << QStringList() << false << 2
                                       << QStringLiteral("session key sshport=ssh is not a number");
    QTest::newRow("port out of range") << QStringLiteral("sshport=70000\n") << QStringList() << false << 2
                                       << QStringLiteral("session key sshport=70000 is not a port number");
    QTest::newRow("rootless not a boolean") << QStringLiteral("rootless=maybe\n") << QStringList() << false << 2
                                            << QStringLiteral("session key rootless=maybe is not true or false");
    QTest::newRow("no command") << QStringLiteral("command=\n") << QStringList() << false << 2
                                << QStringLiteral("the session has no command");
    QTest::newRow("missing key file") << QString() << QStringList{QStringLiteral("--ssh-key=/nonexistent/key")} << false
                                      << 2 << QStringLiteral("cannot read the key file");
    QTest::newRow("nothing listens") << QString() << QStringList() << true << 4
                                     << QStringLiteral("cannot connect to student@127.0.0.1");
}

void SessionProgramTest::refusesWithOneClearLine()
{
    QFETCH(QString, configExtra);
    QFETCH(QStringList, argumentChanges);
    QFETCH(bool, closedPort);
    QFETCH(int, exitCode);
    QFETCH(QString, line);

    quint16 port = 22;
    if (closedPort) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    // Later keys win in the INI reader the program uses; repeat the key to change it.
    QString text = config(port);
    if (!configExtra.isEmpty()) {
        const QString key = configExtra.section(QLatin1Char('='), 0, 0);
        QStringList lines = text.split(QLatin1Char('\n'));
        for (QString &l : lines) {
            if (l.startsWith(key + QLatin1Char('=')))
                l = configExtra.trimmed();
        }
        text = lines.join(QLatin1Char('\n'));
        if (!text.contains(configExtra.trimmed()))
            text += configExtra;
    }
    writeFile(dir->path() + QStringLiteral("/session.conf"), text.toUtf8());

    QStringList args = arguments(QCoreApplication::applicationPid());
    for (const QString &change : argumentChanges) {
        const bool drop = change.startsWith(QLatin1Char('-')) && !change.startsWith(QStringLiteral("--"));
        const QString name = drop ? QStringLiteral("--") + change.mid(1) : change.section(QLatin1Char('='), 0, 0);
        bool replaced = false;
        for (int i = args.size() - 1; i >= 0; --i) {
            if (args.at(i).section(QLatin1Char('='), 0, 0) == name) {
                if (drop)
                    args.removeAt(i);
                else
                    args[i] = change;
                replaced = true;
            }
        }
        if (!replaced && !drop)
            args.append(change);
    }

    QProcess process;
    process.start(program, args);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QStringList lines = QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(process.exitCode() == exitCode, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(!lines.filter(line).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    for (const QString &l : lines) {
        QVERIFY2(l.startsWith(QLatin1Char('[')) && l.endsWith(QLatin1Char(']')), qPrintable(l));
        QVERIFY2(!l.contains(QStringLiteral("x2go-INFO-")), qPrintable(l));
    }
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

// The client died (SIGKILL) while its session program still connects: the program notices,
// removes the key file the client can no longer remove, and ends.
void SessionProgramTest::parentGoneRemovesTheKeyAndEnds_data()
{
    QTest::addColumn<bool>("deathSignal");
    QTest::newRow("noticed by the program") << false;
    // The client asks the kernel for a SIGTERM to its session programs when it dies.
    QTest::newRow("told by a death signal") << true;
}

void SessionProgramTest::parentGoneRemovesTheKeyAndEnds()
{
    QFETCH(bool, deathSignal);
    writeFile(dir->path() + QStringLiteral("/session.conf"), config(silent.serverPort()).toUtf8());
    const QString errorFile = dir->path() + QStringLiteral("/stderr.txt");
    // A shell stands in for the client: the program is its child and names it with --ppid.
    QStringList args = arguments(0);
    args.removeAt(3);
    QString command = QStringLiteral("\"$0\" --ppid=$$");
    for (int i = 0; i < args.size(); ++i)
        command += QStringLiteral(" \"$%1\"").arg(i + 1);
    command += QStringLiteral(" 2>\"$ERRFILE\" & echo $!; wait");
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ERRFILE"), errorFile);
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), command, program} + args);
    QVERIFY(shell.waitForReadyRead(10000));
    const qint64 pid = shell.readLine().trimmed().toLongLong();
    QVERIFY(pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(readFile(errorFile).contains(QStringLiteral("connecting to")), 30000);

    shell.kill();
    QVERIFY(shell.waitForFinished(5000));
    if (deathSignal)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)) ||
                                 readFile(QStringLiteral("/proc/%1/stat").arg(pid)).contains(QStringLiteral(") Z ")),
                             10000);
    QVERIFY(!QFile::exists(dir->path() + QStringLiteral("/session.key")));
    // The program watches the client's process descriptor, so it may see the client's end
    // before the signal that follows it; either way it ends as for a client that is gone.
    const QString output = readFile(errorFile);
    QVERIFY2(output.contains(QStringLiteral("[stopping: the client (process"))
                 || (deathSignal && output.contains(QStringLiteral("[stopping: signal SIGTERM]"))),
             qPrintable(output));
}

void SessionProgramTest::stopSignalEndsTheProgram_data()
{
    QTest::addColumn<QString>("signalName");
    QTest::newRow("SIGTERM") << QStringLiteral("TERM");
    QTest::newRow("SIGHUP") << QStringLiteral("HUP");
    QTest::newRow("SIGINT") << QStringLiteral("INT");
}

void SessionProgramTest::stopSignalEndsTheProgram()
{
    QFETCH(QString, signalName);
    writeFile(dir->path() + QStringLiteral("/session.conf"), config(silent.serverPort()).toUtf8());
    QProcess process;
    process.start(program, arguments(QCoreApplication::applicationPid()));
    QVERIFY(process.waitForStarted());
    QString errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += QString::fromUtf8(process.readAllStandardError())).contains(QStringLiteral("connecting to")), 30000);
    QCOMPARE(QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-") + signalName, QString::number(process.processId())}), 0);
    QVERIFY(process.waitForFinished(10000));
    errors += QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(errors.contains(QStringLiteral("[stopping: signal SIG") + signalName + QLatin1Char(']')), qPrintable(errors));
    // The client is alive and removes its key itself.
    QVERIFY(QFile::exists(dir->path() + QStringLiteral("/session.key")));
}

QTEST_GUILESS_MAIN(SessionProgramTest)
#include "tst_sessionprogram.moc"
