// Real remote sessions end to end: a private X2Go server on loopback (own user, key and
// password, own sshd on 127.0.0.1), the client and the session program installed as they
// ship, on a private X screen, driven by a portal page through x2goClientManager.
// The test functions run in order and build on each other.

#include "ControlPortal.h"
#include "support/VirtualScreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

const QString sessionName = QStringLiteral("lab-xterm");
const int sessionUpTimeoutMs = 120000;
// The remote desktop's size as the settings dialog stores it; the portal asks for another one.
const QSize configuredSize(1024, 768);

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs a program to its end; returns its exit code (-1 when it did not end normally).
int runProgram(const QString &program, const QStringList &arguments, QString *output = nullptr,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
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

} // namespace

class RealSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void installedLayoutHoldsTheRealProgram();
    void keyLoginShowsTheRemoteXterm();
    void stopClientSuspendsAndTheNextStartResumes();
    void refusedKeyAsksForThePassword();
    void wrongPasswordEndsWithAClearLine();
    void sshTest_data();
    void sshTest();
    void nothingSecretIsLeftBehind();
    void serverDownLeavesNothingOfItsUser();

private:
    QString configText() const;
    QString startSession(const QString &id, const QString &key, const QString &password);
    void stopSession(const QString &id);
    QString serverSessionState() const;
    QStringList processesInClientHome() const;
    QString programDir() const { return dir.path() + QStringLiteral("/prefix/lib/tessaroclient"); }
    QString clientHome() const { return dir.path() + QStringLiteral("/home"); }

    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tessaro-real-XXXXXX")};
    QMap<QString, QString> server;
    std::unique_ptr<VirtualScreen> screen;
    std::unique_ptr<QProcess> windowManager;
    std::unique_ptr<ControlPortal> portal;
    std::unique_ptr<QProcess> client;
    QString serverScript;
    QString serverSession;
    bool serverUp = false;
};

void RealSessionTest::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root: the test creates a user and runs its own sshd and X2Go server");
    QVERIFY(dir.isValid());
    serverScript = QStringLiteral(TESSARO_SOURCE_DIR "/x2gosession/testing/local-x2go-server.sh");

    // The program as it ships: installed from this build into a private prefix.
    QString output;
    QCOMPARE(runProgram(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(TESSARO_BINARY_DIR),
                                                   QStringLiteral("--prefix"), dir.path() + QStringLiteral("/prefix")},
                        &output),
             0);

    // The server: a user with a key and a password, an sshd on 127.0.0.1 only.
    QCOMPARE(runProgram(serverScript, {QStringLiteral("up"), dir.path() + QStringLiteral("/server")}, &output), 0);
    serverUp = true;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            server.insert(line.left(equals), line.mid(equals + 1));
    }
    QVERIFY2(server.contains(QStringLiteral("PORT")) && server.contains(QStringLiteral("PASSWORD")), qPrintable(output));

    screen.reset(new VirtualScreen(QSize(1280, 900)));
    QVERIFY2(screen->isRunning(), "Xvfb did not start");
    // A desktop has a window manager; without one the X2Go agent goes full-screen instead of
    // opening a window of the session's size.
    windowManager.reset(new QProcess);
    QProcessEnvironment wmEnv = QProcessEnvironment::systemEnvironment();
    wmEnv.insert(QStringLiteral("DISPLAY"), screen->display());
    windowManager->setProcessEnvironment(wmEnv);
    windowManager->start(QStringLiteral("evilwm"), {QStringLiteral("-fn"), QStringLiteral("fixed")});
    QVERIFY2(windowManager->waitForStarted(10000), "evilwm is missing (scripts/packages.txt)");

    portal.reset(new ControlPortal);
    QTRY_VERIFY2_WITH_TIMEOUT(portal->listen(18765), "the brand's portal port 18765 is in use", 30000);

    // A user who has seen the first-start dialog already and chose the remote desktop's size
    // there, without the accommodation to the local window frame: the size on the server is
    // then exactly the chosen one.
    QVERIFY(QDir().mkpath(clientHome() + QStringLiteral("/.harbent")));
    QVERIFY(QDir().mkpath(clientHome() + QStringLiteral("/tmp")));
    {
        QSettings settings(clientHome() + QStringLiteral("/.harbent/settings.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("firstUse"), false);
        settings.setValue(QStringLiteral("resolution"),
                          QVariantMap{{QStringLiteral("width"), double(configuredSize.width())},
                                      {QStringLiteral("height"), double(configuredSize.height())},
                                      {QStringLiteral("label"), QVariant()},
                                      {QStringLiteral("default"), true}});
        settings.setValue(QStringLiteral("accommodateResolution"), false);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }

    client.reset(new QProcess);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), clientHome());
    env.insert(QStringLiteral("TMPDIR"), clientHome() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), clientHome() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("DISPLAY"), screen->display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("SSH_AUTH_SOCK"));
    client->setProcessEnvironment(env);
    client->setProcessChannelMode(QProcess::MergedChannels);
    client->setStandardOutputFile(dir.path() + QStringLiteral("/client-output.txt"));
    client->start(programDir() + QStringLiteral("/TessaroClient"), {QStringLiteral("--skip-update")});
    QVERIFY2(client->waitForStarted(10000), qPrintable(client->errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("ready")) || portal->hasReport(QStringLiteral("no-bridge")),
                             60000);
    QVERIFY2(!portal->hasReport(QStringLiteral("no-bridge")), "the page has no x2goClientManager");
}

