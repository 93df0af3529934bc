// The whole program on one machine: the real TessaroClient under X, in its own home,
// on the demo lab portal, with the stand-in x2goclient next to it. The portal's
// self-test signs in, starts the lab desktop, waits for the session, reloads the page,
// finds the client again and stops it, reporting every step to the portal server.
// The test functions run in order and build on each other.

#include "BrandConfig.h"
#include "DemoPortalProcess.h"
#include "X11Windows.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

// The name goes to the portal with --selftest and is looked for again in the signals, in
// session.conf and in the log lines, so it needs one spelling throughout.
const QString machine = QStringLiteral("lab-desktop");
// The brand's portal address; the demo brand's is on loopback.
const QUrl portalUrl(QStringLiteral("http://" TESSARO_PORTAL_HOST));

// A file that cannot be opened reads as an empty string, just like an empty file. A check that
// some text is absent therefore proves nothing unless another check finds text that must be there.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A value that is missing or not an array gives an empty list, and an item that is not a string
// becomes an empty string. So an empty result does not show by itself that the report existed.
QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list.append(item.toString());
    return list;
}

} // namespace

// Qt Test calls the slots in the order of their declaration, with cleanup() after each test
// function. The client started by pageDrivesOneSession() stays running until
// closingTheWindowEndsTheProgram(), and the files in home carry the session, log and cookie from
// one function to the next, so moving a slot breaks those after it.
class WholeProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void pageDrivesOneSession();
    void sessionLeavesLogsAndNoSecrets();
    void closingTheWindowEndsTheProgram();
    void secondStartReusesTheLoginCookie();
    void stoppedRealDesktopIsSuspended();

private:
    void startClient();
    void closeClient();
    QString clientHome() const { return home.path() + QStringLiteral(TESSARO_BRAND_HOME_SUBDIR); }
    QString clientOutputPath() const { return home.path() + QStringLiteral("/tmp/client-output.txt"); }
    QString sessionDirectory() const;
    QStringList processesInOurHome() const;
    QString pageFailure() const;
    void runSelfTest();

    // Removed with its contents when the object is destroyed. As the first member it goes last,
    // after client and portal, whose processes use files in it.
    QTemporaryDir home{QDir::tempPath() + QStringLiteral("/tessaro-whole-XXXXXX")};
    std::unique_ptr<DemoPortalProcess> portal;
    std::unique_ptr<QProcess> client;
    QString binDir;
};

