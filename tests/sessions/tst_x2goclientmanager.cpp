#include "core/Paths.h"
#include "sessions/HbX2GoClientManager.h"
#include "sessions/HbX2GoClientProcess.h"
#include "sessions/SessionDirectories.h"
#include "sessions/SessionFiles.h"
#include "support/CoreTestMain.h"
#include "support/FileContents.h"
#include "support/MessageRecorder.h"
#include "support/SessionTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace SessionTestSupport;

namespace {

// Upper limit for waits on a child process. The QTRY macros return as soon as their condition
// holds, so a generous value costs time only when a test fails.
constexpr int waitMs = 20000;
const QString key = QStringLiteral("-----BEGIN KEY-----\nnot a real key\n-----END KEY-----\n");

// Every signal of a manager as one ordered list of "signal:id[:message]".
struct Recorder {
    QStringList events;

    // The lambdas capture this and the connections have no context object, so they last as long as
    // the manager. The manager must therefore emit nothing once the Recorder has gone out of
    // scope. Attach it after the setup calls whose signals should not appear in the list.
    explicit Recorder(HbX2GoClientManager *manager)
    {
        QObject::connect(manager, &HbX2GoClientManager::clientCreated, [this](const QString &id) { add(QStringLiteral("created"), id); });
        QObject::connect(manager, &HbX2GoClientManager::clientProcessStarted, [this](const QString &id) { add(QStringLiteral("processStarted"), id); });
        QObject::connect(manager, &HbX2GoClientManager::clientStarted, [this](const QString &id) { add(QStringLiteral("started"), id); });
        QObject::connect(manager, &HbX2GoClientManager::clientProcessFinished, [this](const QString &id) { add(QStringLiteral("processFinished"), id); });
        QObject::connect(manager, &HbX2GoClientManager::clientError, [this](const QString &id, const QString &m) { add(QStringLiteral("error"), id, m); });
        QObject::connect(manager, &HbX2GoClientManager::clientOutput, [this](const QString &id, const QString &m) { add(QStringLiteral("output"), id, m); });
    }

    // A null message leaves out the second colon, giving "created:a", while an empty but non-null
    // one gives "output:a:". Texts are not escaped: the message "Error starting client:1" for k
    // becomes "error:k:Error starting client:1". Entries are therefore compared whole or by prefix
    // and not split at colons.
    void add(const QString &name, const QString &id, const QString &message = QString())
    {
        events << name + QLatin1Char(':') + id + (message.isNull() ? QString() : QLatin1Char(':') + message);
    }

    // Used to drop "output:" entries, whose number depends on what the child happened to write,
    // before comparing an exact sequence. The prefix should include the colon so that it matches
    // the complete signal name. The recorded list itself is left as it is.
    QStringList without(const QString &prefix) const
    {
        QStringList kept;
        for (const QString &event : events) {
            if (!event.startsWith(prefix))
                kept << event;
        }
        return kept;
    }
};

} // namespace

// QtTest runs the private slots in the order of declaration and pairs each "_data" slot with the
// test of the same name, calling the test once for each row.
class TestX2GoClientManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void createClient();
    void duplicateCreateClientIsIgnored();
    void sessionDirectoriesAreUnique();
    void unusableSessionPathReportsError();
    void unknownIdentifiersAreIgnored();
    void stopBeforeStartKeepsTheClient();
    void startWhileRunningChangesNothing();
    void stopClientSignalOrder();
    void loggedOutputInAndAfterFinishHandler_data();
    void loggedOutputInAndAfterFinishHandler();
    void identifierCanBeReusedAfterFinish();
    void destructionEndsEverySessionSilently();
    void hostileIdentifiersStayOnTheirLine_data();
    void hostileIdentifiersStayOnTheirLine();
    void sessionNameWithNulIsRefused();
    void clientCountIsCapped();
    void oldSessionDirectoriesArePruned();
    void thousandDirectoriesInOneSecond();
    void settingsAndDesktopReachEverySession();
    void folderQuestionReachesEverySessionAndGoesWithTheStop();

private:
    // Empty outside the span from init to cleanup, and also after a test that resets it itself. A
    // second reset on an empty pointer does nothing.
    std::unique_ptr<HbX2GoClientManager> manager;
};

