#include "core/Paths.h"
#include "platform/Platform.h"
#include "sessions/HbX2GoClientProcess.h"
#include "sessions/ProcessTree.h"
#include "sessions/SubreaperScope.h"
#include "support/CoreTestMain.h"
#include "support/FileContents.h"
#include "support/MessageRecorder.h"
#include "support/SessionTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace SessionTestSupport;

namespace {

// An upper limit, not a delay: the QTRY macros go on as soon as their condition holds, so a large
// value costs time only when a test fails.
constexpr int waitMs = 20000;
// The text as it reaches the output signal, after the frame around the line has been taken off.
const QString upLine = QStringLiteral("x2go-INFO-3> session started");

// Ends descendants the test took in and waits until each one is collected.
void endAndCollect(const QList<qint64> &pids)
{
    // Two passes, so that all of them are told to end before the first wait begins and they can
    // end side by side. A failed wait marks the test as failed but returns from this helper only;
    // the calling test runs on.
    for (qint64 pid : pids)
        platform::terminateProcess(static_cast<platform::ProcessId>(pid));
    for (qint64 pid : pids) {
        QTRY_VERIFY(platform::reapChild(static_cast<platform::ProcessId>(pid)) != platform::ReapResult::StillRunning);
    }
}

// True for an existing file on which group and others hold no permission bit. A missing file gives
// false, so a positive check also proves that the file is there.
bool ownerOnly(const QString &path)
{
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    // The existence check has to come first: a missing file has no permission bits at all and
    // would otherwise pass as private.
    return QFileInfo::exists(path) && !(QFileInfo(path).permissions() & others);
}

// The user's settings as the settings dialog stores them, in the test's home.
QSettings *sessionSettings()
{
    // A function-local static is built at the first call, not while the program loads, so the path
    // is looked up when a test already runs. The pointer stays valid for the rest of the run;
    // callers must not delete it.
    static QSettings settings(Paths::settingsFilePath(), QSettings::IniFormat);
    return &settings;
}

// One session client in a directory of its own, with every signal it sends recorded in order.
struct Client {
    // Owned here, but a test may reset it early to check what destruction does, so it can be null
    // by the time the destructor runs.
    std::unique_ptr<HbX2GoClientProcess> process;
    // One list for all signals, because tests compare the order between different signals and not
    // just their number. The texts carry a prefix such as "output:" or "error:" to keep the kinds
    // apart.
    QStringList events;

    // Nothing is started here, so that a test can connect its own slots or set an asker before it
    // calls start(). The lambdas keep this pointer, which holds because a Client can be neither
    // copied (it has a unique_ptr) nor moved (it declares a destructor).
    Client(const QString &directoryName, const QString &session, const QString &config,
        const QString &password = QString(), const QString &id = QStringLiteral("client-1"))
    {
        const QString directory = Paths::x2goSessionPath() + QLatin1Char('/') + directoryName;
        // The session directory is made before the client is told about it, since the key, the
        // configuration and session.log are looked for inside it.
        QDir().mkpath(directory);
        process = std::make_unique<HbX2GoClientProcess>(id, directory, session, config,
            QStringLiteral("-----BEGIN KEY-----\nnot a real key\n-----END KEY-----\n"), password);
        HbX2GoClientProcess *p = process.get();
        // As the session manager hands them on: the settings store, no main window.
        p->setSessionSettings(sessionSettings(), {});
        // Slots run in the order they were connected. As these come first, an event is already in
        // the list when a slot that a test adds later runs for the same signal.
        QObject::connect(p, &HbX2GoClientProcess::processStarted, [this] { events << QStringLiteral("processStarted"); });
        QObject::connect(p, &HbX2GoClientProcess::clientStarted, [this] { events << QStringLiteral("clientStarted"); });
        QObject::connect(p, &HbX2GoClientProcess::processFinished, [this] { events << QStringLiteral("processFinished"); });
        QObject::connect(p, &HbX2GoClientProcess::error, [this](const QString &m) { events << QStringLiteral("error:") + m; });
        QObject::connect(p, &HbX2GoClientProcess::output, [this](const QString &m) { events << QStringLiteral("output:") + m; });
    }

    ~Client()
    {
        // Stops the child while the event list still exists, since kill() emits signals that are
        // recorded there. It also ends the child of a test that returned early on a failed check.
        if (process)
            process->kill();
    }

    // Picks the output events and drops the 7 characters of "output:", so "output:one" gives
    // "one". An empty output line stays in the result as an empty string, so counts and positions
    // remain true.
    QStringList outputs() const
    {
        QStringList lines;
        for (const QString &event : events) {
            if (event.startsWith(QStringLiteral("output:")))
                lines << event.mid(7);
        }
        return lines;
    }

    QString sessionLog() const { return readText(process->sessionDirectory() + QStringLiteral("/session.log")); }
};

} // namespace

// Qt Test finds the tests through these private slots and runs them in the order declared. A slot
// ending in _data fills the table for the test of the same name, which then runs once for each
// row.
class TestX2GoClientProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void argumentsAndEnvironment_data();
    void argumentsAndEnvironment();
    void refusedKeysAreLoggedOnce();
    void passwordAnsweredNeverStored_data();
    void passwordAnsweredNeverStored();
    void wrongPasswordEndsTheChild();
    void markersAndFraming_data();
    void markersAndFraming();
    void killEndsTheWholeTree_data();
    void killEndsTheWholeTree();
    void secondStartChangesNothing();
    void restartAfterEndWritesFilesAgain();
    void treeEndsWithAChildThatEndsByItself();
    void stopFromTheCrashHandler();
    void treeNeverTakesThisProgramOrItsAncestors_data();
    void treeNeverTakesThisProgramOrItsAncestors();
    void longLinesAreCut_data();
    void longLinesAreCut();
    void outputLogKeepsTheNewestPart();
    void floodYieldsToTheEventLoop();
    void folderShareQuestion_data();
    void folderShareQuestion();
    void stopWhileAskingStartsNothing();
};

