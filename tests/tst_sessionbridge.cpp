/*
 * Loads small HTML documents into a web page that exposes an HbX2GoClientManager to script, and
 * drives client sessions from that script. Calls go from the page's JavaScript into the manager,
 * and its signals come back to handlers that push strings into script arrays. The tests read those
 * arrays through evaluateJavaScript() and compare them with the manager's own state, the running
 * processes and the files left on disk. Since signals need the event loop, tests that wait for a
 * session to start or end poll with a timeout.
 */
#include "app/Paths.h"
#include "sessions/HbX2GoClientManager.h"
#include "sessions/HbX2GoClientProcess.h"
#include "support/HbTestMain.h"
#include "support/SessionTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWebFrame>
#include <QWebPage>

#include <memory>

using namespace SessionTestSupport;

namespace {

// Upper limit for each single wait, not for a whole test.
constexpr int waitMs = 20000;
// Passed to setHtml() as the base URL, so the given text becomes a document of this address
// without being fetched from it.
const QUrl portalUrl(QStringLiteral("http://127.0.0.1/portal/"));
const QString key = QStringLiteral("-----BEGIN KEY-----\nnot a real key\n-----END KEY-----\n");

// Turns text into a JavaScript string literal, quotes included, so callers must not add their own.
// A one-element JSON array does the escaping and its brackets are cut off: a"b becomes ["a\"b"],
// and then "a\"b". The line breaks in `key` and the quotes in the password depend on this.
QString jsString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A portal document that records every session event it hears in `events`.
const char recordingScript[] = R"(
var m = window.x2goClientManager;
var events = [];
var outputInFinish = null;
var listedInFinish = null;
var stopOnStart = false;
function record(name) {
    return function (id) { events.push(name + ':' + id); };
}
function recordMessage(name) {
    return function (id, message) { events.push(name + ':' + id + ':' + message); };
}
m.clientCreated.connect(record('created'));
m.clientProcessStarted.connect(record('processStarted'));
m.clientStarted.connect(function (id) {
    events.push('started:' + id);
    if (stopOnStart)
        m.stopClient(id);
});
m.clientOutput.connect(recordMessage('output'));
m.clientError.connect(recordMessage('error'));
m.clientProcessFinished.connect(function (id) {
    outputInFinish = m.loggedOutput(id);
    listedInFinish = m.clients.join(',');
    events.push('processFinished:' + id);
});
function startSession(id, session, config, key, password) {
    m.createClient(id, session, config, key, password);
    m.startClient(id);
}
)";

QString document(const QString &title, const QString &script)
{
    // The two-argument arg() fills both places in one pass, so a %1 or %2 inside the script text
    // is left alone.
    return QStringLiteral("<html><head><title>%1</title></head><body><p>%1</p><script>%2</script></body></html>")
        .arg(title, script);
}

// A page of the real engine that offers `manager` to every document, as the main window's page does.
class PortalPage : public QWebPage
{
public:
    // The page keeps a plain pointer and does not own the manager. The null check covers only a
    // null argument, so the manager has to stay alive for as long as new documents are loaded.
    explicit PortalPage(HbX2GoClientManager *manager)
    {
        // The engine clears the window object for each new document, which drops the objects added
        // before. Adding the manager on this signal puts it in place before the document's own
        // scripts run.
        connect(mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this, [this, manager] {
            if (manager)
                mainFrame()->addToJavaScriptWindowObject(QStringLiteral("x2goClientManager"), manager);
        });
    }

    bool show(const QString &html)
    {
        // The spy has to exist before setHtml(), which may finish loading within the call. The
        // count is checked first for the same reason: wait() would look for a further signal and
        // time out.
        QSignalSpy loaded(this, &QWebPage::loadFinished);
        mainFrame()->setHtml(html, portalUrl);
        return loaded.count() > 0 || loaded.wait(waitMs);
    }

    // Runs in the document loaded at that moment, so variables of an earlier document are gone
    // after show().
    QVariant js(const QString &script) { return mainFrame()->evaluateJavaScript(script); }
    QStringList events() { return js(QStringLiteral("events")).toStringList(); }

protected:
    // Puts script errors into the test log. They don't fail a test by themselves, but they explain
    // a value that never appears.
    void javaScriptConsoleMessage(const QString &message, int line, const QString &) override
    {
        qWarning("page script line %d: %s", line, qPrintable(message));
    }
};

// Leaves the remaining events in their order, so that they can be compared as an exact list
// however many output lines arrive in between.
QStringList withoutOutput(const QStringList &events)
{
    QStringList kept;
    for (const QString &event : events) {
        if (!event.startsWith(QStringLiteral("output:")))
            kept << event;
    }
    return kept;
}

} // namespace

class TestSessionBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pageDrivesSessionEndToEnd();
    void clientOutlivesNavigation();
    void destructionReachesNoPage();
    void scriptCannotDeleteTheManager();
};