void RealSessionTest::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    for (const QJsonObject &report : portal ? portal->reports() : QList<QJsonObject>()) {
        const QString signal = report.value(QStringLiteral("signal")).toString();
        qWarning("%s %s %s", qPrintable(signal), qPrintable(report.value(QStringLiteral("id")).toString()),
                 qPrintable(report.value(QStringLiteral("message")).toString()));
    }
}

void RealSessionTest::cleanupTestCase()
{
    if (client && client->state() != QProcess::NotRunning) {
        client->kill();
        client->waitForFinished(10000);
    }
    client.reset();
    if (serverUp)
        runProgram(serverScript, {QStringLiteral("down"), dir.path() + QStringLiteral("/server")});
    portal.reset();
    if (windowManager) {
        windowManager->kill();
        windowManager->waitForFinished(5000);
    }
    windowManager.reset();
    screen.reset();
}

QString RealSessionTest::configText() const
{
    // As a portal sends it: the key file is a placeholder, the client fills it in.
    return QStringLiteral("[%1]\nname=Lab terminal\nhost=127.0.0.1\nsshport=%2\nuser=%3\nkey=%SESSION_KEY%\n"
                          "command=xterm\nrootless=false\nwidth=900\nheight=640\nlayout=us\ntype=pc105/us\n"
                          "sound=false\nprint=false\n")
        .arg(sessionName, server.value(QStringLiteral("PORT")), server.value(QStringLiteral("USER")));
}

// Creates and starts a client; returns the id. The caller waits for what it expects.
QString RealSessionTest::startSession(const QString &id, const QString &keyFile, const QString &password)
{
    portal->send({{QStringLiteral("op"), QStringLiteral("create")}, {QStringLiteral("id"), id},
                  {QStringLiteral("session"), sessionName}, {QStringLiteral("config"), configText()},
                  {QStringLiteral("key"), readFile(keyFile)}, {QStringLiteral("password"), password}});
    portal->send({{QStringLiteral("op"), QStringLiteral("start")}, {QStringLiteral("id"), id}});
    return id;
}

void RealSessionTest::stopSession(const QString &id)
{
    portal->send({{QStringLiteral("op"), QStringLiteral("stop")}, {QStringLiteral("id"), id}});
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("clientProcessFinished"), id), 20000);
}

// State of the test user's session on the server: "R", "S" or "" when there is none.
QString RealSessionTest::serverSessionState() const
{
    QString output;
    runProgram(QStringLiteral("x2golistsessions_root"), {}, &output);
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() > 11 && fields.at(1) == serverSession)
            return fields.at(4);
    }
    return QString();
}

