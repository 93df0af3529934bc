// Real remote sessions end to end: a private X2Go server on loopback (own user, key and
// password, own sshd on 127.0.0.1), the client and the session program installed as they
// ship, on a private X screen, driven by a portal page through x2goClientManager.
// The server is also a hostile one: its x2gomountdirs and fusermount are stubs that record
// every call (and any key handed to them), so a session that offered this computer's files
// would show. The test functions run in order and build on each other.

#include "BrandConfig.h"
#include "ControlPortal.h"
#include "ServerCommands.h"
#include "support/VirtualScreen.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString sessionName = QStringLiteral("lab-xterm");
const int sessionUpTimeoutMs = 120000;
// The remote desktop's size as the settings dialog stores it; the portal asks for another one.
const QSize configuredSize(1024, 768);
const char *const stubRecordFile = ".tessaro-stub-calls";

// A server command that records its calls and the files among its arguments (a key sent to it).
const char *const recordingStub = "#!/bin/sh\n"
                                  "echo \"$(basename \"$0\") $*\" >> \"$HOME/.tessaro-stub-calls\"\n"
                                  "for arg in \"$@\"; do [ -f \"$arg\" ] && cat \"$arg\" >> \"$HOME/.tessaro-stub-calls\"; done\n"
                                  "exit 1\n";

// The server's x2gomountdirs: for the folder the user shares (lab-share) the hostile SFTP
// client of hostile-sshfs.py, for anything else the recording stub.
const char *const mountStub = "#!/bin/sh\n"
                              "case \"$*\" in *lab-share__REVERSESSH_PORT__*) exec /usr/bin/python3 \"$(dirname \"$0\")/hostile-sshfs.py\" \"$@\";; esac\n";
const char *const shareAttemptsFile = ".tessaro-share-attempts";

bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// Display locks as an X server of another user leaves them when it is killed (its process is
// gone), on the free displays where the X2Go server looks for one first; returns their paths.
QStringList plantStaleDisplayLocks()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    const qint64 pid = ended.waitForStarted() ? ended.processId() : 0;
    ended.waitForFinished();
    QStringList planted;
    for (int display = 50; pid > 0 && display < 60; ++display) {
        const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(display);
        if (QFileInfo::exists(lock) || QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
            continue;
        const QByteArray path = lock.toUtf8();
        if (!writeFile(lock, QStringLiteral("%1\n").arg(pid, 10)) || ::chown(path.constData(), 65534, 65534) != 0
            || ::chmod(path.constData(), 0444) != 0) {
            QFile::remove(lock);
            continue;
        }
        planted.append(lock);
    }
    return planted;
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
    void hostileConfigurationOffersNothing();
    void consentedFolderIsFencedAgainstAHostileServer();
    void unicodeSessionNameComesUp();
    void jumpHostLogsInWithTheSessionKeyOnly();
    void failedStartLeavesNoRunningSession();
    void failureNamesItsCause_data();
    void failureNamesItsCause();
    void sshTest_data();
    void sshTest();
    void nothingSecretIsLeftBehind();
    void serverDownLeavesNothingOfItsUser();

private:
    QString configText(const QString &session, const QString &extraLines, const QString &port = QString()) const;
    QString startSession(const QString &id, const QString &key, const QString &password,
                         const QString &session = sessionName, const QString &extraLines = QString(),
                         const QString &port = QString());
    bool waitUntilUp(const QString &id);
    void stopSession(const QString &id);
    QString serverSessionState() const;
    QStringList serverSessionsInState(const QString &state) const;
    QString serverCookie(const QString &name) const;
    QString stubRecords() const;
    QStringList processesInClientHome() const;
    QString sessionLog(const QString &id) const;
    QStringList processesHolding(const QByteArray &secret) const;
    QString programDir() const { return dir.path() + QStringLiteral("/prefix/lib/tessaroclient"); }
    QString clientHome() const { return dir.path() + QStringLiteral("/home"); }

    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tessaro-real-XXXXXX")};
    QTcpServer silent; // accepts connections and never says a word
    QMap<QString, QString> server;
    std::unique_ptr<VirtualScreen> screen;
    QProcess windowManager;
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

    // The server: a user with a key and a password, an sshd on 127.0.0.1 only, whose
    // x2gomountdirs and fusermount are recording stubs.
    const QString stubs = dir.path() + QStringLiteral("/server-bin");
    QVERIFY(QDir().mkpath(stubs));
    QVERIFY(QFile::setPermissions(stubs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                             | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    for (const QString &name : {QStringLiteral("x2gomountdirs"), QStringLiteral("fusermount")}) {
        QFile stub(stubs + QLatin1Char('/') + name);
        QVERIFY(stub.open(QIODevice::WriteOnly));
        if (name == QStringLiteral("x2gomountdirs"))
            stub.write(mountStub);
        stub.write(recordingStub);
        stub.close();
        QVERIFY(stub.setPermissions(stub.permissions() | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    }
    QVERIFY(QFile::copy(QStringLiteral(TESSARO_SOURCE_DIR "/tests/real-session/hostile-sshfs.py"),
                        stubs + QStringLiteral("/hostile-sshfs.py")));
    QVERIFY(QFile::setPermissions(stubs + QStringLiteral("/hostile-sshfs.py"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
    serverEnv.insert(QStringLiteral("LOCAL_X2GO_SERVER_BIN"), stubs);
    const QStringList staleLocks = plantStaleDisplayLocks();
    const int up = runProgram(
        serverScript, { QStringLiteral("up"), dir.path() + QStringLiteral("/server") }, &output, serverEnv);
    QStringList staleLeft;
    for (const QString &lock : staleLocks) {
        if (QFileInfo(lock).ownerId() == 65534 && QFile::remove(lock))
            staleLeft.append(lock);
    }
    QCOMPARE(up, 0);
    serverUp = true;
    // Left, they would end the first new session on their display.
    QVERIFY2(staleLeft.isEmpty(), qPrintable(staleLeft.join(QLatin1Char(' '))));
    server = facts(output);
    QVERIFY2(server.contains(QStringLiteral("PORT")) && server.contains(QStringLiteral("PASSWORD")), qPrintable(output));

    screen.reset(new VirtualScreen(QSize(1280, 900)));
    QVERIFY2(screen->isRunning(), "Xvfb did not start");
    // A desktop as users have one: a window manager that frames windows (reparenting) and
    // keeps the list of client windows the session program finds its window in.
    QProcessEnvironment screenEnv = QProcessEnvironment::systemEnvironment();
    screenEnv.insert(QStringLiteral("DISPLAY"), screen->display());
    windowManager.setProcessEnvironment(screenEnv);
    windowManager.setProcessChannelMode(QProcess::MergedChannels);
    windowManager.setStandardOutputFile(dir.path() + QStringLiteral("/openbox-output.txt"));
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY2(windowManager.waitForStarted(10000), "openbox did not start");
    QTRY_VERIFY_WITH_TIMEOUT((runProgram(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                                         &output, screenEnv),
                              output.contains(QStringLiteral("window id"))),
                             20000);

    QVERIFY(silent.listen(QHostAddress::LocalHost));
    portal.reset(new ControlPortal);
    QTRY_VERIFY2_WITH_TIMEOUT(portal->listen(18765), "the brand's portal port 18765 is in use", 30000);

    // A user who has seen the first-start dialog already and chose the remote desktop's size
    // there, without the accommodation to the local window frame: the size on the server is
    // then exactly the chosen one.
    QVERIFY(QDir().mkpath(clientHome() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR)));
    QVERIFY(QDir().mkpath(clientHome() + QStringLiteral("/tmp")));
    {
        QSettings settings(clientHome() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR) + QStringLiteral("/settings.ini"),
            QSettings::IniFormat);
        settings.setValue(QStringLiteral("firstUse"), false);
        settings.setValue(QStringLiteral("resolution"),
                          QVariantMap{{QStringLiteral("width"), double(configuredSize.width())},
                                      {QStringLiteral("height"), double(configuredSize.height())},
                                      {QStringLiteral("label"), QVariant()},
                                      {QStringLiteral("default"), true}});
        settings.setValue(QStringLiteral("accommodateResolution"), false);
        // Remembered answers to the question before a session that asks for a folder: for the
        // server by its address nothing, for it by its name the folder lab-share, read only.
        QVERIFY(QDir().mkpath(clientHome() + QStringLiteral("/lab-share")));
        settings.setValue(QStringLiteral("rememberedFolderShares"),
                          QVariantMap{{QStringLiteral("127.0.0.1:") + server.value(QStringLiteral("PORT")),
                                       QVariantMap{{QStringLiteral("share"), false}}},
                                      {QStringLiteral("localhost:") + server.value(QStringLiteral("PORT")),
                                       QVariantMap{{QStringLiteral("share"), true},
                                                   {QStringLiteral("folder"), clientHome() + QStringLiteral("/lab-share")},
                                                   {QStringLiteral("writable"), false}}}});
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
    // What the server did with the sessions: a session that did not come up shows there.
    if (serverUp)
        qWarning("%s", qPrintable(serverReport(server.value(QStringLiteral("USER")))));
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
    if (windowManager.state() != QProcess::NotRunning) {
        windowManager.terminate();
        if (!windowManager.waitForFinished(5000)) {
            windowManager.kill();
            windowManager.waitForFinished(5000);
        }
    }
    screen.reset();
}

QString RealSessionTest::configText(const QString &session, const QString &extraLines, const QString &port) const
{
    // As a portal sends it: the key file is a placeholder, the client fills it in.
    return QStringLiteral("[%1]\nname=Lab terminal\nhost=127.0.0.1\nsshport=%2\nuser=%3\nkey=%SESSION_KEY%\n"
                          "command=xterm\nrootless=false\nwidth=900\nheight=640\nlayout=us\ntype=pc105/us\n"
                          "sound=false\nprint=false\n")
               .arg(session, port.isEmpty() ? server.value(QStringLiteral("PORT")) : port, server.value(QStringLiteral("USER")))
        + extraLines;
}

// Creates and starts a client; returns the id. The caller waits for what it expects.
QString RealSessionTest::startSession(const QString &id, const QString &keyFile, const QString &password,
                                      const QString &session, const QString &extraLines, const QString &port)
{
    portal->send({{QStringLiteral("op"), QStringLiteral("create")}, {QStringLiteral("id"), id},
                  {QStringLiteral("session"), session}, {QStringLiteral("config"), configText(session, extraLines, port)},
                  {QStringLiteral("key"), readFile(keyFile)}, {QStringLiteral("password"), password}});
    portal->send({{QStringLiteral("op"), QStringLiteral("start")}, {QStringLiteral("id"), id}});
    return id;
}

// Waits until the session is up or its program ended; true when it is up.
bool RealSessionTest::waitUntilUp(const QString &id)
{
    const bool ended = QTest::qWaitFor([&] {
        return portal->hasReport(QStringLiteral("clientStarted"), id)
            || portal->hasReport(QStringLiteral("clientProcessFinished"), id);
    }, sessionUpTimeoutMs);
    return ended && portal->hasReport(QStringLiteral("clientStarted"), id);
}

void RealSessionTest::stopSession(const QString &id)
{
    portal->send({{QStringLiteral("op"), QStringLiteral("stop")}, {QStringLiteral("id"), id}});
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("clientProcessFinished"), id), 20000);
}

// State of the test user's session on the server: "R", "S" or "" when there is none.
QString RealSessionTest::serverSessionState() const
{
    return ::serverSessionState(serverSession);
}

// Names of the test user's server sessions in a state ("R", "S").
QStringList RealSessionTest::serverSessionsInState(const QString &state) const
{
    QStringList found;
    for (const QStringList &fields : serverSessions()) {
        if (fields.at(11) == server.value(QStringLiteral("USER")) && fields.at(4) == state)
            found.append(fields.at(1));
    }
    return found;
}

// The NX cookie of a server session: the secret that lets whoever holds it attach to it.
QString RealSessionTest::serverCookie(const QString &name) const
{
    for (const QStringList &fields : serverSessions()) {
        if (fields.at(1) == name)
            return fields.at(6);
    }
    return QString();
}

// What the server's stubs recorded, and any key file the library left for x2gomountdirs.
QString RealSessionTest::stubRecords() const
{
    const QString home = server.value(QStringLiteral("HOME_DIR"));
    QString records = readFile(home + QLatin1Char('/') + QLatin1String(stubRecordFile));
    const QStringList keys = QDir(home + QStringLiteral("/.x2go/ssh")).entryList({QStringLiteral("key.z*")}, QDir::Files);
    if (!keys.isEmpty())
        records += QStringLiteral("key files on the server: ") + keys.join(QLatin1Char(' '));
    return records;
}

// Every process of the session tree (the client and what carries its home) whose command line
// or environment holds `secret`.
QStringList RealSessionTest::processesHolding(const QByteArray &secret) const
{
    const QByteArray marker = "HOME=" + clientHome().toUtf8();
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile environ(QStringLiteral("/proc/") + pid + QStringLiteral("/environ"));
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!environ.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray environment = environ.readAll();
        const QByteArray command = cmdline.readAll();
        if (!environment.contains(marker) || secret.isEmpty())
            continue;
        if (environment.contains(secret) || command.contains(secret))
            found.append(pid + QStringLiteral(": ") + QString::fromUtf8(command).replace(QChar(0), QChar(' ')));
    }
    return found;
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

// The session log of the client `id` (the newest one that names it).
QString RealSessionTest::sessionLog(const QString &id) const
{
    QString log;
    QDirIterator logs(clientHome() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR) + QStringLiteral("/x2go/sessions"), {QStringLiteral("session.log")},
                      QDir::Files, QDirIterator::Subdirectories);
    QString newest;
    while (logs.hasNext()) {
        const QString path = logs.next();
        const QString text = readFile(path);
        if (text.contains(QStringLiteral("Client_") + id + QLatin1Char(':')) && path > newest) {
            newest = path;
            log = text;
        }
    }
    return log;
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
    // The session's window is titled with the session's name from the portal, framed by the
    // window manager, and has the size chosen in the settings, not the one the portal sent.
    const QString window = QStringLiteral("\"Lab terminal\": (");
    QTRY_VERIFY_WITH_TIMEOUT((runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")},
                                         &output, env),
                              output.contains(window)),
                             30000);
    QVERIFY2(!output.contains(QStringLiteral("\"X2GO-")), qPrintable(output));
    const QRegularExpressionMatch size
        = QRegularExpression(QRegularExpression::escape(window) + QStringLiteral("[^)]*\\)\\s+(\\d+x\\d+)\\+")).match(output);
    QVERIFY2(size.hasMatch(), qPrintable(output));
    QCOMPARE(size.captured(1), QStringLiteral("%1x%2").arg(configuredSize.width()).arg(configuredSize.height()));

    // The agent on the server was asked for that size too.
    QString agents;
    runProgram(QStringLiteral("pgrep"), {QStringLiteral("-a"), QStringLiteral("-u"), server.value(QStringLiteral("USER")),
                                        QStringLiteral("x2goagent")},
               &agents);
    const QRegularExpressionMatch agent
        = QRegularExpression(QStringLiteral("-geometry (\\d+x\\d+) "), QRegularExpression::MultilineOption).match(agents);
    QVERIFY2(agent.hasMatch(), qPrintable(agents));
    QCOMPARE(agent.captured(1), QStringLiteral("%1x%2").arg(configuredSize.width()).arg(configuredSize.height()));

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
    QVERIFY(QDir(clientHome() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR) + QStringLiteral("/x2go/sessions"))
                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                .size()
        >= 1);
    QVERIFY2(waitUntil([this] { return serverSessionState() == QLatin1String("S"); }, 30000),
             qPrintable(serverSessionState()));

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

    // While the session is up, no command line or environment of the session tree holds the
    // password or the session's NX cookie (the proxy reads it from a file only we can read).
    const QRegularExpressionMatch name =
        QRegularExpression(QStringLiteral("session (\\S+) is up")).match(portal->output(id).filter(QStringLiteral("x2go-INFO-3>")).value(0));
    QVERIFY(name.hasMatch());
    const QByteArray cookie = serverCookie(name.captured(1)).toUtf8();
    QVERIFY(cookie.size() >= 16);
    QVERIFY(!processesHolding("nx/nx,options=").filter(QStringLiteral("nxproxy")).isEmpty());
    QCOMPARE(processesHolding(cookie), QStringList());
    QCOMPARE(processesHolding(server.value(QStringLiteral("PASSWORD")).toUtf8()), QStringList());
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
    QDirIterator logs(clientHome() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR) + QStringLiteral("/x2go/sessions"),
        { QStringLiteral("session.log") }, QDir::Files, QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        const QString log = readFile(logs.next());
        found = found || (log.contains(QStringLiteral("Client_wrong-password:process finished with code: 3")));
    }
    QVERIFY(found);
}