void TestX2GoClientProcess::initTestCase()
{
    // Checked once up front: a failure in initTestCase() skips all tests, which says more than a
    // row of timeouts would.
    QVERIFY2(QFileInfo(Paths::applicationDirPath() + QStringLiteral("/x2goclient")).isExecutable(),
        "the stand-in x2goclient must be built next to the tests");
    // The tree the application object would have created.
    QVERIFY(QDir().mkpath(Paths::x2goHomePath()));
    QVERIFY(QDir().mkpath(Paths::x2goSessionPath()));
}

void TestX2GoClientProcess::init()
{
    // Runs before each data row as well as before each plain test. Without it the fontSize or
    // keyboardLayout that one test stores would change the arguments or files of the next.
    sessionSettings()->clear();
}

void TestX2GoClientProcess::argumentsAndEnvironment_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("directory");

    QTest::addRow("plain") << QStringLiteral("Lab") << QStringLiteral("plain");
    QTest::addRow("blanks") << QStringLiteral("My Lab Session") << QStringLiteral("dir with blanks");
    QTest::addRow("double quotes") << QStringLiteral("say \"hi\" --session=other")
                                   << QStringLiteral("dir \"quoted\" --home=x");
    QTest::addRow("non-ASCII") << QStringLiteral("B\u00fcro \u2603") << QStringLiteral("b\u00fcro");
}

void TestX2GoClientProcess::argumentsAndEnvironment()
{
    QFETCH(QString, session);
    QFETCH(QString, directory);

    // Has to be stored before start(), which turns it into --fontsize=17 below.
    sessionSettings()->setValue(QStringLiteral("fontSize"), 17);
    // Created before the client, so that messages written during construction or start() are
    // caught too.
    MessageRecorder debugLog;
    Client client(directory, session, sessionConfig(session));
    HbX2GoClientProcess *process = client.process.get();
    const QString dir = process->sessionDirectory();
    process->start();
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("clientStarted")), waitMs);
    QCOMPARE(client.events.first(), QStringLiteral("processStarted"));

    // Compared as a whole list, so a missing, additional or reordered argument fails.
    // folderShareQuestion() relies on the same nine entries standing in front of the share
    // options.
    const QStringList expected{
        QStringLiteral("--hide"),
        QStringLiteral("--debug"),
        QStringLiteral("--add-to-known-hosts"),
        QStringLiteral("--ppid=%1").arg(platform::currentProcessId()),
        QStringLiteral("--ssh-key=") + dir + QStringLiteral("/session.key"),
        QStringLiteral("--session-conf=") + dir + QStringLiteral("/session.conf"),
        QStringLiteral("--session=") + session,
        QStringLiteral("--fontsize=17"),
        QStringLiteral("--home=") + Paths::x2goHomePath(),
    };
    QStringList received;
    for (const QString &line : client.outputs()) {
        if (line.startsWith(QStringLiteral("argument ")))
            received << line.section(QStringLiteral(": "), 1);
    }
    QCOMPARE(received, expected);
    QVERIFY(client.outputs().contains(QStringLiteral("environment QT_QPA_PLATFORM_PLUGIN_PATH=")
        + Paths::applicationDirPath() + QStringLiteral("/platforms")));
    // The stand-in refuses to run while a placeholder is left or the key is readable by others;
    // here it is checked once more from outside.
    QVERIFY(ownerOnly(process->keyFilePath()));
    QSettings written(process->configFilePath(), QSettings::IniFormat);
    // The key's path must be in the configuration file as well as on the command line, and both
    // have to name the same file.
    QCOMPARE(written.value(QStringLiteral("20240101000000000/key")).toString(), process->keyFilePath());

    // The command line, every argument quoted where it may hold blanks, and the environment
    // go to the debug log only: session.log is about the session.
    const QString log = client.sessionLog();
    const QString prefix = QStringLiteral("Client_client-1:");
    // The doubled blanks belong to the logged text. The line is meant for reading: a session name
    // with quotes goes in unescaped, as in --session="say "hi" --session=other", while the child
    // got the name as a single argument.
    const QString commandLine = prefix + QStringLiteral("\"") + Paths::applicationDirPath()
        + QStringLiteral("/x2goclient\"  --hide --debug --add-to-known-hosts  --ppid=%1 ")
              .arg(platform::currentProcessId());
    const QString sessionArguments = QStringLiteral(" --session=\"") + session
        + QStringLiteral("\"  --fontsize=17 --home=\"") + Paths::x2goHomePath() + QStringLiteral("\" ");
    const QString environment = prefix + QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH=") + Paths::applicationDirPath()
        + QStringLiteral("/platforms");
    QVERIFY(debugLog.contains(commandLine));
    QVERIFY(debugLog.contains(sessionArguments));
    QVERIFY(debugLog.contains(environment));
    QVERIFY(!log.contains(commandLine));
    QVERIFY(!log.contains(environment));
    QVERIFY(log.contains(prefix + QStringLiteral("process started: \n")));
    QVERIFY(log.contains(prefix + QStringLiteral("process stderr<<: [argument 1: --hide]>>\n")));
    QVERIFY(log.contains(prefix + QStringLiteral("X2Go client started: \n")));

    // No wait follows, so removing the key and writing the last log lines must be finished when
    // kill() returns.
    process->kill();
    QVERIFY(!QFileInfo::exists(process->keyFilePath()));
    // The configuration stays behind after a stop; only the key file has to go.
    QVERIFY(QFileInfo::exists(process->configFilePath()));
    // A stop asked for reads as one, before the process's own end.
    const QString stopped = client.sessionLog();
    const int stopLine = stopped.indexOf(prefix + QStringLiteral("session stopped by the portal\n"));
    QVERIFY2(stopLine > 0, qPrintable(stopped));
    // If the finish line were missing, indexOf() would give -1 and this comparison would fail too,
    // so it checks presence as well as order.
    QVERIFY(stopLine < stopped.indexOf(prefix + QStringLiteral("process finished with code: ")));
}

