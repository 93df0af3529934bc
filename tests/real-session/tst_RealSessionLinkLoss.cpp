// A real session whose network link dies: the X2Go server (its own user, key and sshd) sits in
// a network namespace of its own, joined to the client's by one link that the test takes away
// and gives back (x2gosession/testing/split-network.sh). The client and the session program
// are installed as they ship and driven by a portal page through x2goClientManager.
// The test functions run in order and build on each other.

#include "BrandConfig.h"
#include "ControlPortal.h"
#include "ServerCommands.h"
#include "support/VirtualScreen.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

// Serves both as the section heading in configText() and as the session field of the create
// message, so the two agree.
const QString sessionName = QStringLiteral("lab-xterm");
const int sessionUpTimeoutMs = 180000;
// The server drops a client that stays silent for about twice this (sshd's ClientAliveInterval),
// so the session is suspended on the server while the link is down.
const char serverClientAlive[] = "4";
// Outages: one well inside the default window, one longer than the short window of the
// session key, so the test stays short.
const int shortOutageMs = 20000;
// Passed as reconnectwindow=12. The second test leaves the link cut until the client process has
// ended, so the outage outlasts this window without a fixed sleep.
const int shortWindowSeconds = 12;

} // namespace

// One client process, one portal and one server serve all the tests; initTestCase() brings them up
// and cleanupTestCase() takes them down. A test sends operations through the portal, cuts or
// restores the link with network(), then compares two views: the reports and output the portal
// collected for an id, and the session and agent state read on the server side. serverSession
// carries the server's session id from the first test to the second.
class RealSessionLinkLossTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void shortOutageResumesTheSameSession();
    void outageLongerThanTheWindowEndsAndLeavesItSuspended();

private:
    QString configText(const QString &extra = QString()) const;
    void startSession(const QString &id, const QString &extra = QString());
    void stopSession(const QString &id);
    bool network(const QString &command);
    QString serverSessionState() const;
    QString agentState() const;
    bool agentRunning() const;
    // Takes a line count noted earlier as the start index: with 40 lines before the cut, from = 40
    // yields only what was printed after it.
    QStringList outputSince(const QString &id, int from) const { return portal->output(id).mid(from); }
    QString programDir() const { return dir.path() + QStringLiteral("/prefix/lib/tessaroclient"); }
    QString clientHome() const { return dir.path() + QStringLiteral("/home"); }
    QString networkDir() const { return dir.path() + QStringLiteral("/network"); }

    // Declared first so that it is destroyed last: the directory holds the installed program, the
    // client's home and its output file.
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tessaro-linkloss-XXXXXX")};
    // Key and value facts printed by the server script; the tests use HOST, PORT, USER, KEY and
    // HOME_DIR.
    QMap<QString, QString> server;
    std::unique_ptr<VirtualScreen> screen;
    std::unique_ptr<ControlPortal> portal;
    std::unique_ptr<QProcess> client;
    QString serverScript;
    QString networkScript;
    // Empty until the first test reads it from the client's output. serverSessionState() and
    // agentState() look up this id, so they mean nothing before that.
    QString serverSession;
    bool networkUp = false;
    bool serverUp = false;
};