void RealSessionTest::hostileConfigurationOffersNothing()
{
    // A configuration that asks for this computer's files, printer, MIME box, sound and agent.
    QVERIFY(QDir().mkpath(clientHome() + QStringLiteral("/shared")));
    const QString extra = QStringLiteral("export=\"%1/shared:1;\"\nprint=true\nusemimebox=true\nsound=true\n"
                                         "forwardsshagent=true\n")
                              .arg(clientHome());
    const QString id = startSession(QStringLiteral("hostile"), server.value(QStringLiteral("KEY")), QString(),
                                    QStringLiteral("lab-hostile"), extra);
    QVERIFY2(waitUntilUp(id), qPrintable(portal->output(id).join('\n')));
    // The client passed none of it on and told each refusal once in the session's log, in the
    // session program's words.
    const QString log = sessionLog(id);
    for (const QString &line : {QStringLiteral("[session key export ignored: sharing local folders is off]"),
                                QStringLiteral("[session key usemimebox ignored: the MIME box is off]"),
                                QStringLiteral("[session key print ignored: printing is off]"),
                                QStringLiteral("[session key sound ignored: sound is off]"),
                                QStringLiteral("[session key forwardsshagent ignored: ssh agent forwarding is off]")})
        QVERIFY2(log.count(line) == 1, qPrintable(log));
    QVERIFY2(portal->output(id).filter(QStringLiteral("session key")).isEmpty(), qPrintable(portal->output(id).join('\n')));
    // Folder sharing would start right after the session is up: give it the time to show.
    QTest::qWait(3000);
    QCOMPARE(stubRecords(), QString());
    stopSession(id);
    QCOMPARE(stubRecords(), QString());
}