// What the portal asked for and did not get is told once per key in the session log, in the
// session program's words, and the session starts with the rest.
void TestX2GoClientProcess::refusedKeysAreLoggedOnce()
{
    const QString config = sessionConfig(QStringLiteral("Lab"),
                               { { QStringLiteral("export"), QStringLiteral("\"/;/home;C:\\\\\"") },
                                   { QStringLiteral("print"), 1 }, { QStringLiteral("sound"), QStringLiteral("true") },
                                   { QStringLiteral("usemimebox"), QStringLiteral("false") } })
        + QStringLiteral("[other]\nname=Other\nexport=/\nforwardsshagent=true\n");
    Client client(QStringLiteral("refused"), QStringLiteral("Lab"), config);
    client.process->start();
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("clientStarted")), waitMs);

    const QString log = client.sessionLog();
    const QString prefix = QStringLiteral("Client_client-1:");
    // Exactly one line per key, even though export names three folders.
    for (const char *line : { "[session key export ignored: sharing local folders is off]\n",
             "[session key print ignored: printing is off]\n", "[session key sound ignored: sound is off]\n" })
        QCOMPARE(log.count(prefix + QLatin1String(line)), 1);
    // Asked for nothing (usemimebox=false, the own key) or not this session's: no line.
    QCOMPARE(log.count(QStringLiteral("session key ")), 3);
    // The session program got none of it.
    const QSettings written(client.process->configFilePath(), QSettings::IniFormat);
    // The file is rewritten with the chosen session's group alone; the [other] group must be gone.
    QCOMPARE(written.childGroups(), QStringList{ QStringLiteral("20240101000000000") });
    // A missing key and an empty one read the same here, so either passes for export. For print
    // the value false has to be written out.
    QCOMPARE(written.value(QStringLiteral("20240101000000000/export")).toString(), QString());
    QCOMPARE(written.value(QStringLiteral("20240101000000000/print")).toString(), QStringLiteral("false"));
}

void TestX2GoClientProcess::passwordAnsweredNeverStored_data()
{
    QTest::addColumn<QString>("password");
    // Blanks, both kinds of quotes, a semicolon, a backslash and %1 are characters that quoting,
    // INI files or QString::arg() treat specially. A password that passes through any of these
    // unprotected would no longer match its hash.
    QTest::addRow("blanks and quotes") << QStringLiteral("pa ss\"w'rd;%1 \\x");
    QTest::addRow("empty") << QString();
}

void TestX2GoClientProcess::passwordAnsweredNeverStored()
{
    QFETCH(QString, password);

    const QString config = sessionConfig(QStringLiteral("Lab"),
        {{QStringLiteral("standinPasswordSha256"), passwordHash(password)}});
    Client client(QStringLiteral("password"), QStringLiteral("Lab"), config, password);
    client.process->start();
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("clientStarted")), waitMs);

    QVERIFY(client.outputs().contains(QStringLiteral("password accepted")));
    // The prompt is answered, not passed on.
    for (const QString &line : client.outputs())
        QVERIFY2(!line.contains(QStringLiteral("x2go-INFO-11>")), qPrintable(line));
    // The prompt is held back from the output signal but still noted in session.log, so the step
    // can be followed there without the answer.
    QVERIFY(client.sessionLog().contains(QStringLiteral("process stderr<<: [x2go-INFO-11> password required]>>")));

    // Stopped before the search, so that whatever is written while the client ends is searched as
    // well.
    client.process->kill();
    // Any text contains the empty string, so for the empty row these checks would fail without
    // meaning anything.
    if (!password.isEmpty()) {
        for (const QString &event : client.events)
            QVERIFY2(!event.contains(password), qPrintable(event));
        QVERIFY(!client.process->outputLog().contains(password));
        QCOMPARE(filesContaining(QDir::homePath(), password.toUtf8()), QStringList());
    }
}

void TestX2GoClientProcess::wrongPasswordEndsTheChild()
{
    const QString config = sessionConfig(QStringLiteral("Lab"),
        {{QStringLiteral("standinPasswordSha256"), passwordHash(QStringLiteral("right"))}});
    Client client(QStringLiteral("wrong-password"), QStringLiteral("Lab"), config, QStringLiteral("wrong"));
    client.process->start();
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("processFinished")), waitMs);

    QVERIFY(!client.events.contains(QStringLiteral("clientStarted")));
    QVERIFY(client.outputs().contains(QStringLiteral("x2goclient error: authentication failed: wrong password")));
    QVERIFY(client.sessionLog().contains(QStringLiteral("Client_client-1:process finished with code: 3\n")));
    QVERIFY(!client.process->isRunning());
    QVERIFY(!QFileInfo::exists(client.process->keyFilePath()));
}