void RealSessionLinkLossTest::initTestCase()
{
    // Comes before any setup, so a run without root leaves nothing to undo.
    if (geteuid() != 0)
        QSKIP("needs root: the test makes a network namespace, a user and its own sshd and X2Go server");
    QVERIFY(dir.isValid());
    serverScript = QStringLiteral(TESSARO_SOURCE_DIR "/x2gosession/testing/local-x2go-server.sh");
    networkScript = QStringLiteral(TESSARO_SOURCE_DIR "/x2gosession/testing/split-network.sh");

    QString output;
    // Installs from the build tree into the temporary prefix, where programDir() later finds the
    // client.
    QCOMPARE(runProgram(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(TESSARO_BINARY_DIR),
                                                   QStringLiteral("--prefix"), dir.path() + QStringLiteral("/prefix")},
                        &output),
             0);

    // This namespace is the client's; the server gets one of its own behind the link.
    QVERIFY2(runProgram(networkScript, {QStringLiteral("up"), networkDir()}, &output) == 0, qPrintable(output));
    networkUp = true;
    const QMap<QString, QString> network = facts(output);
    QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
    serverEnv.insert(QStringLiteral("LISTEN_ADDRESS"), network.value(QStringLiteral("SERVER_ADDRESS")));
    serverEnv.insert(QStringLiteral("CLIENT_ALIVE"), QString::fromLatin1(serverClientAlive));
    // The script is started through the network script's "run" command, so the server comes up on
    // the far side of the link, listening on the address that "up" printed.
    const int code = runProgram(networkScript, {QStringLiteral("run"), networkDir(), serverScript, QStringLiteral("up"),
                                                dir.path() + QStringLiteral("/server")},
                                &output, serverEnv);
    // Set before the exit code is checked, so a server that came up only partly is still taken
    // down in cleanupTestCase().
    serverUp = true;
    QVERIFY2(code == 0, qPrintable(output));
    server = facts(output);
    QVERIFY2(server.contains(QStringLiteral("PORT")) && server.contains(QStringLiteral("HOST")), qPrintable(output));

    screen.reset(new VirtualScreen(QSize(1024, 768)));
    QVERIFY2(screen->isRunning(), "Xvfb did not start");
    portal.reset(new ControlPortal);
    // The portal has to listen before the client starts, because the client's page reports "ready"
    // or "no-bridge" to it.
    QVERIFY2(portal->listen(18765), "the brand's portal port 18765 is in use");

    // Both directories must exist first: QFile::open() does not create missing parents, and TMPDIR
    // and XDG_RUNTIME_DIR point into the second one.
    QVERIFY(QDir().mkpath(clientHome() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR)));
    QVERIFY(QDir().mkpath(clientHome() + QStringLiteral("/tmp")));
    QFile settings(clientHome() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR) + QStringLiteral("/settings.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nfirstUse=false\n");
    settings.close();

    client.reset(new QProcess);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A home and temporary directories of its own keep the client off the profile of the user who
    // runs the test.
    env.insert(QStringLiteral("HOME"), clientHome());
    env.insert(QStringLiteral("TMPDIR"), clientHome() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), clientHome() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("DISPLAY"), screen->display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Without the agent socket, keys loaded in the caller's ssh agent cannot take part in the
    // login; the session has to use the key sent with it.
    env.remove(QStringLiteral("SSH_AUTH_SOCK"));
    client->setProcessEnvironment(env);
    client->setProcessChannelMode(QProcess::MergedChannels);
    // Output goes to a file, so nobody has to drain a pipe while the client runs through all the
    // tests.
    client->setStandardOutputFile(dir.path() + QStringLiteral("/client-output.txt"));
    client->start(programDir() + QStringLiteral("/TessaroClient"), {QStringLiteral("--skip-update")});
    QVERIFY2(client->waitForStarted(10000), qPrintable(client->errorString()));
    // Either report ends the wait, so a page without the bridge fails at once with its own message
    // instead of after 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("ready")) || portal->hasReport(QStringLiteral("no-bridge")),
                             60000);
    QVERIFY2(!portal->hasReport(QStringLiteral("no-bridge")), "the page has no x2goClientManager");
}

void RealSessionLinkLossTest::cleanup()
{
    // Prints the portal's reports and the server's report for a failed test only. portal is null
    // if setup stopped before creating it.
    if (!QTest::currentTestFailed() || !portal)
        return;
    for (const QJsonObject &report : portal->reports())
        qWarning("%s %s %s", qPrintable(report.value(QStringLiteral("signal")).toString()),
                 qPrintable(report.value(QStringLiteral("id")).toString()),
                 qPrintable(report.value(QStringLiteral("message")).toString()));
    if (serverUp)
        qWarning("%s", qPrintable(serverReport(server.value(QStringLiteral("USER")))));
}

void RealSessionLinkLossTest::cleanupTestCase()
{
    // Also runs when initTestCase() skipped or failed, hence the guards on each step. The client
    // goes first, while its portal and screen still exist, and the server goes before the network
    // it listens on.
    if (client && client->state() != QProcess::NotRunning) {
        client->kill();
        client->waitForFinished(10000);
    }
    client.reset();
    if (serverUp)
        runProgram(serverScript, {QStringLiteral("down"), dir.path() + QStringLiteral("/server")});
    if (networkUp)
        runProgram(networkScript, {QStringLiteral("down"), networkDir()});
    portal.reset();
    screen.reset();
}

QString RealSessionLinkLossTest::configText(const QString &extra) const
{
    // Only %1 to %4 are place markers; %SESSION_KEY% is not one and reaches the client literally,
    // while the key text travels in its own field of the create message. The extra lines are
    // appended after arg(), so a percent sign in them is left alone.
    return QStringLiteral("[%1]\nname=Lab terminal\nhost=%2\nsshport=%3\nuser=%4\nkey=%SESSION_KEY%\n"
                          "command=xterm\nrootless=false\nwidth=800\nheight=600\n")
               .arg(sessionName, server.value(QStringLiteral("HOST")), server.value(QStringLiteral("PORT")),
                    server.value(QStringLiteral("USER")))
        + extra;
}