// Every process that carries the client's home in its environment, except the client.
QStringList RealSessionTest::processesInClientHome() const
{
    const QByteArray marker = "HOME=" + clientHome().toUtf8();
    const qint64 clientPid = client ? client->processId() : 0;
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool isNumber = false;
        const qint64 id = pid.toLongLong(&isNumber);
        if (!isNumber || id == clientPid)
            continue;
        QFile environ(QStringLiteral("/proc/") + pid + QStringLiteral("/environ"));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> entries = environ.readAll().split('\0');
        bool inHome = false;
        for (const QByteArray &entry : entries)
            inHome = inHome || entry == marker || entry.startsWith(marker + '/');
        if (inHome)
            found.append(pid + QStringLiteral(": ") + readFile(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline")).replace(QChar(0), QChar(' ')));
    }
    return found;
}

void RealSessionTest::installedLayoutHoldsTheRealProgram()
{
    for (const QString &name : {QStringLiteral("TessaroClient"), QStringLiteral("x2goclient"),
                                QStringLiteral("TessaroClientUninstaller")})
        QVERIFY2(QFileInfo(programDir() + QLatin1Char('/') + name).isExecutable(), qPrintable(name));
    // The real program, not the stand-in: a script for the system interpreter in isolated mode.
    QVERIFY(readFile(programDir() + QStringLiteral("/x2goclient")).startsWith(QStringLiteral("#!/usr/bin/python3 -I\n")));
}

void RealSessionTest::keyLoginShowsTheRemoteXterm()
{
    const QString id = startSession(QStringLiteral("key-login"), server.value(QStringLiteral("KEY")), QString());
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("clientStarted"), id)
                                 || portal->hasReport(QStringLiteral("clientProcessFinished"), id),
                             sessionUpTimeoutMs);
    QVERIFY2(portal->hasReport(QStringLiteral("clientStarted"), id), qPrintable(portal->output(id).join('\n')));
    QVERIFY(portal->output(id).filter(QStringLiteral("password")).isEmpty());
    const QStringList up = portal->output(id).filter(QStringLiteral("x2go-INFO-3>"));
    QCOMPARE(up.size(), 1);
    const QRegularExpressionMatch name = QRegularExpression(QStringLiteral("session (\\S+) is up")).match(up.first());
    QVERIFY(name.hasMatch());
    serverSession = name.captured(1);
    QCOMPARE(serverSessionState(), QStringLiteral("R"));

    // The remote xterm runs on the server and the session's window is on our screen.
    QString output;
    QTRY_VERIFY_WITH_TIMEOUT(runProgram(QStringLiteral("pgrep"), {QStringLiteral("-u"), server.value(QStringLiteral("USER")),
                                                                  QStringLiteral("-x"), QStringLiteral("xterm")})
                                 == 0,
                             30000);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), screen->display());
    QTRY_VERIFY_WITH_TIMEOUT((runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")},
                                         &output, env),
                              output.contains(serverSession) || output.contains(QStringLiteral("X2Go"))),
                             30000);

    // The remote desktop has the size chosen in the settings, not the one the portal sent: the
    // agent was asked for it and its screen on the server has it.
    QString agents;
    runProgram(QStringLiteral("pgrep"), {QStringLiteral("-a"), QStringLiteral("-u"), server.value(QStringLiteral("USER")),
                                        QStringLiteral("x2goagent")},
               &agents);
    const QRegularExpressionMatch agent
        = QRegularExpression(QStringLiteral("-geometry (\\d+x\\d+) .* (:\\d+)\\s*$"), QRegularExpression::MultilineOption)
              .match(agents);
    QVERIFY2(agent.hasMatch(), qPrintable(agents));
    const QString expectedSize = QStringLiteral("%1x%2").arg(configuredSize.width()).arg(configuredSize.height());
    QCOMPARE(agent.captured(1), expectedSize);
    QProcessEnvironment agentEnv = QProcessEnvironment::systemEnvironment();
    agentEnv.insert(QStringLiteral("DISPLAY"), agent.captured(2));
    agentEnv.insert(QStringLiteral("XAUTHORITY"), server.value(QStringLiteral("HOME_DIR")) + QStringLiteral("/.Xauthority"));
    QTRY_VERIFY2_WITH_TIMEOUT((runProgram(QStringLiteral("xdpyinfo"), {}, &output, agentEnv),
                               output.contains(QStringLiteral("dimensions:    ") + expectedSize + QStringLiteral(" pixels"))),
                              qPrintable(output.section(QStringLiteral("dimensions:"), 1, 1).section(QLatin1Char('\n'), 0, 0)),
                              20000);

    // Time for the remote desktop to be drawn, then a picture of the whole screen.
    QTest::qWait(3000);
    const QString shot = QStringLiteral(TESSARO_BINARY_DIR "/real-session.png");
    QCOMPARE(runProgram(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}, &output, env), 0);
    QVERIFY(QFileInfo(shot).size() > 0);
    qInfo("screenshot of the session: %s", qPrintable(shot));
}

void RealSessionTest::stopClientSuspendsAndTheNextStartResumes()
{
    QVERIFY2(!serverSession.isEmpty(), "needs the session of the key login");
    stopSession(QStringLiteral("key-login"));
    QCOMPARE(processesInClientHome(), QStringList());
    QVERIFY(QDir(clientHome() + QStringLiteral("/.harbent/x2go/sessions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(serverSessionState(), QStringLiteral("S"), 20000);

    const QString id = startSession(QStringLiteral("resumed"), server.value(QStringLiteral("KEY")), QString());
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("clientStarted"), id)
                                 || portal->hasReport(QStringLiteral("clientProcessFinished"), id),
                             sessionUpTimeoutMs);
    QVERIFY2(portal->hasReport(QStringLiteral("clientStarted"), id), qPrintable(portal->output(id).join('\n')));
    QVERIFY2(!portal->output(id).filter(QStringLiteral("resuming session ") + serverSession).isEmpty(),
             qPrintable(portal->output(id).join('\n')));
    QCOMPARE(serverSessionState(), QStringLiteral("R"));
    stopSession(id);
    QCOMPARE(processesInClientHome(), QStringList());
}

void RealSessionTest::refusedKeyAsksForThePassword()
{
    const QString id = startSession(QStringLiteral("password-login"), server.value(QStringLiteral("OTHERKEY")),
                                    server.value(QStringLiteral("PASSWORD")));
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("clientStarted"), id)
                                 || portal->hasReport(QStringLiteral("clientProcessFinished"), id),
                             sessionUpTimeoutMs);
    const QString output = portal->output(id).join('\n');
    QVERIFY2(portal->hasReport(QStringLiteral("clientStarted"), id), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("the key was not accepted")), qPrintable(output));
    // The prompt line is the client's business, never output.
    QVERIFY(!output.contains(QStringLiteral("x2go-INFO-11>")));
    stopSession(id);
    QCOMPARE(processesInClientHome(), QStringList());
}