void TestX2GoClientProcess::markersAndFraming_data()
{
    QTest::addColumn<QString>("extraLines");
    QTest::addColumn<QString>("promptLine"); // empty: no password step
    QTest::addColumn<QStringList>("expected"); // events after the stand-in found its session

    // The end of the expected list in each row. The marker line is passed on as output first and
    // clientStarted follows it, so a page has the text before the signal.
    const QStringList up{QStringLiteral("output:") + upLine, QStringLiteral("clientStarted")};
    // The first and last character of a line are cut off whatever they are, with no check for
    // brackets. So "[]" gives an empty line and "hello" gives "ell"; a line of one character, too
    // short for both cuts, must also give an empty line.
    QTest::addRow("two characters") << QStringLiteral("[]") << QString() << QStringList{QStringLiteral("output:")} + up;
    QTest::addRow("one character") << QStringLiteral("x") << QString() << QStringList{QStringLiteral("output:")} + up;
    QTest::addRow("unframed") << QStringLiteral("hello") << QString() << QStringList{QStringLiteral("output:ell")} + up;
    // Blanks and tabs at the ends go before the frame is cut. In the other order the cut would
    // take a blank from each side and leave the brackets in the text.
    QTest::addRow("blanks around") << QStringLiteral("   [padded line]\t ") << QString()
                                   << QStringList{QStringLiteral("output:padded line")} + up;
    // The marker counts anywhere in a line, not just at its start. This session therefore reports
    // clientStarted twice: once for the note and once for the real line.
    QTest::addRow("marker inside a line")
        << QStringLiteral("[note: x2go-INFO-3> seen]") << QString()
        << QStringList{QStringLiteral("output:note: x2go-INFO-3> seen"), QStringLiteral("clientStarted")} + up;
    // The prompt marker wins over the start marker: the line is answered and swallowed, giving
    // neither an output nor a clientStarted event. The first thing seen after it is "password
    // accepted".
    QTest::addRow("both markers: a prompt only")
        << QStringLiteral("[after]") << QStringLiteral("[x2go-INFO-11> x2go-INFO-3> both]")
        << QStringList{QStringLiteral("output:password accepted"), QStringLiteral("output:after")} + up;
    QTest::addRow("several lines")
        << QStringLiteral("[one]\n[]\n[three]") << QString()
        << QStringList{QStringLiteral("output:one"), QStringLiteral("output:"), QStringLiteral("output:three")} + up;
}

void TestX2GoClientProcess::markersAndFraming()
{
    QFETCH(QString, extraLines);
    QFETCH(QString, promptLine);
    QFETCH(QStringList, expected);

    // The text goes through iniQuoted() because it may hold line ends and blanks at its edges,
    // which a bare INI value would not keep.
    QMap<QString, QVariant> keys{{QStringLiteral("standinExtraLines"), iniQuoted(extraLines)}};
    if (!promptLine.isEmpty()) {
        keys.insert(QStringLiteral("standinPromptLine"), iniQuoted(promptLine));
        // The hash is set together with the prompt line. In the other rows the client still holds
        // the password "pw", but nothing asks for it.
        keys.insert(QStringLiteral("standinPasswordSha256"), passwordHash(QStringLiteral("pw")));
    }
    Client client(QStringLiteral("framing"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab"), keys),
        QStringLiteral("pw"));
    client.process->start();
    // Waits for the number of signals, not for the first one. In the row with the marker inside a
    // line two are expected, and stopping at the first would compare an unfinished list.
    QTRY_VERIFY_WITH_TIMEOUT(client.events.count(QStringLiteral("clientStarted")) == expected.count(QStringLiteral("clientStarted")), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(client.events.last() == QStringLiteral("clientStarted"), waitMs);

    // What comes before, such as the start signal and the argument lines, is not the subject here.
    // The comparison starts right after the line that reports the session as found.
    int found = -1;
    for (int i = 0; i < client.events.size(); ++i) {
        if (client.events.at(i).startsWith(QStringLiteral("output:session \"Lab\" found")))
            found = i;
    }
    QVERIFY(found >= 0);
    QCOMPARE(client.events.mid(found + 1), expected);

    QString log;
    // Rebuilds the log from the signals, one line end after each line. The two must match exactly,
    // so a prompt that is kept from the page must not show up in outputLog() either.
    for (const QString &line : client.outputs())
        log += line + QLatin1Char('\n');
    QCOMPARE(client.process->outputLog(), log);
}

void TestX2GoClientProcess::killEndsTheWholeTree_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("breadth");
    QTest::addColumn<bool>("whileGrowing");
    // Breadth gives the children per process at each level, a single number being used for all
    // levels. Depth 3 with "2" makes 2 + 4 + 8 = 14, and "1,3,2" makes 1 + 3 + 6 = 10.
    QTest::addColumn<int>("descendants"); // 0: not known when the stop comes

    QTest::addRow("depth 3 after session up") << 3 << QStringLiteral("2") << false << 14;
    QTest::addRow("wide and shallow") << 1 << QStringLiteral("12") << false << 12;
    QTest::addRow("uneven levels") << 3 << QStringLiteral("1,3,2") << false << 10;
    QTest::addRow("stopped while the tree grows") << 3 << QStringLiteral("3") << true << 0;
}

void TestX2GoClientProcess::killEndsTheWholeTree()
{
    QFETCH(int, depth);
    QFETCH(QString, breadth);
    QFETCH(bool, whileGrowing);
    QFETCH(int, descendants);
    if (!canInspectProcesses())
        QSKIP("process command lines cannot be read here");

    // Marks the processes of this one run, so that leftovers of another test or a second run on
    // the same machine are not counted.
    const QString tag = uniqueTag();
    // The descendants would live for 120 seconds, far longer than the 20 second wait. When they
    // are gone, they were ended and did not simply run out.
    const QString config = sessionConfig(QStringLiteral("Lab"),
        {{QStringLiteral("standinTreeDepth"), depth}, {QStringLiteral("standinTreeBreadth"), iniQuoted(breadth)},
            {QStringLiteral("standinTreeTag"), tag}, {QStringLiteral("standinTreeLifetimeMs"), 120000}});
    Client client(QStringLiteral("tree"), QStringLiteral("Lab"), config);
    HbX2GoClientProcess *process = client.process.get();
    if (whileGrowing) {
        // As a page handler would: stop from the output handler as soon as the first
        // descendant is there, while the others are still being started.
        QObject::connect(process, &HbX2GoClientProcess::output, process, [process](const QString &line) {
            if (line.startsWith(QStringLiteral("descendant ")))
                process->kill();
        });
        process->start();
        QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("processFinished")), waitMs);
    } else {
        process->start();
        QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("clientStarted")), waitMs);
        const QList<qint64> tree = reportedDescendants(process->outputLog());
        // The reported ids are compared with the number the row expects and then with the tagged
        // processes actually found. Without this, an empty tree would pass the checks after the
        // stop.
        QCOMPARE(tree.size(), descendants);
        for (qint64 pid : tree)
            QVERIFY(isRunning(pid));
        QCOMPARE(runningTagged(tag).size(), descendants);
        process->kill();
        // Checked without a wait: the signal must have been sent before kill() returned.
        QVERIFY(client.events.contains(QStringLiteral("processFinished")));
    }

    QVERIFY(!isRunning(process->processId()));
    // Searches by tag and not by the reported ids, because a stop during growth can hit
    // descendants that were started but not yet announced in the output.
    QCOMPARE(runningTagged(tag), QList<qint64>());
    // Orphans handed to the client were collected, not left as zombies.
    QCOMPARE(uncollectedChildren(reportedDescendants(process->outputLog())), QList<qint64>());
    // A stop is reported as an error followed by the finish, and nothing may come after these two.
    // Taking the last two entries leaves the earlier output out of the comparison.
    const QStringList tail = client.events.mid(client.events.size() - 2);
    QCOMPARE(tail, (QStringList{QStringLiteral("error:Error starting client:1"), QStringLiteral("processFinished")}));
    QVERIFY(!QFileInfo::exists(process->keyFilePath()));
    QVERIFY(!process->isRunning());
}