void RealSessionLinkLossTest::startSession(const QString &id, const QString &extra)
{
    // The session must be created before it is started. Use a new id for each start: reports are
    // looked up by id, so an old clientStarted under the same id would satisfy the wait below
    // immediately.
    portal->send({{QStringLiteral("op"), QStringLiteral("create")}, {QStringLiteral("id"), id},
                  {QStringLiteral("session"), sessionName}, {QStringLiteral("config"), configText(extra)},
                  {QStringLiteral("key"), readFile(server.value(QStringLiteral("KEY")))},
                  {QStringLiteral("password"), QString()}});
    portal->send({{QStringLiteral("op"), QStringLiteral("start")}, {QStringLiteral("id"), id}});
    // An early end of the process also stops the wait, and the check after it then fails with the
    // session's output. A failed check normally returns from this helper only, so callers check
    // the output themselves next.
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("clientStarted"), id)
                                 || portal->hasReport(QStringLiteral("clientProcessFinished"), id),
                             sessionUpTimeoutMs);
    QVERIFY2(portal->hasReport(QStringLiteral("clientStarted"), id), qPrintable(portal->output(id).join('\n')));
}

void RealSessionLinkLossTest::stopSession(const QString &id)
{
    // This ends the client's side; the server keeps the session suspended, which is what the next
    // start relies on.
    portal->send({{QStringLiteral("op"), QStringLiteral("stop")}, {QStringLiteral("id"), id}});
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("clientProcessFinished"), id), 20000);
}

bool RealSessionLinkLossTest::network(const QString &command)
{
    // The script's output is printed here on failure because callers only check the returned bool.
    QString output;
    const bool done = runProgram(networkScript, {command, networkDir()}, &output) == 0;
    if (!done)
        qWarning("split-network %s: %s", qPrintable(command), qPrintable(output));
    return done;
}

QString RealSessionLinkLossTest::serverSessionState() const
{
    // The leading :: picks the free function; the member of the same name would otherwise hide it.
    return ::serverSessionState(serverSession);
}

QString RealSessionLinkLossTest::agentState() const
{
    // The agent's own state file in the server user's home, trimmed so that a trailing newline
    // does not break the comparison with "RUNNING".
    return readFile(server.value(QStringLiteral("HOME_DIR")) + QStringLiteral("/.x2go/C-") + serverSession
                    + QStringLiteral("/state"))
        .trimmed();
}

// The server's agent has taken the display back. A link cut while it is still resuming leaves
// the agent stuck on the server (a fault of the agent, not ours), so the outages start after this.
bool RealSessionLinkLossTest::agentRunning() const
{
    // Polls for up to 60 s rather than sampling once, so a call can block that long before it
    // returns false.
    return waitUntil([this] { return agentState() == QLatin1String("RUNNING"); }, 60000);
}

