#include "core/Paths.h"
#include "browser/HbMainWindow.h"
#include "browser/HbNetworkManager.h"
#include "browser/HbWebPage.h"
#include "browser/HbWebView.h"
#include "sessions/HbX2GoClientManager.h"
#include "sessions/HbX2GoClientProcess.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/SessionTestSupport.h"
#include "support/SystemUrlRecorder.h"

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

constexpr int waitMs = 20000;
const QString key = QStringLiteral("-----BEGIN KEY-----\nnot a real key\n-----END KEY-----\n");
// The portal is the loopback server itself, an origin plain http may have. Not "localhost":
// the main window's home page there must not load inside.
const QString portalHost = QStringLiteral("127.0.0.1");
quint16 portalPort = 0;

QString portalOrigin()
{
    return QStringLiteral("http://%1:%2").arg(portalHost).arg(portalPort);
}

QString jsString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QUrl portalUrl(const QString &path)
{
    return QUrl(portalOrigin() + path);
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

// The next portal document: it finds the running client and listens from now on.
const char nextScript[] = R"(
var m = window.x2goClientManager;
var listedOnLoad = m.clients.join(',');
var ticks = [];
var stopEvents = [];
m.clientOutput.connect(function (id, message) { if (id === 'kept') ticks.push(message); });
m.clientError.connect(function (id, message) { stopEvents.push('error:' + id + ':' + message); });
m.clientProcessFinished.connect(function (id) { stopEvents.push('processFinished:' + id + ':' + m.clients.join(',')); });
)";

QByteArray document(const QString &title, const QString &script)
{
    return QStringLiteral("<html><head><title>%1</title><script>%2</script></head><body><p>%1</p></body></html>")
        .arg(title, script)
        .toUtf8();
}

QVariant js(QWebPage *page, const QString &script)
{
    return page->mainFrame()->evaluateJavaScript(script);
}

QStringList events(QWebPage *page)
{
    return js(page, QStringLiteral("events")).toStringList();
}

bool load(QWebPage *page, const QUrl &url)
{
    QSignalSpy loaded(page, &QWebPage::loadFinished);
    page->mainFrame()->load(url);
    return loaded.wait(waitMs) && loaded.first().first().toBool();
}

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

// Portal documents in the real engine, served over loopback, reach the session manager through
// the browser shell's own page: the main window's, or a view made for one manager.
class TestSessionBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void pageDrivesSessionEndToEnd();
    void clientOutlivesNavigation();
    void destructionReachesNoPage();
    void scriptCannotDeleteTheManager();

private:
    // A view whose page offers `manager` to portal documents.
    std::unique_ptr<HbWebView> viewFor(HbX2GoClientManager *manager);

    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<SystemUrlRecorder> system;
};

void TestSessionBridge::initTestCase()
{
    QVERIFY2(QFileInfo(Paths::applicationDirPath() + QStringLiteral("/x2goclient")).isExecutable(),
        "the stand-in x2goclient must be built next to the tests");
    QVERIFY(canInspectProcesses());
    server = std::make_unique<LoopbackHttpServer>();
    QVERIFY(server->isListening());
    // Every host name is served by the loopback server; only the portal host loads inside.
    portalPort = server->port();
    TestClientContext::instance()->networkManager->setProxy(server->asProxy());
    TestClientContext::instance()->config.whitelist = QStringList{portalHost};
    server->route(QStringLiteral("/sessions"), document(QStringLiteral("Sessions"), QString::fromLatin1(recordingScript)));
    server->route(QStringLiteral("/next"), document(QStringLiteral("Next"), QString::fromLatin1(nextScript)));
    server->route(QStringLiteral("/hostile"), document(QStringLiteral("Hostile"), QStringLiteral("x2goClientManager.deleteLater();")));
}

void TestSessionBridge::cleanupTestCase()
{
    TestClientContext::instance()->networkManager->setProxy(QNetworkProxy::DefaultProxy);
}