void TestX2GoClientProcess::secondStartChangesNothing()
{
    Client client(QStringLiteral("second-start"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")));
    HbX2GoClientProcess *process = client.process.get();
    process->start();
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("clientStarted")), waitMs);

    // Snapshot of all that a start could alter: the process id, the configuration, the output log
    // and the events.
    const qint64 pid = process->processId();
    const QString config = readText(process->configFilePath());
    const QString output = process->outputLog();
    const QStringList events = client.events;
    QSettings *settings = sessionSettings();
    // Changes what a start would read, so that a configuration written anew would not go
    // unnoticed.
    settings->setValue(QStringLiteral("keyboardLayout"),
        QVariantMap{{QStringLiteral("locale"), QStringLiteral("de")}, {QStringLiteral("layout"), QStringLiteral("pc105/de")}});
    settings->setValue(QStringLiteral("fontSize"), 30);
    // With the key file gone, a second start that got as far as writing its files would put it
    // back, and the check below would see it.
    QFile::remove(process->keyFilePath());

    process->start();

    QCOMPARE(process->processId(), pid);
    QCOMPARE(readText(process->configFilePath()), config);
    QVERIFY(!QFileInfo::exists(process->keyFilePath()));
    QCOMPARE(process->outputLog(), output);
    QCOMPARE(client.events, events);
    QVERIFY(isRunning(pid));
}

void TestX2GoClientProcess::restartAfterEndWritesFilesAgain()
{
    const QString config = sessionConfig(QStringLiteral("Lab"), {{QStringLiteral("standinExitCode"), 0}});
    Client client(QStringLiteral("restart"), QStringLiteral("Lab"), config);
    HbX2GoClientProcess *process = client.process.get();
    process->start();
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("processFinished")), waitMs);
    QVERIFY(!QFileInfo::exists(process->keyFilePath()));
    QVERIFY(process->outputLog().contains(upLine));

    bool keyPresentAtStart = false;
    // A value the log cannot have, so that a slot that did not run is told apart from a log that
    // was empty as it should be.
    QString logAtStart = QStringLiteral("not started");
    // The key has to be looked at while the process starts, because it is removed again at the end
    // and both runs are over by the time the checks below are made.
    QObject::connect(process, &HbX2GoClientProcess::processStarted, process, [&] {
        keyPresentAtStart = ownerOnly(process->keyFilePath());
        logAtStart = process->outputLog();
    });
    // Removed so that finding it later proves that the second start wrote it.
    QFile::remove(process->configFilePath());
    // Without this the wait below would be satisfied at once by the processFinished of the first
    // run.
    client.events.clear();
    process->start();
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("processFinished")), waitMs);
    QVERIFY(keyPresentAtStart);
    QCOMPARE(logAtStart, QString());
    // A log that was carried over from the first run would hold this line twice.
    QCOMPARE(process->outputLog().count(QStringLiteral("argument 1: --hide\n")), 1);
    QVERIFY(client.events.contains(QStringLiteral("clientStarted")));
    QVERIFY(QFileInfo::exists(process->configFilePath()));
    QVERIFY(!QFileInfo::exists(process->keyFilePath()));
    QVERIFY(client.sessionLog().contains(QStringLiteral("Client_client-1:process finished with code: 0\n")));
}

void TestX2GoClientProcess::treeEndsWithAChildThatEndsByItself()
{
    if (!canInspectProcesses())
        QSKIP("process command lines cannot be read here");
    // Orphans are handed to the test, so the ended ones are collected here.
    SubreaperScope adopter;
    const QString tag = uniqueTag();
    const QString config = sessionConfig(QStringLiteral("Lab"),
        {{QStringLiteral("standinTreeDepth"), 1}, {QStringLiteral("standinTreeBreadth"), 2},
            {QStringLiteral("standinTreeTag"), tag}, {QStringLiteral("standinTreeLifetimeMs"), 60000},
            {QStringLiteral("standinExitCode"), 5}, {QStringLiteral("standinLeaveTree"), true}});
    Client client(QStringLiteral("ended"), QStringLiteral("Lab"), config);
    client.process->start();
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("processFinished")), waitMs);
    // A nonzero exit code alone is not an error for the client. Joining the list searches all
    // events at once, so an output line that contains "error:" would fail here too.
    QVERIFY(!client.events.join(QLatin1Char('|')).contains(QStringLiteral("error:")));
    QVERIFY(client.sessionLog().contains(QStringLiteral("process finished with code: 5\n")));
    const QList<qint64> orphans = reportedDescendants(client.process->outputLog());
    QCOMPARE(orphans.size(), 2);
    // What the child left behind ends with it.
    QTRY_COMPARE_WITH_TIMEOUT(runningTagged(tag), QList<qint64>(), waitMs);

    // kill() on a client that has already ended must send nothing: no second processFinished and
    // no error.
    const QStringList events = client.events;
    client.process->kill();
    QCOMPARE(client.events, events);
    // It ended by itself: nothing was stopped.
    QVERIFY(!client.sessionLog().contains(QStringLiteral("session stopped")));

    // The tagged search came back empty, so this is mainly about collecting the two ended
    // children.
    endAndCollect(orphans);
}