void RealSessionLinkLossTest::shortOutageResumesTheSameSession()
{
    const QString id = QStringLiteral("outage");
    startSession(id);
    const QRegularExpressionMatch up = QRegularExpression(QStringLiteral("session (\\S+) is up"))
                                           .match(portal->output(id).filter(QStringLiteral("x2go-INFO-3>")).value(0));
    QVERIFY(up.hasMatch());
    serverSession = up.captured(1);
    // The phases of the start, each with its time.
    const QString started = portal->output(id).join('\n');
    for (const char *phase : {"phase: connecting, ", "phase: authenticated, ", "phase: starting agent, ",
                              "phase: proxy connected, ", "phase: up, "})
        QVERIFY2(started.contains(QLatin1String(phase)), phase);
    QVERIFY2(agentRunning(), qPrintable(agentState()));

    // Counted before the cut, so that lines from the start of the session cannot satisfy the
    // checks on the outage.
    const int before = portal->output(id).size();
    QVERIFY(network(QStringLiteral("cut")));
    QElapsedTimer outage;
    outage.start();
    // Noticed while the link is still down, announced once per attempt.
    QTRY_VERIFY_WITH_TIMEOUT(!outputSince(id, before).filter(QStringLiteral("lost \u2014 reconnecting (attempt 1,")).isEmpty(),
                             shortOutageMs + 10000);
    // Tops the outage up to its full length: if the loss was noticed after 9 s, this waits 11 s
    // more; if it took over 20 s, the link is restored at once.
    if (outage.elapsed() < shortOutageMs)
        QTest::qWait(int(shortOutageMs - outage.elapsed()));
    QVERIFY(network(QStringLiteral("restore")));
    // A client that gave up also ends the wait; the next check then fails and shows its lines.
    QTRY_VERIFY_WITH_TIMEOUT(!outputSince(id, before).filter(QStringLiteral("reconnected after")).isEmpty()
                                 || portal->hasReport(QStringLiteral("clientProcessFinished"), id),
                             120000);
    const QStringList lines = outputSince(id, before);
    QVERIFY2(!lines.filter(QStringLiteral("reconnected after")).isEmpty(), qPrintable(lines.join('\n')));
    QVERIFY(!lines.filter(QRegularExpression(QStringLiteral("connection to \\S+ lost \u2014 reconnecting \\(attempt \\d+, \\d+ s left\\)"))).isEmpty());
    // The id in the line proves that the old session was resumed and not replaced by a new one.
    QVERIFY2(!lines.filter(QStringLiteral("phase: resuming ") + serverSession).isEmpty(), qPrintable(lines.join('\n')));
    // The same server session runs again; the page saw it come up once and never end.
    QCOMPARE(serverSessionState(), QStringLiteral("R"));
    // A second clientStarted or "is up" line would mean the reconnect had shown through to the
    // page as a new start. These checks must precede stopSession(), which itself causes
    // clientProcessFinished.
    QCOMPARE(portal->reports(QStringLiteral("clientStarted"), id).size(), 1);
    QCOMPARE(portal->output(id).filter(QStringLiteral("x2go-INFO-3>")).size(), 1);
    QVERIFY(!portal->hasReport(QStringLiteral("clientProcessFinished"), id));
    QVERIFY2(agentRunning(), qPrintable(agentState()));
    stopSession(id);
    // The second test needs the session suspended, not ended, so wait until the server says so.
    QVERIFY2(waitUntil([this] { return serverSessionState() == QLatin1String("S"); }, 30000),
             qPrintable(serverSessionState()));
}

void RealSessionLinkLossTest::outageLongerThanTheWindowEndsAndLeavesItSuspended()
{
    QVERIFY2(!serverSession.isEmpty(), "needs the session of the short outage");
    const QString id = QStringLiteral("long-outage");
    startSession(id, QStringLiteral("reconnectwindow=%1\n").arg(shortWindowSeconds));
    // The config names no server session; the client has to find the suspended one and resume it.
    QVERIFY(!portal->output(id).filter(QStringLiteral("phase: resuming ") + serverSession).isEmpty());
    QVERIFY2(agentRunning(), qPrintable(agentState()));
    QVERIFY(network(QStringLiteral("cut")));
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("clientProcessFinished"), id), 120000);
    QVERIFY(network(QStringLiteral("restore")));
    const QStringList lines = portal->output(id);
    // Also ensures that the list is not empty, which lines.last() below requires.
    QVERIFY2(!lines.filter(QStringLiteral("lost \u2014 reconnecting (attempt 1,")).isEmpty(), qPrintable(lines.join('\n')));
    // One clear line last, and an exit code that is not a normal end.
    QVERIFY2(lines.last().contains(QStringLiteral("gave up")) && lines.last().contains(serverSession),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.filter(QStringLiteral("reconnected after")).isEmpty());
    bool lostCode = false;
    // The exit code is read from the client's logs. Every session.log below the directory is
    // searched, and the id in the searched text ties the match to this session.
    QDirIterator logs(clientHome() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR) + QStringLiteral("/x2go/sessions"),
        { QStringLiteral("session.log") }, QDir::Files, QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        if (readFile(logs.next()).contains(QStringLiteral("Client_long-outage:process finished with code: 6")))
            lostCode = true;
    }
    QVERIFY(lostCode);
    QVERIFY2(waitUntil([this] { return serverSessionState() == QLatin1String("S"); }, 60000),
             qPrintable(serverSessionState() + QLatin1Char(' ') + agentState()));

    // The next start resumes it.
    const QString again = QStringLiteral("after-long-outage");
    // Started without the extra line, so the default window applies again.
    startSession(again);
    QVERIFY2(!portal->output(again).filter(QStringLiteral("resuming session ") + serverSession).isEmpty(),
             qPrintable(portal->output(again).join('\n')));
    QCOMPARE(serverSessionState(), QStringLiteral("R"));
    stopSession(again);
}

// The test needs an event loop for the portal but no display of its own; only the client process
// draws on the virtual screen.
QTEST_GUILESS_MAIN(RealSessionLinkLossTest)
#include "tst_RealSessionLinkLoss.moc"