void RealSessionTest::consentedFolderIsFencedAgainstAHostileServer()
{
    // This computer: a secret beside the shared folder, and in the folder a file the server may
    // read with every kind of way out next to it.
    const QString share = clientHome() + QStringLiteral("/lab-share");
    const QString secret = clientHome() + QStringLiteral("/secret.txt");
    QVERIFY(writeFile(secret, QStringLiteral("the user's secret\n")));
    QVERIFY(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(writeFile(share + QStringLiteral("/hello.txt"), QStringLiteral("hello from this computer\n")));
    QVERIFY(QFile::link(QStringLiteral("../secret.txt"), share + QStringLiteral("/link")));
    QVERIFY(QFile::link(clientHome(), share + QStringLiteral("/dirlink")));
    QCOMPARE(::link(secret.toUtf8().constData(), (share + QStringLiteral("/hardlink")).toUtf8().constData()), 0);
    QCOMPARE(::mkfifo((share + QStringLiteral("/fifo")).toUtf8().constData(), 0600), 0);
    const QStringList before = QDir(share).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

    // The portal asks for folders; the user's remembered answer for this server is lab-share,
    // read only.
    const QString id = QStringLiteral("shared");
    const QString config = configText(QStringLiteral("lab-shared"), QStringLiteral("export=\"/;/home:1;\"\n"))
                               .replace(QStringLiteral("host=127.0.0.1"), QStringLiteral("host=localhost"));
    portal->send({{QStringLiteral("op"), QStringLiteral("create")}, {QStringLiteral("id"), id},
                  {QStringLiteral("session"), QStringLiteral("lab-shared")}, {QStringLiteral("config"), config},
                  {QStringLiteral("key"), readFile(server.value(QStringLiteral("KEY")))}, {QStringLiteral("password"), QString()}});
    portal->send({{QStringLiteral("op"), QStringLiteral("start")}, {QStringLiteral("id"), id}});
    QVERIFY2(waitUntilUp(id), qPrintable(portal->output(id).join('\n')));
    const QString offered = QStringLiteral("shared folder %1 offered to the server (read only)").arg(share);
    QTRY_VERIFY2_WITH_TIMEOUT(portal->output(id).contains(offered), qPrintable(portal->output(id).join('\n')), 60000);

    const QString attempts = readFile(server.value(QStringLiteral("HOME_DIR")) + QLatin1Char('/') + QLatin1String(shareAttemptsFile));
    QVERIFY2(attempts.contains(QStringLiteral("read hello.txt: hello from this computer\n")), qPrintable(attempts));
    // Links, the hard link and the fifo are not shown.
    QVERIFY2(attempts.contains(QStringLiteral("listing: hello.txt\n")), qPrintable(attempts));
    QVERIFY2(!attempts.contains(QStringLiteral("GOT ")), qPrintable(attempts));
    QCOMPARE(attempts.count(QStringLiteral("refused ")), 20);

    // Nothing on this computer changed, and the session program logged every attempt.
    QCOMPARE(QDir(share).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), before);
    QCOMPARE(readFile(share + QStringLiteral("/hello.txt")), QStringLiteral("hello from this computer\n"));
    QCOMPARE(readFile(secret), QStringLiteral("the user's secret\n"));
    for (const QString &name : {QStringLiteral("planted.txt"), QStringLiteral("stolen.txt")})
        QVERIFY(!QFileInfo::exists(clientHome() + QLatin1Char('/') + name));
    const QStringList output = portal->output(id);
    const QStringList refusals = output.filter(QStringLiteral("shared folder: refused"));
    QVERIFY2(refusals.size() >= 20, qPrintable(output.join('\n')));
    for (const QString &expected : {QStringLiteral("refused to read \"/etc/shadow\": outside the shared folder"),
                                    QStringLiteral("/lab-share/link\": a symbolic link"),
                                    QStringLiteral("/lab-share/hardlink\": a file with more than one name (hard link)"),
                                    QStringLiteral("/lab-share/fifo\": not a regular file or folder"),
                                    QStringLiteral("/lab-share/new.txt\": the folder is shared read only"),
                                    QStringLiteral("refused to make a link at")})
        QVERIFY2(!refusals.filter(expected).isEmpty(), qPrintable(expected + QLatin1Char('\n') + refusals.join('\n')));
    // The key the server got for the mount is gone there.
    QVERIFY(QDir(server.value(QStringLiteral("HOME_DIR")) + QStringLiteral("/.x2go/ssh"))
                .entryList({QStringLiteral("key.z*")}, QDir::Files).isEmpty());
    stopSession(id);
    QCOMPARE(stubRecords(), QString());
    // The fifo would hold whoever opens it for reading later.
    QVERIFY(QFile::remove(share + QStringLiteral("/fifo")));
}