void TestX2GoClientProcess::stopFromTheCrashHandler()
{
    if (!canInspectProcesses())
        QSKIP("process command lines cannot be read here");
    // The crashed child's descendants end with it; they are handed to the test, so that
    // they are collected here.
    SubreaperScope adopter;
    const QString tag = uniqueTag();
    const QString config = sessionConfig(QStringLiteral("Lab"),
        {{QStringLiteral("standinTreeDepth"), 1}, {QStringLiteral("standinTreeBreadth"), 2},
            {QStringLiteral("standinTreeTag"), tag}, {QStringLiteral("standinTreeLifetimeMs"), 60000}});
    Client client(QStringLiteral("crash"), QStringLiteral("Lab"), config);
    HbX2GoClientProcess *process = client.process.get();
    // As a page would: stop the client as soon as it reports an error.
    bool stopReturned = false;
    // The recorder was connected first, so the error is in the list before this slot stops the
    // client. The flag shows that kill() came back although it was called in the middle of the
    // client's own end handling.
    QObject::connect(process, &HbX2GoClientProcess::error, process, [process, &stopReturned] {
        process->kill();
        stopReturned = true;
    });
    process->start();
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("clientStarted")), waitMs);
    // Read before the crash, while the descendants are known to have been reported, because their
    // ids are needed for collecting them at the end.
    const QList<qint64> descendants = reportedDescendants(process->outputLog());
    QCOMPARE(descendants.size(), 2);

    // Guards the next line: on Unix, signalling id 0 reaches the caller's whole process group, and
    // id 1 is init.
    QVERIFY(process->processId() > 1);
    QVERIFY(platform::terminateProcess(static_cast<platform::ProcessId>(process->processId())));
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("processFinished")), waitMs);
    QVERIFY(stopReturned);
    const QStringList tail = client.events.mid(client.events.size() - 2);
    // The nested kill() must not add a second finish or put anything between the error and the
    // finish.
    QCOMPARE(tail, (QStringList{QStringLiteral("error:Error starting client:1"), QStringLiteral("processFinished")}));
    QVERIFY(!process->isRunning());
    QVERIFY(!QFileInfo::exists(process->keyFilePath()));
    QTRY_COMPARE_WITH_TIMEOUT(runningTagged(tag), QList<qint64>(), waitMs);

    endAndCollect(descendants);
}

void TestX2GoClientProcess::treeNeverTakesThisProgramOrItsAncestors_data()
{
    QTest::addColumn<qint64>("root");
    platform::ProcessId parent = 0;
    // Looks up the parent in the process list. If this program were not found there, parent would
    // stay 0 and the last row would repeat the first.
    for (const platform::ProcessEntry &entry : platform::processSnapshot()) {
        if (entry.pid == platform::currentProcessId())
            parent = entry.parentPid;
    }
    // Id 0 is what a process library reports for a child that has ended: its "tree" would be
    // every process of the machine.
    QTest::addRow("no process") << qint64(0);
    QTest::addRow("init") << qint64(1);
    QTest::addRow("this program") << qint64(platform::currentProcessId());
    QTest::addRow("its parent") << qint64(parent);
}

void TestX2GoClientProcess::treeNeverTakesThisProgramOrItsAncestors()
{
    QFETCH(qint64, root);
    // For these roots hold() has to refuse altogether. An empty tree that still kept its root
    // would leave a caller free to end the root itself.
    const ProcessTree tree = ProcessTree::hold(static_cast<platform::ProcessId>(root));
    QCOMPARE(tree.root(), platform::ProcessId(0));
    QVERIFY(tree.descendants().empty());
    QVERIFY(!tree.isHeld());
    QVERIFY(isRunning(platform::currentProcessId()));
}

void TestX2GoClientProcess::longLinesAreCut_data()
{
    QTest::addColumn<int>("length"); // characters between the frame, line end excluded
    QTest::addColumn<bool>("cut");
    // A line of 64 KiB with its line end is whole; one character more is cut.
    QTest::addRow("just fits") << 65536 - 3 << false;
    // 65534 characters, two brackets and the line end make 65537, one more than 64 KiB (65536).
    // The row before has 65533 characters and comes to exactly 65536.
    QTest::addRow("one byte over") << 65536 - 2 << true;
    QTest::addRow("200 kB") << 200000 << true;
}

void TestX2GoClientProcess::longLinesAreCut()
{
    QFETCH(int, length);
    QFETCH(bool, cut);
    const QString body(length, QLatin1Char('x'));
    // The short line behind the long one is a landmark. It shows that reading goes on at the next
    // line, and the long line is found as the entry right before it.
    const QString extra = QLatin1Char('[') + body + QStringLiteral("]\n[after]");
    Client client(QStringLiteral("long"), QStringLiteral("Lab"),
        sessionConfig(QStringLiteral("Lab"), {{QStringLiteral("standinExtraLines"), iniQuoted(extra)}}));
    client.process->start();
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("clientStarted")), waitMs);

    const QStringList outputs = client.outputs();
    const int at = outputs.indexOf(QStringLiteral("after"));
    QVERIFY(at > 0);
    // If the part that was cut off came out as a line of its own, it would stand here and fail the
    // checks below.
    const QString line = outputs.at(at - 1);
    if (cut) {
        QVERIFY2(line.endsWith(QStringLiteral(" [line too long, cut]")), qPrintable(line.right(40)));
        // The note at the end has 21 characters, so 30 leaves it room on top of the 64 KiB.
        QVERIFY(line.size() <= 65536 + 30);
        QVERIFY(line.startsWith(QString(1000, QLatin1Char('x'))));
    } else {
        QCOMPARE(line, body);
    }
    // The session log has the line as the page got it, on one line.
    for (const QString &logLine : client.sessionLog().split(QLatin1Char('\n')))
        QVERIFY(logLine.size() < 65536 + 200);
}