void TestSessionBridge::init()
{
    system = std::make_unique<SystemUrlRecorder>();
}

void TestSessionBridge::cleanup()
{
    system.reset();
}

std::unique_ptr<HbWebView> TestSessionBridge::viewFor(HbX2GoClientManager *manager)
{
    auto view = std::make_unique<HbWebView>(TestClientContext::instance()->networkManager, manager, nullptr);
    static_cast<HbWebPage *>(view->page())->setBridgeOrigins({portalOrigin()});
    return view;
}

void TestSessionBridge::pageDrivesSessionEndToEnd()
{
    HbX2GoClientManager manager;
    const auto view = viewFor(&manager);
    QWebPage *page = view->page();
    QVERIFY(load(page, portalUrl(QStringLiteral("/sessions"))));

    const QString password = QStringLiteral("e2e s3cret \"pw\"");
    const QString tag = uniqueTag();
    const QString config = sessionConfig(QStringLiteral("Lab Desktop"),
        {{QStringLiteral("standinPasswordSha256"), passwordHash(password)},
            {QStringLiteral("standinTreeDepth"), 2}, {QStringLiteral("standinTreeBreadth"), 3},
            {QStringLiteral("standinTreeTag"), tag}, {QStringLiteral("standinTreeLifetimeMs"), 120000}});
    // The page stops the session from its own clientStarted handler.
    js(page, QStringLiteral("stopOnStart = true; startSession('e2e', 'Lab Desktop', %1, %2, %3)")
                 .arg(jsString(config), jsString(key), jsString(password)));
    QVERIFY(manager.client(QStringLiteral("e2e")));
    const QString directory = manager.client(QStringLiteral("e2e"))->sessionDirectory();
    QTRY_VERIFY_WITH_TIMEOUT(events(page).contains(QStringLiteral("processFinished:e2e")), waitMs);

    const QStringList heard = events(page);
    QCOMPARE(withoutOutput(heard),
        (QStringList{QStringLiteral("created:e2e"), QStringLiteral("processStarted:e2e"), QStringLiteral("started:e2e"),
            QStringLiteral("error:e2e:Error starting client:1"), QStringLiteral("processFinished:e2e")}));
    QVERIFY(heard.contains(QStringLiteral("output:e2e:password accepted")));
    QCOMPARE(heard.indexOf(QStringLiteral("output:e2e:x2go-INFO-3> session started")) + 1,
        heard.indexOf(QStringLiteral("started:e2e")));

    const QString output = js(page, QStringLiteral("outputInFinish")).toString();
    QCOMPARE(reportedDescendants(output).size(), 12);
    QVERIFY(output.contains(QStringLiteral("argument 7: --session=Lab Desktop\n")));
    QCOMPARE(js(page, QStringLiteral("listedInFinish")).toString(), QStringLiteral("e2e"));
    QCOMPARE(js(page, QStringLiteral("m.clients.length")).toInt(), 0);
    QCOMPARE(js(page, QStringLiteral("m.loggedOutput('e2e')")).toString(), QString());

    QCOMPARE(runningTagged(tag), QList<qint64>());
    QVERIFY(!QFileInfo::exists(directory + QStringLiteral("/session.key")));
    QVERIFY(QFileInfo::exists(directory + QStringLiteral("/session.conf")));
    QCOMPARE(filesContaining(QDir::homePath(), password.toUtf8()), QStringList());
    QCOMPARE(system->urls(), QList<QUrl>());
}