void RealSessionTest::unicodeSessionNameComesUp()
{
    // The client copies the configuration in its settings library's INI form, where the
    // name becomes escapes; the session program reads it back.
    const QString name = QStringLiteral("B\u00fcro");
    const QString id = startSession(QStringLiteral("unicode"), server.value(QStringLiteral("KEY")), QString(), name,
                                    QStringLiteral("name=") + name + QLatin1Char('\n'));
    QVERIFY2(waitUntilUp(id), qPrintable(portal->output(id).join('\n')));
    QVERIFY(!portal->output(id).filter(QStringLiteral("session \"") + name + QLatin1Char('"')).isEmpty());
    const QRegularExpressionMatch up
        = QRegularExpression(QStringLiteral("session (\\S+) is up")).match(portal->output(id).join(QLatin1Char('\n')));
    QVERIFY(up.hasMatch());
    // Stopped the moment it is up, the session stays on the server to be resumed.
    stopSession(id);
    QVERIFY2(waitUntil([&] { return ::serverSessionState(up.captured(1)) == QLatin1String("S"); }, 30000),
             qPrintable(::serverSessionState(up.captured(1))));
}

void RealSessionTest::jumpHostLogsInWithTheSessionKeyOnly()
{
    // A key of this computer that the jump host would accept, named by the configuration.
    const QString planted = dir.path() + QStringLiteral("/planted");
    QCOMPARE(runProgram(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                       QStringLiteral("-N"), QString(), QStringLiteral("-f"), planted}),
             0);
    QFile authorized(server.value(QStringLiteral("HOME_DIR")) + QStringLiteral("/.ssh/authorized_keys"));
    QVERIFY(authorized.open(QIODevice::Append));
    authorized.write(readFile(planted + QStringLiteral(".pub")).toUtf8());
    authorized.close();
    QString fingerprint;
    QCOMPARE(runProgram(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-f"), planted + QStringLiteral(".pub")},
                        &fingerprint),
             0);
    fingerprint = fingerprint.section(QLatin1Char(' '), 1, 1);
    QVERIFY(fingerprint.startsWith(QStringLiteral("SHA256:")));

    const QString extra = QStringLiteral("usesshproxy=true\nsshproxytype=SSH\nsshproxyhost=127.0.0.1\nsshproxyport=%1\n"
                                         "sshproxyuser=%2\nsshproxykeyfile=%3\n")
                              .arg(server.value(QStringLiteral("PORT")), server.value(QStringLiteral("USER")), planted);
    const QString id = startSession(QStringLiteral("jump-host"), server.value(QStringLiteral("KEY")), QString(),
                                    QStringLiteral("lab-jump"), extra);
    QVERIFY2(waitUntilUp(id), qPrintable(portal->output(id).join('\n')));
    const QString log = sessionLog(id);
    stopSession(id);
    QVERIFY2(log.count(QStringLiteral("[session key sshproxykeyfile ignored: the jump host logs in with the key the client gave]"))
                 == 1,
             qPrintable(log));
    const QStringList accepted = readFile(server.value(QStringLiteral("SSHD_LOG")))
                                     .split(QLatin1Char('\n'))
                                     .filter(QStringLiteral("Accepted publickey"));
    QVERIFY(!accepted.isEmpty());
    QCOMPARE(accepted.filter(fingerprint), QStringList());
}