void TestX2GoClientProcess::outputLogKeepsTheNewestPart()
{
    QString extra;
    const int lines = 2000;
    // Each line has four digits, a blank and 1000 letters, which makes 1005 characters inside the
    // frame and 1006 with a line end. 2000 of them come to about 2 million characters, well above
    // what the log may keep.
    for (int i = 0; i < lines; ++i)
        extra += QStringLiteral("[%1 ").arg(i, 4, 10, QLatin1Char('0')) + QString(1000, QLatin1Char('y')) + QStringLiteral("]\n");
    // Line ends stand between the lines, with none after the last, as in the other tests that use
    // this key.
    extra.chop(1);
    Client client(QStringLiteral("flood"), QStringLiteral("Lab"),
        sessionConfig(QStringLiteral("Lab"), {{QStringLiteral("standinExtraLines"), iniQuoted(extra)}}));
    client.process->start();
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("clientStarted")), waitMs);

    // Every line reached the page; the log keeps the newest part, from a line start on.
    QVERIFY(client.outputs().size() > lines);
    const QString log = client.process->outputLog();
    // The log may grow a quarter beyond 256 KiB, to 327680 characters, before it has to be cut
    // back, so it need not be trimmed at each new line. The 100 leave room for the notice about
    // dropped output. The next check makes sure that a cut does not take it below 256 KiB.
    QVERIFY2(log.size() <= 256 * 1024 * 5 / 4 + 100, qPrintable(QString::number(log.size())));
    QVERIFY(log.size() >= 256 * 1024);
    QVERIFY(log.startsWith(QStringLiteral("[older output dropped]\n")));
    // Section 0 is the notice, so section 1 is the oldest line still kept. Its full length of 1005
    // and the blank after four digits show that the cut fell between two lines.
    const QString firstKept = log.section(QLatin1Char('\n'), 1, 1);
    QVERIFY2(firstKept.size() == 1005 && firstKept.at(4) == QLatin1Char(' '), qPrintable(firstKept.left(20)));
    QVERIFY(log.endsWith(QStringLiteral("1999 ") + QString(1000, QLatin1Char('y')) + QLatin1Char('\n') + upLine + QLatin1Char('\n')));
    QVERIFY(!log.contains(QStringLiteral("0000 y")));
}

namespace {

// Bytes the process has written so far, from the kernel's accounting; -1 when unknown.
qint64 bytesWrittenBy(qint64 pid)
{
    // The wchar entry counts bytes handed to write calls, pipes included. That makes it usable for
    // output that has not been read yet.
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    // -1 lies below any amount the caller waits for, so an unreadable file makes it keep trying
    // until its time is up.
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

void TestX2GoClientProcess::floodYieldsToTheEventLoop()
{
    if (!QFileInfo::exists(QStringLiteral("/proc/self/io")))
        QSKIP("needs the kernel's per-process I/O accounting");
    // 3000 short lines, all waiting at once when the program gets to read them.
    const int lines = 3000;
    QString extra;
    // Each line is 8 bytes with its frame and line end, as in "[l0042]", which gives the 3000 * 8
    // = 24000 bytes waited for below.
    for (int i = 0; i < lines; ++i)
        extra += QStringLiteral("[l%1]\n").arg(i, 4, 10, QLatin1Char('0'));
    extra.chop(1);
    Client client(QStringLiteral("burst"), QStringLiteral("Lab"),
        sessionConfig(QStringLiteral("Lab"), {{QStringLiteral("standinExtraLines"), iniQuoted(extra)}}));
    HbX2GoClientProcess *process = client.process.get();
    bool found = true;
    // Holds up the event loop on purpose, so that nothing is read while the child writes. The
    // burst has to fit into the pipe for that: 24000 bytes are within the 64 KiB a Linux pipe
    // usually holds, while a much larger burst would block the child.
    QObject::connect(process, &HbX2GoClientProcess::processStarted, process, [process, &found] {
        QElapsedTimer clock;
        clock.start();
        // The process library may have taken part of it into its own buffer already, so what
        // counts is that the child wrote it all before the program reads a line of it.
        qint64 written = 0;
        // Sleeps instead of running an event loop, which would read the output and spoil the
        // pile-up. The clock ends the wait if the child never writes that much, and found then
        // turns false.
        while ((written = bytesWrittenBy(process->processId())) < lines * 8 && clock.elapsed() < waitMs)
            QThread::msleep(5);
        found = written >= lines * 8;
    });
    // Runs at every turn of the event loop: counts the lines that came within one turn.
    int seen = 0;
    int mostInOneTurn = 0;
    // Declared after the counters and the client, so it is destroyed before them and its slot
    // cannot run on variables that are gone.
    QTimer turn;
    turn.setInterval(0);
    // The difference to the previous count is what arrived since the last turn: going from 9 lines
    // to 1009 counts as 1000.
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const int now = int(client.outputs().size());
        mostInOneTurn = std::max(mostInOneTurn, now - seen);
        seen = now;
    });
    // Started before the process, so that the first lines are counted as well.
    turn.start();
    process->start();
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("clientStarted")), waitMs);
    QVERIFY2(found, "the child's output never piled up");
    QVERIFY(client.outputs().size() > lines);
    // More than 3000 lines with at most 1000 in a turn means at least four turns, so timers and
    // user input get their share during a flood.
    QVERIFY2(mostInOneTurn <= 1000, qPrintable(QString::number(mostInOneTurn)));
}