void TestSessionBridge::initTestCase()
{
    QVERIFY2(QFileInfo(Paths::applicationDirPath() + QStringLiteral("/x2goclient")).isExecutable(),
        "the stand-in x2goclient must be built next to the tests");
    QVERIFY(canInspectProcesses());
}

void TestSessionBridge::pageDrivesSessionEndToEnd()
{
    HbX2GoClientManager manager;
    PortalPage page(&manager);
    QVERIFY(page.show(document(QStringLiteral("Sessions"), QString::fromLatin1(recordingScript))));

    const QString password = QStringLiteral("e2e s3cret \"pw\"");
    const QString tag = uniqueTag();
    const QString config = sessionConfig(QStringLiteral("Lab Desktop"),
        {{QStringLiteral("standinPasswordSha256"), passwordHash(password)},
            {QStringLiteral("standinTreeDepth"), 2}, {QStringLiteral("standinTreeBreadth"), 3},
            {QStringLiteral("standinTreeTag"), tag}, {QStringLiteral("standinTreeLifetimeMs"), 120000}});
    // The page stops the session from its own clientStarted handler.
    page.js(QStringLiteral("stopOnStart = true; startSession('e2e', 'Lab Desktop', %1, %2, %3)")
                .arg(jsString(config), jsString(key), jsString(password)));
    // Read before the event loop runs again, as the manager no longer lists the client once it has
    // finished. A missing client gives an empty string and fails the next check.
    const QString directory = manager.client(QStringLiteral("e2e")) ? manager.client(QStringLiteral("e2e"))->sessionDirectory() : QString();
    QVERIFY(!directory.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(page.events().contains(QStringLiteral("processFinished:e2e")), waitMs);

    const QStringList events = page.events();
    // A stop asked for by the page is also reported as an error event, ahead of processFinished.
    QCOMPARE(withoutOutput(events),
        (QStringList{QStringLiteral("created:e2e"), QStringLiteral("processStarted:e2e"), QStringLiteral("started:e2e"),
            QStringLiteral("error:e2e:Error starting client:1"), QStringLiteral("processFinished:e2e")}));
    QVERIFY(events.contains(QStringLiteral("output:e2e:password accepted")));
    QVERIFY(events.contains(QStringLiteral("output:e2e:x2go-INFO-3> session started")));
    // The started event must come directly after the output line that announces the session. The
    // check above rules out an index of -1, which would turn into 0 here.
    QCOMPARE(events.indexOf(QStringLiteral("output:e2e:x2go-INFO-3> session started")) + 1,
        events.indexOf(QStringLiteral("started:e2e")));

    const QString output = page.js(QStringLiteral("outputInFinish")).toString();
    // Depth 2 with breadth 3 gives 3 children and 9 grandchildren, 12 in all.
    QCOMPARE(reportedDescendants(output).size(), 12);
    QVERIFY(output.contains(QStringLiteral("argument 7: --session=Lab Desktop\n")));
    // While processFinished is being delivered the client is still listed and its output readable.
    // Afterwards the list is empty and loggedOutput() returns an empty string, as the next two
    // checks show.
    QCOMPARE(page.js(QStringLiteral("listedInFinish")).toString(), QStringLiteral("e2e"));
    QCOMPARE(page.js(QStringLiteral("m.clients.length")).toInt(), 0);
    QCOMPARE(page.js(QStringLiteral("m.loggedOutput('e2e')")).toString(), QString());

    QCOMPARE(runningTagged(tag), QList<qint64>());
    // The key file must be gone after the session, while the configuration stays. The search below
    // also makes sure that the password was written to no file under the home directory.
    QVERIFY(!QFileInfo::exists(directory + QStringLiteral("/session.key")));
    QVERIFY(QFileInfo::exists(directory + QStringLiteral("/session.conf")));
    QCOMPARE(filesContaining(QDir::homePath(), password.toUtf8()), QStringList());
}

void TestSessionBridge::clientOutlivesNavigation()
{
    HbX2GoClientManager manager;
    PortalPage page(&manager);
    QVERIFY(page.show(document(QStringLiteral("Start"), QString::fromLatin1(recordingScript))));
    const QString tag = uniqueTag();
    const QString config = sessionConfig(QStringLiteral("Lab"),
        {{QStringLiteral("standinTickMs"), 20}, {QStringLiteral("standinTreeDepth"), 1},
            {QStringLiteral("standinTreeTag"), tag}, {QStringLiteral("standinTreeLifetimeMs"), 120000}});
    page.js(QStringLiteral("startSession('kept', 'Lab', %1, %2, '')").arg(jsString(config), jsString(key)));
    QTRY_VERIFY_WITH_TIMEOUT(page.events().contains(QStringLiteral("started:kept")), waitMs);

    // Another portal document: it finds the client and hears it from now on.
    const QString nextScript = QStringLiteral(R"(
var m = window.x2goClientManager;
var listedOnLoad = m.clients.join(',');
var ticks = [];
var stopEvents = [];
m.clientOutput.connect(function (id, message) { if (id === 'kept') ticks.push(message); });
m.clientError.connect(function (id, message) { stopEvents.push('error:' + id + ':' + message); });
m.clientProcessFinished.connect(function (id) { stopEvents.push('processFinished:' + id + ':' + m.clients.join(',')); });
)");
    QVERIFY(page.show(document(QStringLiteral("Next"), nextScript)));
    QCOMPARE(page.mainFrame()->title(), QStringLiteral("Next"));
    QCOMPARE(page.js(QStringLiteral("listedOnLoad")).toString(), QStringLiteral("kept"));
    QCOMPARE(manager.clients(), QStringList{QStringLiteral("kept")});
    // Two ticks heard by handlers of the new document show that the client still runs and that its
    // signals reach the page that replaced the first one.
    QTRY_VERIFY_WITH_TIMEOUT(page.js(QStringLiteral("ticks.length")).toInt() >= 2, waitMs);
    QVERIFY(page.js(QStringLiteral("ticks[0]")).toString().startsWith(QStringLiteral("session alive ")));

    // Stopped from the new document: both signals reach it before stopClient returns.
    const QString heard = page.js(QStringLiteral("m.stopClient('kept'); stopEvents.join('|')")).toString();
    // The last "kept" is the client list as seen inside the handler: the client is removed only
    // after processFinished has been delivered.
    QCOMPARE(heard, QStringLiteral("error:kept:Error starting client:1|processFinished:kept:kept"));
    QCOMPARE(manager.clients(), QStringList());
    QCOMPARE(runningTagged(tag), QList<qint64>());
}

void TestSessionBridge::destructionReachesNoPage()
{
    // Held by a pointer so that the manager can be destroyed in mid-test while the page still
    // exists.
    auto manager = std::make_unique<HbX2GoClientManager>();
    PortalPage page(manager.get());
    QVERIFY(page.show(document(QStringLiteral("Exit"), QString::fromLatin1(recordingScript))));
    const QString tag = uniqueTag();
    const QString config = sessionConfig(QStringLiteral("Lab"),
        {{QStringLiteral("standinTickMs"), 5}, {QStringLiteral("standinTreeDepth"), 3},
            {QStringLiteral("standinTreeBreadth"), 2}, {QStringLiteral("standinTreeTag"), tag},
            {QStringLiteral("standinTreeLifetimeMs"), 120000}});
    // Both sessions get the same configuration and therefore the same tag, so one runningTagged()
    // call covers them together.
    page.js(QStringLiteral("startSession('a', 'Lab', %1, %2, ''); startSession('b', 'Lab', %1, %2, '')")
                .arg(jsString(config), jsString(key)));
    QTRY_VERIFY_WITH_TIMEOUT(page.events().contains(QStringLiteral("started:a"))
            && page.events().contains(QStringLiteral("started:b")), waitMs);
    // Depth 3 with breadth 2 gives 2 + 4 + 8 = 14 processes for each session, 28 for both.
    QCOMPARE(runningTagged(tag).size(), 28);
    const int heard = page.events().size();

    // What the application object does at program end.
    manager.reset();

    // An ordinary stop would have added error and processFinished events. An unchanged count means
    // that the destructor delivered neither these nor late output to the page.
    QCOMPARE(page.events().size(), heard);
    // Checked without waiting: the process trees must have ended by the time the destructor
    // returns.
    QCOMPARE(runningTagged(tag), QList<qint64>());
    // The page lives on without the object.
    QCOMPARE(page.js(QStringLiteral("1 + 1")).toInt(), 2);
}

void TestSessionBridge::scriptCannotDeleteTheManager()
{
    // Every public slot is callable from the page, QObject's deleteLater() among them.
    auto *manager = new HbX2GoClientManager;
    // Turns null when the manager is destroyed, so it can be tested without touching a dangling
    // pointer.
    QPointer<HbX2GoClientManager> alive(manager);
    PortalPage page(manager);
    QVERIFY(page.show(document(QStringLiteral("Hostile"), QStringLiteral("x2goClientManager.deleteLater();"))));
    // Deferred deletions are not carried out by plain event processing at this level, so they are
    // sent explicitly. Without this the check below would pass even if the script's call had
    // scheduled a deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QVERIFY(alive);
    QVERIFY(page.show(document(QStringLiteral("Next"), QString::fromLatin1(recordingScript))));
    QCOMPARE(page.js(QStringLiteral("m.clients.length")).toInt(), 0);
    // Deletion from C++ must still work, and the check after it proves that `alive` does notice a
    // destroyed manager.
    delete manager;
    QVERIFY(!alive);
}

HB_TEST_APP_MAIN(TestSessionBridge)
#include "tst_sessionbridge.moc"