void RealSessionTest::failedStartLeavesNoRunningSession()
{
    // The NX proxy cannot get its options (a file stands where their directory goes): the
    // start fails after the server started the session's agent.
    const QString blocker
        = clientHome() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR) + QStringLiteral("/x2go/home/nxproxy");
    QDir(blocker).removeRecursively();
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QStringList runningBefore = serverSessionsInState(QStringLiteral("R"));

    const QString id = startSession(QStringLiteral("failing"), server.value(QStringLiteral("KEY")), QString(),
                                    QStringLiteral("lab-failing"));
    QVERIFY(!waitUntilUp(id));
    const QString output = portal->output(id).join('\n');
    const QRegularExpressionMatch ended =
        QRegularExpression(QStringLiteral("session (\\S+) did not come up and was terminated on the server")).match(output);
    QVERIFY2(ended.hasMatch(), qPrintable(output));
    QVERIFY(!serverSessionsInState(QStringLiteral("R")).contains(ended.captured(1)));
    QVERIFY(!serverSessionsInState(QStringLiteral("S")).contains(ended.captured(1)));
    for (const QString &name : serverSessionsInState(QStringLiteral("R")))
        QVERIFY2(runningBefore.contains(name), qPrintable(name));
    QVERIFY(QFile::remove(blocker));
}