namespace {

QStringList receivedArguments(const Client &client)
{
    QStringList received;
    for (const QString &line : client.outputs()) {
        if (line.startsWith(QStringLiteral("argument ")))
            received << line.section(QStringLiteral(": "), 1);
    }
    return received;
}

} // namespace

void TestX2GoClientProcess::folderShareQuestion_data()
{
    QTest::addColumn<bool>("asks");
    QTest::addColumn<QString>("folder"); // the user's answer; empty shares nothing
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("later"); // answered after start() returned
    QTest::addColumn<QStringList>("extra");

    const QString folder = QStringLiteral("/home/u/lab-share");
    // Has a folder ready although the session asks for none. If the asker were called anyway, the
    // folder would turn up in the arguments.
    QTest::addRow("not asked") << false << folder << false << false << QStringList();
    // Closing the question refuses the share, not the session, which still has to start.
    QTest::addRow("closed") << true << QString() << false << true << QStringList();
    QTest::addRow("read only, later") << true << folder << false << true
                                      << QStringList{ QStringLiteral("--share-folder=") + folder };
    QTest::addRow("read and write, remembered")
        << true << folder << true << false
        << QStringList{ QStringLiteral("--share-folder=") + folder, QStringLiteral("--share-writable") };
}

void TestX2GoClientProcess::folderShareQuestion()
{
    QFETCH(bool, asks);
    QFETCH(QString, folder);
    QFETCH(bool, writable);
    QFETCH(bool, later);
    QFETCH(QStringList, extra);

    // Only the "export" key, added below for the rows that ask, makes this session raise the
    // question. Its folders must not reach the command line, where the user's answer counts.
    QMap<QString, QVariant> keys{ { QStringLiteral("host"), QStringLiteral("lab.example.org") } };
    if (asks)
        keys.insert(QStringLiteral("export"), QStringLiteral("/;/home"));
    Client client(QStringLiteral("share-question"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab"), keys));
    HbX2GoClientProcess *process = client.process.get();
    QList<FolderShare::Request> questions;
    // Keeps a copy of the callback, so that the test can answer after start() has returned.
    FolderShare::Answer pending;
    // In the direct case the answer comes before this function has returned, so the client must
    // cope with being answered before it holds the withdraw function. The empty function returned
    // here means there is nothing to withdraw.
    process->setFolderShareAsker([&](const FolderShare::Request &request, const FolderShare::Answer &answer) {
        questions << request;
        if (later)
            pending = answer;
        else
            answer({ folder, writable });
        return std::function<void()>();
    });
    process->start();
    if (later) {
        // start() has returned with the question open: the client is asking, but no process runs
        // yet.
        QCOMPARE(questions.size(), 1);
        QVERIFY(process->isAskingForConsent());
        QVERIFY(!process->isRunning());
        // No key lies on disk while the user decides, and a second start asks nothing more.
        QVERIFY(!QFileInfo::exists(process->keyFilePath()));
        process->start();
        QCOMPARE(questions.size(), 1);
        // This answer lets the start go on. The one after it names another folder, which would
        // show up in the argument comparison below if it were accepted.
        pending({ folder, writable });
        // A second answer to the same question is ignored.
        pending({ QStringLiteral("/elsewhere"), true });
    }
    QTRY_VERIFY_WITH_TIMEOUT(client.events.contains(QStringLiteral("clientStarted")), waitMs);
    QCOMPARE(questions.size(), asks ? 1 : 0);
    if (asks) {
        QCOMPARE(questions.first().name, QStringLiteral("Lab"));
        QCOMPARE(questions.first().server(), QStringLiteral("lab.example.org:22"));
    }
    const QStringList received = receivedArguments(client);
    // Nine is the number of arguments a session without a share gets. The share options follow
    // behind them, so the rest from index 9 on must equal the expected additions, with nothing
    // else in between.
    QCOMPARE(received.size(), 9 + extra.size());
    QCOMPARE(received.mid(9), extra);
    QVERIFY(!process->isAskingForConsent());
}

void TestX2GoClientProcess::stopWhileAskingStartsNothing()
{
    // Here useexports=true alone is enough to raise the question, with no folder named.
    Client client(QStringLiteral("share-stopped"), QStringLiteral("Lab"),
        sessionConfig(QStringLiteral("Lab"), { { QStringLiteral("useexports"), QStringLiteral("true") } }));
    HbX2GoClientProcess *process = client.process.get();
    FolderShare::Answer pending;
    int withdrawn = 0;
    process->setFolderShareAsker([&](const FolderShare::Request &, const FolderShare::Answer &answer) {
        pending = answer;
        // The client calls this function when it drops a question that is still open. Counting the
        // calls shows that it happens once for each question.
        return std::function<void()>([&withdrawn] { ++withdrawn; });
    });
    process->start();
    QVERIFY(process->isAskingForConsent());
    process->kill();
    QCOMPARE(withdrawn, 1);
    QVERIFY(!process->isAskingForConsent());
    // An answer that arrives after the stop belongs to a question that no longer exists and must
    // not start anything.
    pending({ QStringLiteral("/home/u/lab-share"), true });
    QVERIFY(!process->isRunning());
    // No process had been started, so the stop sends no signal at all, not even processFinished.
    QVERIFY(client.events.isEmpty());
    QVERIFY(!QFileInfo::exists(process->keyFilePath()));
    // Started again, it asks again.
    process->start();
    QVERIFY(process->isAskingForConsent());
    // Destroying the client while it asks must withdraw the question as kill() does, which brings
    // the count to 2. The Client destructor then finds a null pointer and skips its own kill().
    client.process.reset();
    QCOMPARE(withdrawn, 2);
}

// Takes the place of a hand-written main(). The moc output is included after it because the class
// with Q_OBJECT is declared in a source file and not in a header.
HB_TEST_CORE_MAIN(TestX2GoClientProcess)
#include "tst_x2goclientprocess.moc"