void WholeProgramTest::initTestCase()
{
    QVERIFY(home.isValid());
    binDir = QCoreApplication::applicationDirPath();
    QVERIFY2(QFile::exists(binDir + QStringLiteral("/TessaroClient")), "build TessaroClient first");
    if (!QFile::exists(binDir + QStringLiteral("/x2goclient")))
        QSKIP("the stand-in x2goclient is not built");
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
    // port() gives -1 for an address without a port, so this also skips a brand whose address
    // relies on the default port.
    if (portalUrl.host() != QStringLiteral("localhost") || portalUrl.port() <= 0)
        QSKIP("needs a brand whose portal is on localhost, such as the demo brand");

    // Another program on the portal's port (a running demo, say) may still be ending.
    const auto portFree = [] {
        // The probe is a local object, so its destructor frees the port again before the portal is
        // started on it.
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, static_cast<quint16>(portalUrl.port()));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(portFree(), "the portal's port is in use: is the demo portal running?", 30000);

    // A user who has seen the first-start dialog already.
    QVERIFY(QDir().mkpath(clientHome()));
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/tmp")));
    // The client also gets this directory as XDG_RUNTIME_DIR, which has to be open to its owner
    // alone (mode 0700).
    QVERIFY(QFile::setPermissions(home.path() + QStringLiteral("/tmp"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QFile settings(clientHome() + QStringLiteral("/settings.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nfirstUse=false\n");
    settings.close();

    portal.reset(new DemoPortalProcess(home.path() + QStringLiteral("/tmp/portal-report.jsonl")));
    QVERIFY2(portal->start({QStringLiteral("--port"), QString::number(portalUrl.port()), QStringLiteral("--selftest"),
                            machine}),
             qPrintable(portal->errorText()));
}

// What the client printed helps to understand a failure.
void WholeProgramTest::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    const QStringList lines = readFile(clientOutputPath()).split(QLatin1Char('\n'));
    // With 100 lines mid() starts at 60 and leaves 40; with 10 lines the difference is -30 and
    // qMax() makes it 0, so all 10 are shown.
    qWarning("last lines of the client's output:\n%s", qPrintable(lines.mid(qMax(0, lines.size() - 40)).join(QLatin1Char('\n'))));
}

void WholeProgramTest::cleanupTestCase()
{
    if (client && client->state() != QProcess::NotRunning) {
        client->kill();
        client->waitForFinished(5000);
    }
    client.reset();
    portal.reset();
}

// The QVERIFY2 at the end returns from this method only, so a caller goes on after a failed start
// unless it asks QTest::currentTestFailed() or makes a check of its own.
void WholeProgramTest::startClient()
{
    // A QProcess that is destroyed while its process runs kills it, so no client of an earlier
    // start lives on beside the new one.
    client.reset(new QProcess);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the client's per-user files at the temporary home, and doubles as the mark by which
    // processesInOurHome() recognises what the client started.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("TMPDIR"), home.path() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/tmp"));
    // A value such as offscreen, set for the test itself, would give the client no window on the X
    // display and closeClient() nothing to close.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    client->setProcessEnvironment(env);
    client->setProcessChannelMode(QProcess::MergedChannels);
    client->setStandardOutputFile(clientOutputPath(), QIODevice::Append);
    client->start(binDir + QStringLiteral("/TessaroClient"), QStringList());
    QVERIFY2(client->waitForStarted(10000), qPrintable(client->errorString()));
}

// Ends the client through its window and demands a normal exit with code 0. The client must be
// running when this is called.
void WholeProgramTest::closeClient()
{
    const qint64 pid = client->processId();
    // closeWindows() reaches mapped windows only, and a client started a moment ago may not have
    // one yet.
    QTRY_VERIFY_WITH_TIMEOUT(X11Windows::visibleWindowCount(pid) > 0, 10000);
    QVERIFY(X11Windows::closeWindows(pid) > 0);
    QVERIFY2(client->waitForFinished(20000), "the client did not end after its window was closed");
    QCOMPARE(client->exitStatus(), QProcess::NormalExit);
    QCOMPARE(client->exitCode(), 0);
}

// Gives an empty string unless there is exactly one session directory: none and two look alike to
// the caller.
QString WholeProgramTest::sessionDirectory() const
{
    const QStringList dirs = QDir(clientHome() + QStringLiteral("/x2go/sessions"))
                                 .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return dirs.size() == 1 ? clientHome() + QStringLiteral("/x2go/sessions/") + dirs.first() : QString();
}

// Every process that lives in our temporary home, except the client itself:
// the stand-in and whatever it started inherit HOME from the client.
QStringList WholeProgramTest::processesInOurHome() const
{
    // The environment in /proc is a row of NAME=value entries separated by NUL. Comparing whole
    // entries keeps a HOME that merely begins with the same path from matching, such as a
    // subdirectory of our home.
    const QByteArray marker = "HOME=" + home.path().toUtf8();
    const qint64 clientPid = client ? client->processId() : 0;
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool isNumber = false;
        const qint64 id = pid.toLongLong(&isNumber);
        if (!isNumber || id == clientPid || id == QCoreApplication::applicationPid())
            continue;
        QFile environ(QStringLiteral("/proc/") + pid + QStringLiteral("/environ"));
        // Processes of other users do not let us read this, and one may have ended since the
        // listing. Both are passed over rather than treated as a failure.
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        if (environ.readAll().split('\0').contains(marker)) {
            // The arguments are separated by NUL; blanks make the whole command line readable in
            // the failure message.
            QByteArray cmdline = readFile(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline")).toUtf8();
            found.append(pid + QStringLiteral(": ") + QString::fromUtf8(cmdline.replace('\0', ' ')));
        }
    }
    return found;
}

// The first reason the page gave for giving up, or an empty string if it reported no failure.
// runSelfTest() relies on that meaning, so a failure report needs a reason that is not empty.
QString WholeProgramTest::pageFailure() const
{
    const QList<QJsonObject> failed = portal->reports(QStringLiteral("page"), QStringLiteral("selftest-failed"));
    return failed.isEmpty() ? QString() : failed.first().value(QStringLiteral("reason")).toString();
}

// Starts the client and waits for the page to finish its self-test. A reported failure or an ended
// client stops the wait early instead of using up the 60 seconds, and the two checks after it tell
// the cases apart. They return from here only, so callers ask QTest::currentTestFailed() before
// going on.
void WholeProgramTest::runSelfTest()
{
    startClient();
    QTRY_VERIFY_WITH_TIMEOUT(portal->hasReport(QStringLiteral("page"), QStringLiteral("selftest-done"))
                                 || !pageFailure().isEmpty() || client->state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(pageFailure().isEmpty(), qPrintable(QStringLiteral("the page reported: ") + pageFailure()));
    QCOMPARE(client->state(), QProcess::Running);
}

void WholeProgramTest::pageDrivesOneSession()
{
    runSelfTest();
    if (QTest::currentTestFailed())
        return;

    // First visit without a cookie: the sign-in page, a persistent login, then the lab page.
    const QList<QJsonObject> requests = portal->reports(QStringLiteral("server"), QStringLiteral("request"));
    // Guards first() and at(1) below, which must not be called on a shorter list.
    QVERIFY(requests.size() >= 2);
    QCOMPARE(requests.first().value(QStringLiteral("cookie")).toBool(), false);
    const QList<QJsonObject> logins = portal->reports(QStringLiteral("server"), QStringLiteral("login"));
    QCOMPARE(logins.size(), 1);
    QVERIFY(logins.first().value(QStringLiteral("persistent")).toBool());
    QCOMPARE(requests.at(1).value(QStringLiteral("cookie")).toBool(), true);

    // The manager's signals as the page heard them, in order, for our client.
    QStringList signalOrder;
    QStringList outputUntilUp;
    QString outputAtFinish;
    QStringList clientsAtFinish;
    QString errorMessage;
    bool sessionUpSeen = false;
    // Relies on reports() giving the entries in the order they were recorded, since the page's
    // steps and the client's signals are mixed in one list.
    for (const QJsonObject &entry : portal->reports()) {
        // Looked at before the filter below, because this entry is a step of its own and not a
        // signal, and the filter would skip it.
        if (entry.value(QStringLiteral("step")).toString() == QStringLiteral("selftest-session-up"))
            sessionUpSeen = true;
        if (entry.value(QStringLiteral("step")).toString() != QStringLiteral("signal"))
            continue;
        QCOMPARE(entry.value(QStringLiteral("clientId")).toString(), machine);
        const QString name = entry.value(QStringLiteral("signal")).toString();
        if (name == QStringLiteral("clientOutput")) {
            if (!sessionUpSeen)
                outputUntilUp.append(entry.value(QStringLiteral("message")).toString());
            continue; // lines come at any time while the child runs
        }
        signalOrder.append(name);
        if (name == QStringLiteral("clientError"))
            errorMessage = entry.value(QStringLiteral("message")).toString();
        if (name == QStringLiteral("clientProcessFinished")) {
            outputAtFinish = entry.value(QStringLiteral("loggedOutput")).toString();
            clientsAtFinish = strings(entry.value(QStringLiteral("clients")));
        }
    }
    // Each of these signals is expected exactly once. clientError is part of a good run here:
    // stopping the client is reported as an error before the finish.
    QCOMPARE(signalOrder, (QStringList{QStringLiteral("clientCreated"), QStringLiteral("clientProcessStarted"),
                                       QStringLiteral("clientStarted"), QStringLiteral("clientError"),
                                       QStringLiteral("clientProcessFinished")}));
    QCOMPARE(errorMessage, QStringLiteral("Error starting client:1"));
    QVERIFY2(!outputUntilUp.isEmpty(), "the page saw no output line before the session was up");

    // value(0) gives an empty object when the report is missing, so the comparisons below fail
    // with a message instead of reading past the end of the list.
    const QJsonObject up = portal->reports(QStringLiteral("page"), QStringLiteral("selftest-session-up")).value(0);
    const QString outputAtUp = up.value(QStringLiteral("loggedOutput")).toString();
    QCOMPARE(up.value(QStringLiteral("status")).toString(), QStringLiteral("up"));
    // A made-up machine runs on the stand-in, which opens no window: the card claims none.
    const QJsonObject upWords = up.value(QStringLiteral("words")).toObject();
    QCOMPARE(upWords.value(QStringLiteral("statusText")).toString(), QStringLiteral("Session up"));
    QVERIFY2(!upWords.value(QStringLiteral("note")).toString().contains(QStringLiteral("window open")),
             qPrintable(upWords.value(QStringLiteral("note")).toString()));
    // Logged output and signals must agree line by line: two lines heard as signals have to be
    // logged as the same two lines, each with its line end, and nothing lost, doubled or added.
    QCOMPARE(outputAtUp, outputUntilUp.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    // What the user reads is about the session: the stand-in of the made-up machines echoes no
    // arguments, environment or descendants (the lab desktop's descendants still run, and
    // must end with it below).
    for (const QString &dump : {QStringLiteral("descendant "), QStringLiteral("argument "), QStringLiteral("environment "),
                                QStringLiteral("font size")})
        QVERIFY2(!outputAtUp.contains(dump), qPrintable(outputAtUp));

    // After the reload the new document finds the same client, its output and its status.
    const QJsonObject reloaded = portal->reports(QStringLiteral("page"), QStringLiteral("selftest-reloaded")).value(0);
    QCOMPARE(strings(reloaded.value(QStringLiteral("clients"))), QStringList{machine});
    QVERIFY(reloaded.value(QStringLiteral("loggedOutput")).toString().startsWith(outputAtUp));
    QCOMPARE(reloaded.value(QStringLiteral("status")).toString(), QStringLiteral("up"));

    // stopClient: error and finish arrive before it returns; the finish handler still
    // sees the client and its whole output, afterwards it is gone.
    QCOMPARE(clientsAtFinish, QStringList{machine});
    QVERIFY(outputAtFinish.startsWith(outputAtUp));
    const QJsonObject stopped = portal->reports(QStringLiteral("page"), QStringLiteral("selftest-stopped")).value(0);
    // A missing report would pass this and the next check, as both would read as empty; the
    // comparison with "ended" after them rules that out.
    QCOMPARE(strings(stopped.value(QStringLiteral("clients"))), QStringList());
    QCOMPARE(stopped.value(QStringLiteral("loggedOutput")).toString(), QString());
    QCOMPARE(stopped.value(QStringLiteral("status")).toString(), QStringLiteral("ended"));
    QCOMPARE(stopped.value(QStringLiteral("words")).toObject().value(QStringLiteral("statusText")).toString(),
             QStringLiteral("Ended"));

    // The stand-in and everything it started ended with stopClient.
    QTRY_COMPARE_WITH_TIMEOUT(processesInOurHome(), QStringList(), 5000);
}

// Reads what the session of pageDrivesOneSession() left on disk, while the client still runs. It
// has to come before stoppedRealDesktopIsSuspended() starts another session, since
// sessionDirectory() accepts only one directory.
void WholeProgramTest::sessionLeavesLogsAndNoSecrets()
{
    const QString dir = sessionDirectory();
    QVERIFY2(!dir.isEmpty(), "expected exactly one session directory");
    QVERIFY2(!QFile::exists(dir + QStringLiteral("/session.key")), "session.key is still there");

    // The section name is checked first: it shows that the file was read, without which the two
    // checks for leftover placeholders would pass on an empty string.
    const QString conf = readFile(dir + QStringLiteral("/session.conf"));
    QVERIFY(conf.contains(QStringLiteral("[") + machine + QStringLiteral("]")));
    QVERIFY(!conf.contains(QStringLiteral("%SESSION_KEY%")));
    QVERIFY(!conf.contains(QStringLiteral("%SSH_PROXY_KEYFILE%")));
    QVERIFY(conf.contains(dir + QStringLiteral("/session.key")));

    const QString clientLog = readFile(clientHome() + QStringLiteral("/logs/client.log"));
    for (const QString &line : {QStringLiteral("created x2go session path \"") + dir + QStringLiteral("\""),
                                QStringLiteral("created client \"") + machine + QStringLiteral("\""),
                                QStringLiteral("starting client \"") + machine + QStringLiteral("\""),
                                QStringLiteral("stopping client \"") + machine + QStringLiteral("\""),
                                QStringLiteral("No update found on")})
        QVERIFY2(clientLog.contains(line), qPrintable(QStringLiteral("client.log lacks: ") + line));

    const QString prefix = QStringLiteral("Client_") + machine + QLatin1Char(':');
    const QString sessionLog = readFile(dir + QStringLiteral("/session.log"));
    for (const QString &line : { prefix + QStringLiteral("process started: "),
             prefix + QStringLiteral("process stderr<<: "), QStringLiteral("x2go-INFO-11>"),
             prefix + QStringLiteral("X2Go client started: "), prefix + QStringLiteral("Error starting client:1"),
             prefix + QStringLiteral("session stopped by the portal"),
             prefix + QStringLiteral("process finished with code: ") })
        QVERIFY2(sessionLog.contains(line), qPrintable(QStringLiteral("session.log lacks: ") + line));
    // The command line and the environment are for the debug log.
    for (const QString &line : { prefix + QStringLiteral("\"") + binDir + QStringLiteral("/x2goclient\""),
             prefix + QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH=") + binDir + QStringLiteral("/platforms") }) {
        // The check on client.log gives this one its weight: it proves that the program writes the
        // line in this form, so its absence here is no matter of spelling.
        QVERIFY2(!sessionLog.contains(line), qPrintable(QStringLiteral("session.log has: ") + line));
        QVERIFY2(clientLog.contains(line), qPrintable(QStringLiteral("client.log lacks: ") + line));
    }

    // Neither the one-time password nor the key is in any file the client wrote.
    const QList<QJsonObject> issued = portal->reports(QStringLiteral("server"), QStringLiteral("session-issued"));
    QCOMPARE(issued.size(), 1);
    const QByteArray password = issued.first().value(QStringLiteral("password")).toString().toUtf8();
    // Takes the second line, as a key in PEM form begins with a header line. A key of a single
    // line gives an empty string, which the length check turns down.
    const QByteArray keyLine = issued.first().value(QStringLiteral("key")).toString().split(QLatin1Char('\n')).value(1).toUtf8();
    // A very short value could turn up in a file by chance, and an empty one counts as contained
    // in any content.
    QVERIFY(password.size() >= 8 && keyLine.size() >= 16);
    // Starts at clientHome() and not at home, because the portal's own report, from which both
    // values are taken, lies in home's tmp directory. Hidden is needed for files whose names begin
    // with a dot.
    QDirIterator files(clientHome(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray content = file.readAll();
        QVERIFY2(!content.contains(password), qPrintable(QStringLiteral("password found in ") + path));
        QVERIFY2(!content.contains(keyLine), qPrintable(QStringLiteral("key found in ") + path));
    }
}

void WholeProgramTest::closingTheWindowEndsTheProgram()
{
    QVERIFY(client && client->state() == QProcess::Running);
    closeClient();
    QCOMPARE(processesInOurHome(), QStringList());

    const QString cookies = readFile(clientHome() + QStringLiteral("/cookies.ini"));
    QVERIFY2(cookies.contains(QStringLiteral("tessaro_login=demo.student.")), qPrintable(cookies));
    // Keeps just the read and write bits of group and others and wants none set. Mode 0600 leaves
    // nothing and passes, 0644 leaves ReadGroup and ReadOther and fails.
    QCOMPARE(QFile::permissions(clientHome() + QStringLiteral("/cookies.ini"))
                 & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
}

void WholeProgramTest::secondStartReusesTheLoginCookie()
{
    // The counts double as indexes of the first new entries: after 7 earlier requests, the first
    // one of this start is entry 7.
    const int requestsBefore = portal->reports(QStringLiteral("server"), QStringLiteral("request")).size();
    const int loadsBefore = portal->reports(QStringLiteral("page"), QStringLiteral("page-loaded")).size();
    startClient();
    QTRY_VERIFY_WITH_TIMEOUT(portal->reports(QStringLiteral("page"), QStringLiteral("page-loaded")).size() > loadsBefore,
                             30000);
    const QJsonObject request = portal->reports(QStringLiteral("server"), QStringLiteral("request")).value(requestsBefore);
    QCOMPARE(request.value(QStringLiteral("cookie")).toBool(), true);
    QCOMPARE(request.value(QStringLiteral("user")).toString(), QStringLiteral("demo.student"));
    QCOMPARE(portal->reports(QStringLiteral("server"), QStringLiteral("login")).size(), 1);
    const QJsonObject load = portal->reports(QStringLiteral("page"), QStringLiteral("page-loaded")).value(loadsBefore);
    QVERIFY2(load.value(QStringLiteral("title")).toString().startsWith(QStringLiteral("Lab machines")),
             qPrintable(load.value(QStringLiteral("title")).toString()));
    QCOMPARE(strings(load.value(QStringLiteral("clients"))), QStringList());
    closeClient();
}

// "This computer" stands for a real desktop on a local X2Go server; here the stand-in plays
// it. Stopping a real desktop suspends its session on the server, and the card says so.
void WholeProgramTest::stoppedRealDesktopIsSuspended()
{
    const QString facts = home.path() + QStringLiteral("/tmp/local-server.env");
    QFile key(home.path() + QStringLiteral("/tmp/local-server-key"));
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write("-----BEGIN TEST KEY-----\nnot a key\n-----END TEST KEY-----\n");
    key.close();
    QFile factsFile(facts);
    QVERIFY(factsFile.open(QIODevice::WriteOnly));
    factsFile.write("USER=tstestuser\nPORT=22\nPASSWORD=not-used\nKEY=" + key.fileName().toUtf8() + "\n");
    factsFile.close();

    // The first portal has to give up the port before the second starts on it. A single reset()
    // with the new object would build the second while the first still exists.
    portal.reset();
    // A report file of its own keeps the first portal's entries out, so value(0) below finds this
    // run's reports and not those of the made-up machine.
    portal.reset(new DemoPortalProcess(home.path() + QStringLiteral("/tmp/portal-report-real.jsonl")));
    QVERIFY2(portal->start({QStringLiteral("--port"), QString::number(portalUrl.port()), QStringLiteral("--selftest"),
                            QStringLiteral("this-computer"), QStringLiteral("--real-desktop"), facts}),
             qPrintable(portal->errorText()));
    runSelfTest();
    if (QTest::currentTestFailed())
        return;

    const QJsonObject up = portal->reports(QStringLiteral("page"), QStringLiteral("selftest-session-up")).value(0);
    QVERIFY2(up.value(QStringLiteral("words")).toObject().value(QStringLiteral("note")).toString().contains(
                 QStringLiteral("Session window open since")),
             qPrintable(QJsonDocument(up).toJson()));
    const QJsonObject stopped = portal->reports(QStringLiteral("page"), QStringLiteral("selftest-stopped")).value(0);
    QCOMPARE(stopped.value(QStringLiteral("status")).toString(), QStringLiteral("suspended"));
    QCOMPARE(stopped.value(QStringLiteral("words")).toObject().value(QStringLiteral("statusText")).toString(),
             QString::fromUtf8("Suspended \u2014 Start resumes it"));
    closeClient();
}

QTEST_GUILESS_MAIN(WholeProgramTest)
#include "tst_WholeProgram.moc"