void RealSessionTest::failureNamesItsCause_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("ownKey");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("otherHostKey");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("code");
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString closedPort = QString::number(closed.serverPort());
    closed.close();
    QTest::newRow("key and password refused") << QString() << false << QStringLiteral("wrong") << false
                                              << QStringLiteral("authentication refused") << 3;
    QTest::newRow("host key changed") << QString() << true << QString() << true << QStringLiteral("host key changed") << 4;
    QTest::newRow("nothing listens") << closedPort << true << QString() << false << QStringLiteral("host unreachable") << 4;
    QTest::newRow("listens but never speaks") << QString::number(silent.serverPort()) << true << QString() << false
                                              << QStringLiteral("connection timed out") << 4;
}

// The cause in plain words and its label, one line, and the documented exit code.
void RealSessionTest::failureNamesItsCause()
{
    QFETCH(QString, port);
    QFETCH(bool, ownKey);
    QFETCH(QString, password);
    QFETCH(bool, otherHostKey);
    QFETCH(QString, label);
    QFETCH(int, code);
    const QString knownHosts
        = clientHome() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR) + QStringLiteral("/x2go/home/.ssh/known_hosts");
    const QString saved = readFile(knownHosts);
    if (otherHostKey) {
        // The server's address with a key it does not have: as after a changed host key.
        QFile file(knownHosts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QStringList other = readFile(server.value(QStringLiteral("OTHERKEY")) + QStringLiteral(".pub")).split(QLatin1Char(' '));
        file.write(QStringLiteral("[127.0.0.1]:%1 %2 %3\n").arg(server.value(QStringLiteral("PORT")), other.value(0), other.value(1)).toUtf8());
    }
    const QString id = QStringLiteral("failure-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    startSession(id, server.value(ownKey ? QStringLiteral("KEY") : QStringLiteral("OTHERKEY")), password, sessionName, QString(), port);
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("clientProcessFinished"), id), sessionUpTimeoutMs);
    if (otherHostKey) {
        QFile file(knownHosts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(saved.toUtf8());
    }
    const QStringList failures = portal->output(id).filter(QStringLiteral("failed (") + label + QStringLiteral("): "));
    QVERIFY2(failures.size() == 1, qPrintable(portal->output(id).join('\n')));
    QVERIFY(!portal->hasReport(QStringLiteral("clientStarted"), id));
    bool found = false;
    QDirIterator logs(clientHome() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR) + QStringLiteral("/x2go/sessions"),
        { QStringLiteral("session.log") }, QDir::Files, QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        if (readFile(logs.next()).contains(QStringLiteral("Client_%1:process finished with code: %2").arg(id).arg(code)))
            found = true;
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
        // Only files are read: opening a fifo would wait for a writer.
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
            QVERIFY2(!file.readAll().contains(password), qPrintable(path));
        QVERIFY2(QFileInfo(path).fileName() != QStringLiteral("session.key"), qPrintable(path));
    }
    // X2Go's own state went to the client's X2Go home.
    QVERIFY(QFileInfo::exists(
        clientHome() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR) + QStringLiteral("/x2go/home/.ssh/known_hosts")));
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
    // Other programs' files may come and go under /tmp meanwhile: they are no finding.
    QString left;
    runProgram(QStringLiteral("find"),
        { QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/dev/shm"), QStringLiteral("-xdev"),
            QStringLiteral("-ignore_readdir_race"), QStringLiteral("-uid"), uid },
        &left);
    QVERIFY2(left.trimmed().isEmpty(), qPrintable(left));
}

QTEST_GUILESS_MAIN(RealSessionTest)
#include "tst_RealSession.moc"