// Runs once before the tests. A failed check here makes QtTest skip them all, which gives one
// clear message in place of a timeout in each test that starts a client. mkpath also succeeds when
// the directory exists already.
void TestX2GoClientManager::initTestCase()
{
    QVERIFY2(QFileInfo(Paths::applicationDirPath() + QStringLiteral("/x2goclient")).isExecutable(),
        "the stand-in x2goclient must be built next to the tests");
    // The tree the application object would have created.
    QVERIFY(QDir().mkpath(Paths::x2goHomePath()));
    QVERIFY(QDir().mkpath(Paths::x2goSessionPath()));
}

// Called again for each data row, so rows of one test do not share clients.
void TestX2GoClientManager::init()
{
    manager = std::make_unique<HbX2GoClientManager>();
}

// Runs after a failed test too. Destroying the manager ends the children still running, so an
// early return from a check leaves no process behind for the next test.
void TestX2GoClientManager::cleanup()
{
    manager.reset();
}

void TestX2GoClientManager::createClient()
{
    Recorder recorder(manager.get());
    MessageRecorder capture;
    // Clearing first leaves only the messages logged from here on.
    capture.clear();
    // Ordered by UTF-16 code units: capitals before small letters, "ä" after both.
    for (const QString &id : {QStringLiteral("\u00e4"), QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a")})
        manager->createClient(id, QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QStringLiteral("pw"));

    // The code units are B = 0042, a = 0061, b = 0062 and ä = 00E4, so the list is sorted by plain
    // value and not by locale. The created signals below keep the order of the calls instead.
    QCOMPARE(manager->clients(), (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("\u00e4")}));
    // Reads the list through the meta-object system, where a wrong property name or type would
    // show up only at run time.
    QCOMPARE(manager->property("clients").toStringList(), manager->clients());
    QCOMPARE(recorder.events, (QStringList{QStringLiteral("created:\u00e4"), QStringLiteral("created:b"),
                                  QStringLiteral("created:B"), QStringLiteral("created:a")}));

    HbX2GoClientProcess *client = manager->client(QStringLiteral("a"));
    QVERIFY(client);
    QVERIFY(QFileInfo(client->sessionDirectory()).isDir());
    // The session log is opened when there is something to write: a client that never
    // starts holds no open file.
    QVERIFY(!QFileInfo::exists(client->sessionDirectory() + QStringLiteral("/session.log")));
    // The key is written no earlier than the start; stopClientSignalOrder finds its file once the
    // client has started.
    QVERIFY(!QFileInfo::exists(client->sessionDirectory() + QStringLiteral("/session.key")));
    QVERIFY(!client->isRunning());
    const QStringList log = capture.messages();
    // The quotes around path and identifier are those QDebug puts around a QString, so the
    // comparison needs them.
    QVERIFY(log.contains(QStringLiteral("created x2go session path \"") + client->sessionDirectory() + QStringLiteral("\"")));
    QVERIFY(log.contains(QStringLiteral("created client \"a\"")));
}

void TestX2GoClientManager::duplicateCreateClientIsIgnored()
{
    manager->createClient(QStringLiteral("c"), QStringLiteral("First"), sessionConfig(QStringLiteral("First")), key, QString());
    const QString directory = manager->client(QStringLiteral("c"))->sessionDirectory();
    // Attached after the first createClient, so the empty list below proves that the second call
    // emitted nothing, not even an error.
    Recorder recorder(manager.get());
    manager->createClient(QStringLiteral("c"), QStringLiteral("Second"), sessionConfig(QStringLiteral("Second")), key, QString());
    QCOMPARE(recorder.events, QStringList());
    QCOMPARE(manager->clients(), QStringList{QStringLiteral("c")});
    QCOMPARE(manager->client(QStringLiteral("c"))->sessionDirectory(), directory);

    // The first call's data stay in force.
    manager->startClient(QStringLiteral("c"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("started:c")), waitMs);
    QVERIFY(recorder.events.contains(QStringLiteral("output:c:argument 7: --session=First")));
}

// Six creations in a tight loop will mostly fall within the same second, so the time alone cannot
// keep their directory names apart.
void TestX2GoClientManager::sessionDirectoriesAreUnique()
{
    QStringList directories;
    for (int i = 0; i < 6; ++i) {
        const QString id = QStringLiteral("u%1").arg(i);
        manager->createClient(id, QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
        directories << manager->client(id)->sessionDirectory();
    }
    directories.removeDuplicates();
    QCOMPARE(directories.size(), 6);
    // Accepts a plain time such as 2030-05-06-07-08-09 and the same with a number,
    // 2030-05-06-07-08-09-3, which tells apart directories made in one second.
    const QRegularExpression name(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d(-\\d+)?$"));
    for (const QString &directory : directories) {
        QCOMPARE(QFileInfo(directory).absolutePath(), QDir(Paths::x2goSessionPath()).absolutePath());
        QVERIFY2(name.match(QFileInfo(directory).fileName()).hasMatch(), qPrintable(directory));
    }
}

void TestX2GoClientManager::unusableSessionPathReportsError()
{
    // A file where the sessions directory belongs: no directory can be made below it.
    const QString sessions = Paths::x2goSessionPath();
    const QString aside = sessions + QStringLiteral(".aside");
    // The real directory is moved aside, not deleted, so it can be put back with its contents for
    // the tests that follow.
    QVERIFY(QDir().rename(sessions, aside));
    QFile blocker(sessions);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Recorder recorder(manager.get());
    manager->createClient(QStringLiteral("e"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
    QCOMPARE(recorder.events.size(), 1);
    // The path is escaped because it may hold characters with a meaning in a regular expression,
    // such as a dot. The pattern ends right after the seconds, so the path reported must be the
    // one without a number.
    const QRegularExpression message(QStringLiteral("^error:e:unable to create x2go session path ")
        + QRegularExpression::escape(QDir(sessions).absolutePath()) + QStringLiteral("/\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d$"));
    QVERIFY2(message.match(recorder.events.first()).hasMatch(), qPrintable(recorder.events.first()));
    QCOMPARE(manager->clients(), QStringList());
    QVERIFY(!manager->client(QStringLiteral("e")));

    QVERIFY(QFile::remove(sessions));
    QVERIFY(QDir().rename(aside, sessions));
    // The failed attempt must not reserve the identifier: once the directory is back, the same "e"
    // can be created with the same manager.
    manager->createClient(QStringLiteral("e"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
    QCOMPARE(recorder.events.last(), QStringLiteral("created:e"));
}

// For an identifier the manager does not know, start and stop must leave no trace at all: no
// signal, no list entry and no log message. loggedOutput answers with an empty string.
void TestX2GoClientManager::unknownIdentifiersAreIgnored()
{
    Recorder recorder(manager.get());
    MessageRecorder capture;
    capture.clear();
    manager->startClient(QStringLiteral("nobody"));
    manager->stopClient(QStringLiteral("nobody"));
    QCOMPARE(manager->loggedOutput(QStringLiteral("nobody")), QString());
    QCOMPARE(manager->clients(), QStringList());
    QCOMPARE(recorder.events, QStringList());
    QCOMPARE(capture.messages(), QStringList());
}

// A stop for a client that was created but not started is logged and changes nothing else. The
// client stays listed, unlike one that is stopped while running, which leaves the list.
void TestX2GoClientManager::stopBeforeStartKeepsTheClient()
{
    manager->createClient(QStringLiteral("s"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
    Recorder recorder(manager.get());
    MessageRecorder capture;
    capture.clear();
    manager->stopClient(QStringLiteral("s"));
    QCOMPARE(recorder.events, QStringList());
    QCOMPARE(manager->clients(), QStringList{QStringLiteral("s")});
    QCOMPARE(capture.messages(), QStringList{QStringLiteral("stopping client \"s\"")});
}

void TestX2GoClientManager::startWhileRunningChangesNothing()
{
    manager->createClient(QStringLiteral("r"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
    Recorder recorder(manager.get());
    manager->startClient(QStringLiteral("r"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("started:r")), waitMs);
    // The process identifier is the proof that the second start did not replace the child: a
    // restart could give the same signals but not the same running process.
    const qint64 pid = manager->client(QStringLiteral("r"))->processId();
    const QStringList events = recorder.events;

    MessageRecorder capture;
    capture.clear();
    manager->startClient(QStringLiteral("r"));
    // Exact comparison works because the test does not return to the event loop between the copy
    // and this line, so output the child writes meanwhile cannot add entries. Putting a wait in
    // between would make the result depend on timing.
    QCOMPARE(recorder.events, events);
    QCOMPARE(manager->client(QStringLiteral("r"))->processId(), pid);
    QCOMPARE(capture.messages(), QStringList{QStringLiteral("starting client \"r\"")});
}

void TestX2GoClientManager::stopClientSignalOrder()
{
    manager->createClient(QStringLiteral("k"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
    Recorder recorder(manager.get());
    manager->startClient(QStringLiteral("k"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("started:k")), waitMs);
    const QString keyFile = manager->client(QStringLiteral("k"))->keyFilePath();
    QVERIFY(QFileInfo::exists(keyFile));
    // Drops the events of the start, so the list below holds only what the stop caused.
    recorder.events.clear();

    manager->stopClient(QStringLiteral("k"));
    // Both signals came before stopClient returned.
    QCOMPARE(recorder.without(QStringLiteral("output:")),
        (QStringList{QStringLiteral("error:k:Error starting client:1"), QStringLiteral("processFinished:k")}));
    QCOMPARE(manager->clients(), QStringList());
    QVERIFY(!QFileInfo::exists(keyFile));
}

void TestX2GoClientManager::loggedOutputInAndAfterFinishHandler_data()
{
    QTest::addColumn<bool>("stop");
    QTest::addRow("stopped") << true;
    QTest::addRow("ended by itself") << false;
}

// The output must still be readable inside a clientProcessFinished handler, and the identifier
// still listed. Once the handlers have run, the client is dropped and loggedOutput answers as it
// does for an unknown identifier.
void TestX2GoClientManager::loggedOutputInAndAfterFinishHandler()
{
    QFETCH(bool, stop);

    QMap<QString, QVariant> keys;
    if (!stop)
        keys.insert(QStringLiteral("standinExitCode"), 4);
    manager->createClient(QStringLiteral("o"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab"), keys), key, QString());
    QString inHandler;
    QStringList listedInHandler;
    connect(manager.get(), &HbX2GoClientManager::clientProcessFinished, this, [&](const QString &id) {
        inHandler = manager->loggedOutput(id);
        listedInHandler = manager->clients();
    });
    QSignalSpy started(manager.get(), &HbX2GoClientManager::clientStarted);
    QSignalSpy finished(manager.get(), &HbX2GoClientManager::clientProcessFinished);
    manager->startClient(QStringLiteral("o"));
    QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1, waitMs);
    // A copy of the output so far. The text seen in the handler has to begin with it, which shows
    // that the log is only added to and not cut or restarted on the way to the end.
    const QString before = manager->loggedOutput(QStringLiteral("o"));
    if (stop)
        manager->stopClient(QStringLiteral("o"));
    // After a stop the signal has already arrived and this passes at once. The wait matters for
    // the row in which the child ends by itself.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, waitMs);

    QVERIFY(inHandler.startsWith(before));
    QVERIFY(inHandler.contains(QStringLiteral("argument 1: --hide\n")));
    QVERIFY(inHandler.contains(QStringLiteral("x2go-INFO-3> session started\n")));
    if (!stop)
        QVERIFY(inHandler.endsWith(QStringLiteral("ending with code 4\n")));
    QCOMPARE(listedInHandler, QStringList{QStringLiteral("o")});
    QCOMPARE(manager->loggedOutput(QStringLiteral("o")), QString());
    QCOMPARE(manager->clients(), QStringList());
}

void TestX2GoClientManager::identifierCanBeReusedAfterFinish()
{
    manager->createClient(QStringLiteral("i"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
    // A QPointer turns null when its object is destroyed, so it can follow the client past its
    // removal from the manager without ever dangling.
    QPointer<HbX2GoClientProcess> first = manager->client(QStringLiteral("i"));
    const QString firstDirectory = first->sessionDirectory();
    QSignalSpy started(manager.get(), &HbX2GoClientManager::clientStarted);
    manager->startClient(QStringLiteral("i"));
    QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1, waitMs);
    manager->stopClient(QStringLiteral("i"));
    // Released later, not inside its own notification.
    QVERIFY(first);
    // The deletion needs a turn of the event loop, which QTRY_VERIFY provides. Deleting the client
    // at once would destroy an object that is still emitting its own signal.
    QTRY_VERIFY(!first);

    manager->createClient(QStringLiteral("i"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
    QVERIFY(manager->client(QStringLiteral("i")));
    QVERIFY(manager->client(QStringLiteral("i"))->sessionDirectory() != firstDirectory);
    // The first client's files stay.
    QVERIFY(QFileInfo::exists(firstDirectory + QStringLiteral("/session.conf")));
    QVERIFY(QFileInfo::exists(firstDirectory + QStringLiteral("/session.log")));
}

// Destroying the manager must end the children and all their descendants and delete the key files
// before the destructor returns, without emitting a signal. A client that was never started is
// included, so that teardown is covered for both states.
void TestX2GoClientManager::destructionEndsEverySessionSilently()
{
    if (!canInspectProcesses())
        QSKIP("process command lines cannot be read here");
    const QStringList ids{QStringLiteral("x1"), QStringLiteral("x2"), QStringLiteral("x3")};
    QStringList tags;
    QStringList keyFiles;
    QSignalSpy started(manager.get(), &HbX2GoClientManager::clientStarted);
    for (const QString &id : ids) {
        // A tag of its own for each session lets the process search count exactly that session's
        // tree and ignore leftovers of other tests.
        tags << uniqueTag();
        manager->createClient(id, QStringLiteral("Lab"),
            sessionConfig(QStringLiteral("Lab"),
                {{QStringLiteral("standinTreeDepth"), 2}, {QStringLiteral("standinTreeBreadth"), 2},
                    {QStringLiteral("standinTreeTag"), tags.last()}, {QStringLiteral("standinTreeLifetimeMs"), 120000}}),
            key, QString());
        keyFiles << manager->client(id)->keyFilePath();
    }
    manager->createClient(QStringLiteral("idle"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
    for (const QString &id : ids)
        manager->startClient(id);
    QTRY_VERIFY_WITH_TIMEOUT(started.count() == ids.size(), waitMs);
    // Collected before the reset, as the client objects are gone afterwards.
    QList<qint64> children;
    for (const QString &id : ids)
        children << manager->client(id)->processId();
    for (const QString &tag : tags)
        QCOMPARE(runningTagged(tag).size(), 6);

    int heard = 0;
    // Connected only now, so the signals of creating and starting are not counted. The list in
    // braces needs elements of one type, which these four signals share; clientError and
    // clientOutput carry a second argument and are connected separately.
    for (auto signal : {&HbX2GoClientManager::clientProcessFinished, &HbX2GoClientManager::clientCreated,
             &HbX2GoClientManager::clientProcessStarted, &HbX2GoClientManager::clientStarted})
        connect(manager.get(), signal, this, [&heard] { ++heard; });
    connect(manager.get(), &HbX2GoClientManager::clientError, this, [&heard] { ++heard; });
    connect(manager.get(), &HbX2GoClientManager::clientOutput, this, [&heard] { ++heard; });

    manager.reset();

    QCOMPARE(heard, 0);
    for (qint64 pid : children)
        QVERIFY(!isRunning(pid));
    for (const QString &tag : tags)
        QCOMPARE(runningTagged(tag), QList<qint64>());
    for (const QString &keyFile : keyFiles)
        QVERIFY(!QFileInfo::exists(keyFile));
}

// Each row puts something into the identifier that could break a log apart: a line break followed
// by text shaped like a real log line, or a length that would swamp the file.
void TestX2GoClientManager::hostileIdentifiersStayOnTheirLine_data()
{
    QTest::addColumn<QString>("clientId");
    const QString forged = QStringLiteral("[00:00:00] [DEBUG]: forged");
    QTest::addRow("line feed") << QStringLiteral("lab\n") + forged;
    QTest::addRow("carriage return") << QStringLiteral("lab\r") + forged;
    QTest::addRow("line separator") << QStringLiteral("lab") + QChar(0x2028) + forged;
    QTest::addRow("one million characters") << QString(1000000, QLatin1Char('x'));
}

void TestX2GoClientManager::hostileIdentifiersStayOnTheirLine()
{
    QFETCH(QString, clientId);
    Recorder recorder(manager.get());
    MessageRecorder messages;
    manager->createClient(clientId, QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
    manager->startClient(clientId);
    // The signal must carry the identifier exactly as it was given. Only what goes into the logs
    // is changed, so callers can still match their own identifier.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("started:") + clientId), waitMs);
    // Taken before the stop, since client() no longer finds the identifier after it.
    const QString sessionLog = manager->client(clientId)->sessionDirectory() + QStringLiteral("/session.log");
    manager->stopClient(clientId);

    // The session log: every line is one of its own. (The client log is written by the same
    // logger class; what the manager hands it is shortened.)
    const QRegularExpression stamped(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    const QStringList lines = readText(sessionLog).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Without this check an empty log would pass, as the loop below would have nothing to look at.
    QVERIFY(lines.size() > 2);
    for (const QString &line : lines) {
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line.left(200)));
        // The stamp check alone is not enough. If "lab\n[00:00:00] [DEBUG]: forged" were written
        // as it is, the part after the line feed would become a line of its own and match the
        // stamp pattern.
        QVERIFY2(!line.startsWith(QLatin1String("[00:00:00] [DEBUG]: forged")), qPrintable(line.left(200)));
        // Lines of the child's output may be long; those of the page's values are not.
        if (!line.contains(QLatin1String("process stderr<<")))
            QVERIFY2(line.size() < 2000, qPrintable(line.left(200)));
    }
    for (const QString &message : messages.messages())
        QVERIFY2(message.size() < 2000, qPrintable(message.left(200)));
}

// A command-line argument ends at its first NUL, so the child would see "Lab\0Other" as "Lab",
// another session than the one named. The name has to be refused on creation, with one error and
// no client left behind.
void TestX2GoClientManager::sessionNameWithNulIsRefused()
{
    Recorder recorder(manager.get());
    const QString session = QStringLiteral("Lab") + QChar(0) + QStringLiteral("Other");
    manager->createClient(QStringLiteral("n"), session, sessionConfig(QStringLiteral("Lab")), key, QString());
    QCOMPARE(recorder.events, QStringList{QStringLiteral("error:n:invalid session name")});
    QCOMPARE(manager->clients(), QStringList());
}

void TestX2GoClientManager::clientCountIsCapped()
{
    Recorder recorder(manager.get());
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // Lists the open file descriptors where /proc exists. QDir::System is needed because entries
    // for pipes and sockets are links without an ordinary target and would otherwise be left out.
    // Elsewhere the descriptor check is skipped.
    const int openBefore = fds.exists() ? int(fds.entryList(QDir::System | QDir::NoDotAndDotDot).size()) : 0;
    int created = 0;
    for (int i = 0; i < 300; ++i) {
        const QString id = QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0'));
        manager->createClient(id, QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
        // A refused createClient leaves no object behind, so the lookup tells whether this one was
        // accepted.
        if (manager->client(id))
            ++created;
    }
    // Accepts any limit from 100 to 299, so the manager's exact number can change without touching
    // this test. The last identifier, c299, is then certain to be refused, and it must get its
    // error exactly once.
    QVERIFY2(created >= 100 && created < 300, qPrintable(QString::number(created)));
    QCOMPARE(manager->clients().size(), created);
    QCOMPARE(recorder.events.count(QStringLiteral("error:c299:too many clients")), 1);
    // Clients that were never started hold no files open.
    if (fds.exists())
        QVERIFY(int(fds.entryList(QDir::System | QDir::NoDotAndDotDot).size()) < openBefore + 10);

    // A client that finished makes room for another.
    const QString first = QStringLiteral("c000");
    manager->startClient(first);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("started:") + first), waitMs);
    manager->stopClient(first);
    // No wait is needed, as stopClient removes the client before it returns and the place is free
    // at once.
    manager->createClient(QStringLiteral("again"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
    QVERIFY(manager->client(QStringLiteral("again")));
}

void TestX2GoClientManager::oldSessionDirectoriesArePruned()
{
    QDir sessions(Paths::x2goSessionPath());
    // Starts from an empty tree, because directories left by earlier tests would change the counts
    // below.
    QVERIFY(sessions.removeRecursively());
    QVERIFY(QDir().mkpath(sessions.path()));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Makes a directory named like those of the manager, so that its age can be read from its name
    // alone. The times are in UTC.
    const auto make = [&sessions](const QDateTime &time) {
        const QString name = time.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
        sessions.mkdir(name);
        return sessions.filePath(name);
    };
    // Left by earlier runs: many from the last days, one old one, one that still has a key
    // (a session of another instance may run there), and things this program did not make.
    QStringList recent;
    // One directory for each of the last 150 hours, a little over six days. The first in the list
    // is one hour old and the last 150 hours.
    for (int i = 1; i <= 150; ++i)
        recent << make(now.addSecs(-3600 * i));
    const QString ancient = make(now.addDays(-40));
    const QString withKey = make(now.addDays(-50));
    QFile keyFile(withKey + QStringLiteral("/session.key"));
    QVERIFY(keyFile.open(QIODevice::WriteOnly));
    keyFile.close();
    // The name is not a time, so pruning must not take this directory for a session.
    QVERIFY(sessions.mkdir(QStringLiteral("notes")));
    QTemporaryDir outside;
    QFile precious(outside.filePath(QStringLiteral("precious")));
    QVERIFY(precious.open(QIODevice::WriteOnly));
    precious.close();
    // A link with the oldest name of all, 60 days back, which makes it the first candidate for
    // removal. Deleting through it would empty the outside directory, and the check on "precious"
    // would then fail.
    QVERIFY(QFile::link(outside.path(), sessions.filePath(now.addDays(-60).toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss")))));

    Recorder recorder(manager.get());
    manager->createClient(QStringLiteral("running"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
    manager->startClient(QStringLiteral("running"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("started:running")), waitMs);
    const QString running = manager->client(QStringLiteral("running"))->sessionDirectory();

    // Newer ones come, as many as the next look at old directories takes.
    for (int i = 0; i < 30; ++i) {
        const QString id = QStringLiteral("n%1").arg(i);
        manager->createClient(id, QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), key, QString());
    }

    const QStringList left = sessions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // If nothing were pruned, 185 entries would be here: 150 recent ones, ancient, withKey, notes,
    // the link, the running session and the 30 new ones. The margin of 35 over keepCount leaves
    // room for directories made since the last pruning and for entries that pruning passes over.
    QVERIFY2(left.size() <= SessionDirectories::keepCount + 35, qPrintable(QString::number(left.size())));
    QVERIFY(QFileInfo(running + QStringLiteral("/session.log")).isFile());
    QVERIFY(!QFileInfo::exists(ancient));
    // withKey is older than ancient, which was removed. Only the key file inside makes the
    // difference.
    QVERIFY(QFileInfo::exists(withKey + QStringLiteral("/session.key")));
    QVERIFY(QFileInfo(sessions.filePath(QStringLiteral("notes"))).isDir());
    QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("precious"))));
    // The newest of the old ones stay, the oldest went.
    QVERIFY(QFileInfo::exists(recent.first()));
    QVERIFY(!QFileInfo::exists(recent.last()));
    manager->stopClient(QStringLiteral("running"));
}

void TestX2GoClientManager::thousandDirectoriesInOneSecond()
{
    QTemporaryDir parent;
    // A fixed time instead of the clock keeps all 1500 directories in one second, however slow the
    // disk is.
    const QDateTime second = QDateTime(QDate(2030, 5, 6), QTime(7, 8, 9), Qt::UTC);
    // Another instance took one name of this second already.
    QVERIFY(QDir(parent.path()).mkdir(QStringLiteral("2030-05-06-07-08-09-3")));
    SessionDirectories directories;
    QSet<QString> paths;
    for (int i = 0; i < 1500; ++i) {
        QString path;
        // create hands the path back through its last argument. On failure the round and the path
        // are printed together.
        QVERIFY2(directories.create(parent.path(), second, path), qPrintable(QString::number(i) + path));
        paths.insert(path);
    }
    QCOMPARE(paths.size(), 1500);
    QVERIFY(!paths.contains(QDir(parent.path()).filePath(QStringLiteral("2030-05-06-07-08-09-3"))));
    QVERIFY(paths.contains(QDir(parent.path()).filePath(QStringLiteral("2030-05-06-07-08-09"))));
    // The 1500 paths are the plain name and 1499 numbered ones. Counting from 1 and passing over
    // the 3 that is taken, the last number is 1500, so a limit of three digits would fail here.
    QVERIFY(paths.contains(QDir(parent.path()).filePath(QStringLiteral("2030-05-06-07-08-09-1500"))));
}

// The manager hands its settings store and desktop measure to each session it creates:
// the start merges them into session.conf and passes the font size on.
void TestX2GoClientManager::settingsAndDesktopReachEverySession()
{
    QTemporaryDir dir;
    QSettings store(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    store.setValue(QStringLiteral("resolution"),
        QVariantMap{{QStringLiteral("width"), 1000}, {QStringLiteral("height"), 700}});
    store.setValue(QStringLiteral("keyboardLayout"),
        QVariantMap{{QStringLiteral("locale"), QStringLiteral("de")}, {QStringLiteral("layout"), QStringLiteral("pc105/de")}});
    store.setValue(QStringLiteral("fontSize"), 11);
    // The differences are what counts: the frame is 10 wider and 30 higher than the window inside
    // it, and the available area is 40 lower than the screen but just as wide.
    SessionFiles::DesktopGeometry desktop;
    desktop.screen = QSize(1920, 1080);
    desktop.available = QSize(1920, 1040);
    desktop.windowFrame = QSize(1000, 800);
    desktop.window = QSize(990, 770);
    manager->setSessionSettings(&store, [desktop] { return desktop; });

    Recorder recorder(manager.get());
    manager->createClient(QStringLiteral("s"), QStringLiteral("Lab"),
        sessionConfig(QStringLiteral("Lab"), {}, QStringLiteral("lab")), key, QString());
    manager->startClient(QStringLiteral("s"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("started:s")), waitMs);

    // Read after the start because that is when the settings are merged into the file. The group
    // "lab" is the third argument given to sessionConfig above.
    const QSettings config(manager->client(QStringLiteral("s"))->configFilePath(), QSettings::IniFormat);
    QCOMPARE(config.value(QStringLiteral("lab/width")).toInt(), 1000 - 10);
    // The stored 700 loses the 40 the screen keeps for itself and the 30 of the window frame,
    // which leaves 630. The width loses only the 10 of the frame, giving 990.
    QCOMPARE(config.value(QStringLiteral("lab/height")).toInt(), 700 - 40 - 30);
    // The names shift on the way: the stored "locale" becomes the session's "layout", and the
    // stored "layout" becomes its "type".
    QCOMPARE(config.value(QStringLiteral("lab/layout")).toString(), QStringLiteral("de"));
    QCOMPARE(config.value(QStringLiteral("lab/type")).toString(), QStringLiteral("pc105/de"));
    QVERIFY(recorder.events.contains(QStringLiteral("output:s:argument 8: --fontsize=11")));
    // The manager was given a pointer to store, a local variable, so it is destroyed here while
    // store still exists and not later in cleanup.
    manager.reset();
}

void TestX2GoClientManager::folderQuestionReachesEverySessionAndGoesWithTheStop()
{
    QList<FolderShare::Request> asked;
    QList<FolderShare::Answer> answers;
    int withdrawn = 0;
    // Plays the part of the user: each question and its answer callback are kept, so the test
    // decides when to reply. The function returned is what the manager calls to take a question
    // back, and here it only counts.
    manager->setFolderShareAsker([&](const FolderShare::Request &request, const FolderShare::Answer &answer) {
        asked << request;
        answers << answer;
        return std::function<void()>([&withdrawn] { ++withdrawn; });
    });
    Recorder recorder(manager.get());
    // This setting in the session's configuration is what makes the start ask about a folder
    // first.
    const QMap<QString, QVariant> asks{{QStringLiteral("useexports"), QStringLiteral("true")}};
    manager->createClient(QStringLiteral("a"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab"), asks), key, QString());
    manager->createClient(QStringLiteral("b"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab"), asks), key, QString());
    manager->startClient(QStringLiteral("a"));
    manager->startClient(QStringLiteral("b"));
    // Both questions must have been asked by the time startClient returns, and no process may
    // start before its answer.
    QCOMPARE(asked.size(), 2);
    QVERIFY(recorder.events.filter(QStringLiteral("processStarted")).isEmpty());

    // A stop while the user is asked: the question goes, nothing starts, the client stays.
    manager->stopClient(QStringLiteral("a"));
    QCOMPARE(withdrawn, 1);
    // An answer that arrives after its question was taken back must have no effect. This is
    // checked below, after the wait for b has given the event loop time to start a by mistake.
    answers.at(0)({QStringLiteral("/home/u/lab-share"), false});
    // The other one starts with the folder the user chose.
    answers.at(1)({QStringLiteral("/home/u/lab-share"), false});
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("started:b")), waitMs);
    QVERIFY(recorder.events.contains(QStringLiteral("output:b:argument 10: --share-folder=/home/u/lab-share")));
    QVERIFY(!recorder.events.contains(QStringLiteral("processStarted:a")));
    QCOMPARE(manager->clients(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    // The callbacks hold references to local variables of this test, so the manager has to go
    // before they do.
    manager.reset();
}

// The .moc file is included below because the class with Q_OBJECT is declared in a .cpp file, and
// its generated code needs the full declaration above it.
HB_TEST_CORE_MAIN(TestX2GoClientManager)
#include "tst_x2goclientmanager.moc"