void RealSessionTest::wrongPasswordEndsWithAClearLine()
{
    const QString id = startSession(QStringLiteral("wrong-password"), server.value(QStringLiteral("OTHERKEY")),
                                    QStringLiteral("not the password"));
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("clientProcessFinished"), id), sessionUpTimeoutMs);
    QVERIFY(!portal->hasReport(QStringLiteral("clientStarted"), id));
    const QString output = portal->output(id).join('\n');
    QVERIFY2(output.contains(QStringLiteral("authentication failed")), qPrintable(output));
    QVERIFY(!output.contains(QStringLiteral("not the password")));
    // The session log says how it ended: exit code 3.
    bool found = false;
    QDirIterator logs(clientHome() + QStringLiteral("/.harbent/x2go/sessions"), {QStringLiteral("session.log")},
                      QDir::Files, QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        const QString log = readFile(logs.next());
        found = found || (log.contains(QStringLiteral("Client_wrong-password:process finished with code: 3")));
    }
    QVERIFY(found);
}

void RealSessionTest::sshTest_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("works");
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString closedPort = QString::number(closed.serverPort());
    closed.close();
    QTest::newRow("the server") << QStringLiteral("127.0.0.1:") + server.value(QStringLiteral("PORT")) << true;
    QTest::newRow("closed port") << QStringLiteral("127.0.0.1:") + closedPort << false;
    QTest::newRow("closed port, IPv6 literal") << QStringLiteral("[::1]:") + closedPort << false;
    // Something that accepts but is no ssh server: the portal page's web server.
    QTest::newRow("web server") << QStringLiteral("127.0.0.1:18765") << false;
}

void RealSessionTest::sshTest()
{
    QFETCH(QString, target);
    QFETCH(bool, works);
    const int code = runProgram(programDir() + QStringLiteral("/x2goclient"),
                                {QStringLiteral("--test-ssh-connection=") + target});
    QCOMPARE(code == 0, works);
}

void RealSessionTest::nothingSecretIsLeftBehind()
{
    const QByteArray password = server.value(QStringLiteral("PASSWORD")).toUtf8();
    QDirIterator files(clientHome(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            QVERIFY2(!file.readAll().contains(password), qPrintable(path));
        QVERIFY2(QFileInfo(path).fileName() != QStringLiteral("session.key"), qPrintable(path));
    }
    // X2Go's own state went to the client's X2Go home.
    QVERIFY(QFileInfo::exists(clientHome() + QStringLiteral("/.harbent/x2go/home/.ssh/known_hosts")));
}

// The local server's user leaves nothing behind: the next user created gets the same uid
// and would own whatever is left.
void RealSessionTest::serverDownLeavesNothingOfItsUser()
{
    QVERIFY(serverUp);
    const QString user = server.value(QStringLiteral("USER"));
    QString uid;
    QCOMPARE(runProgram(QStringLiteral("id"), {QStringLiteral("-u"), user}, &uid), 0);
    uid = uid.trimmed();
    // The server kept a directory of its own for the user while sessions ran.
    const QString serverDir = QStringLiteral("/tmp/.x2go-") + user;
    QVERIFY2(QFileInfo::exists(serverDir), qPrintable(serverDir));

    QCOMPARE(runProgram(serverScript, {QStringLiteral("down"), dir.path() + QStringLiteral("/server")}), 0);
    serverUp = false;
    QVERIFY(!QFileInfo::exists(serverDir));
    QVERIFY(runProgram(QStringLiteral("id"), {user}) != 0);
    QString left;
    runProgram(QStringLiteral("find"), {QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/dev/shm"),
                                        QStringLiteral("-xdev"), QStringLiteral("-uid"), uid},
               &left);
    QVERIFY2(left.trimmed().isEmpty(), qPrintable(left));
}

QTEST_GUILESS_MAIN(RealSessionTest)
#include "tst_RealSession.moc"