void TestSessionBridge::clientOutlivesNavigation()
{
    // The program's own main window and session manager.
    HbMainWindow window;
    auto *view = window.findChild<HbWebView *>();
    QVERIFY(view);
    auto *page = static_cast<HbWebPage *>(view->page());
    page->setBridgeOrigins({portalOrigin()});
    HbX2GoClientManager *manager = TestClientContext::instance()->clientManager;
    QVERIFY(load(page, portalUrl(QStringLiteral("/sessions"))));

    const QString tag = uniqueTag();
    const QString config = sessionConfig(QStringLiteral("Lab"),
        {{QStringLiteral("standinTickMs"), 20}, {QStringLiteral("standinTreeDepth"), 1},
            {QStringLiteral("standinTreeTag"), tag}, {QStringLiteral("standinTreeLifetimeMs"), 120000}});
    js(page, QStringLiteral("startSession('kept', 'Lab', %1, %2, '')").arg(jsString(config), jsString(key)));
    QTRY_VERIFY_WITH_TIMEOUT(events(page).contains(QStringLiteral("started:kept")), waitMs);

    QVERIFY(load(page, portalUrl(QStringLiteral("/next"))));
    QCOMPARE(page->mainFrame()->title(), QStringLiteral("Next"));
    QCOMPARE(js(page, QStringLiteral("listedOnLoad")).toString(), QStringLiteral("kept"));
    QCOMPARE(manager->clients(), QStringList{QStringLiteral("kept")});
    QTRY_VERIFY_WITH_TIMEOUT(js(page, QStringLiteral("ticks.length")).toInt() >= 2, waitMs);
    QVERIFY(js(page, QStringLiteral("ticks[0]")).toString().startsWith(QStringLiteral("session alive ")));

    // Stopped from the new document: both signals reach it before stopClient returns.
    const QString heard = js(page, QStringLiteral("m.stopClient('kept'); stopEvents.join('|')")).toString();
    QCOMPARE(heard, QStringLiteral("error:kept:Error starting client:1|processFinished:kept:kept"));
    QCOMPARE(manager->clients(), QStringList());
    QCOMPARE(runningTagged(tag), QList<qint64>());
}

void TestSessionBridge::destructionReachesNoPage()
{
    auto manager = std::make_unique<HbX2GoClientManager>();
    const auto view = viewFor(manager.get());
    QWebPage *page = view->page();
    QVERIFY(load(page, portalUrl(QStringLiteral("/sessions"))));
    const QString tag = uniqueTag();
    const QString config = sessionConfig(QStringLiteral("Lab"),
        {{QStringLiteral("standinTickMs"), 5}, {QStringLiteral("standinTreeDepth"), 3},
            {QStringLiteral("standinTreeBreadth"), 2}, {QStringLiteral("standinTreeTag"), tag},
            {QStringLiteral("standinTreeLifetimeMs"), 120000}});
    js(page, QStringLiteral("startSession('a', 'Lab', %1, %2, ''); startSession('b', 'Lab', %1, %2, '')")
                 .arg(jsString(config), jsString(key)));
    QTRY_VERIFY_WITH_TIMEOUT(events(page).contains(QStringLiteral("started:a"))
            && events(page).contains(QStringLiteral("started:b")), waitMs);
    QCOMPARE(runningTagged(tag).size(), 28);
    const int heard = events(page).size();

    // What the application object does at program end.
    manager.reset();

    QCOMPARE(events(page).size(), heard);
    QCOMPARE(runningTagged(tag), QList<qint64>());
    // The page lives on without the object.
    QCOMPARE(js(page, QStringLiteral("1 + 1")).toInt(), 2);
}

void TestSessionBridge::scriptCannotDeleteTheManager()
{
    // Every public slot is callable from the page, QObject's deleteLater() among them.
    auto *manager = new HbX2GoClientManager;
    QPointer<HbX2GoClientManager> alive(manager);
    const auto view = viewFor(manager);
    QVERIFY(load(view->page(), portalUrl(QStringLiteral("/hostile"))));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QVERIFY(alive);
    QVERIFY(load(view->page(), portalUrl(QStringLiteral("/sessions"))));
    QCOMPARE(js(view->page(), QStringLiteral("m.clients.length")).toInt(), 0);
    delete manager;
    QVERIFY(!alive);
}

HB_TEST_GUI_MAIN(TestSessionBridge)
#include "tst_sessionbridge.moc"
