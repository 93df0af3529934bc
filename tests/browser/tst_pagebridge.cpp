/*
 * Loads pages from loopback servers and asks their scripts whether the object x2goClientManager is
 * there, to pin down which documents get the session bridge. The servers start once and stay up
 * for the whole run, while the bridge double, the view and the recorder of system URLs are built
 * anew for each test row. A page stores what it saw in window.seen while it loads, and the tests
 * read that back from C++. Expected URLs are written with placeholders that expand() fills in,
 * because the ports are known only once the servers listen. The last two tests load no page and
 * check the origin list itself.
 */
#include "core/TextResources.h"
#include "browser/BridgeOrigins.h"
#include "browser/HbNetworkManager.h"
#include "browser/HbWebPage.h"
#include "browser/HbWebView.h"
#include "sessions/HbX2GoClientManager.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/SystemUrlRecorder.h"
#include "support/TestCertificates.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QWebFrame>

#include <memory>

namespace {
// Stands in for the session manager: members of each kind the portal's script uses.
class BridgeDouble : public HbX2GoClientManager
{
    Q_OBJECT
    Q_PROPERTY(QStringList clients READ clients)

public:
    using HbX2GoClientManager::HbX2GoClientManager;

    QStringList clients() const { return created; }
    Q_INVOKABLE QString loggedOutput(const QString &clientId) const { return QStringLiteral("output of ") + clientId; }

    // Holds the latest createClient call alone, in parameter order, so a test can compare what
    // arrived in C++ with what the page passed.
    QStringList lastArguments;

public slots:
    void createClient(const QString &clientId, const QString &session, const QString &config, const QString &key,
                      const QString &password)
    {
        lastArguments = QStringList{clientId, session, config, key, password};
        // The id is in the list before the signal goes out, so a handler that reads clients
        // already finds it there.
        created.append(clientId);
        emit clientCreated(clientId);
    }

signals:
    void clientCreated(const QString &clientId);
    void clientOutput(const QString &clientId, const QString &message);

private:
    QStringList created;
};

// Records what the document saw of the bridge while its own scripts ran.
const QByteArray probePage = R"(<html><head><title>probe</title>
<script>window.seen = typeof window.x2goClientManager;</script></head><body>probe</body></html>)";

// Gives the value stored while the document loaded, not the present state. A document whose script
// has not run yields an empty string, which matches neither "object" nor "undefined", so a
// comparison cannot pass too early.
QString seenIn(QWebFrame *frame)
{
    return frame->evaluateJavaScript(QStringLiteral("window.seen")).toString();
}

// Made-up hosts go to the test server as proxy; loopback hosts are reached directly.
class MadeUpHostsByProxy : public QNetworkProxyFactory
{
public:
    explicit MadeUpHostsByProxy(const QNetworkProxy &proxy)
        : proxy(proxy)
    {
    }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        // Sending loopback hosts through the proxy would make every port end at the same server,
        // and the rows that tell one port from another would mean nothing.
        if (BridgeOrigins::isLoopbackHost(query.peerHostName()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return {proxy};
    }

private:
    QNetworkProxy proxy;
};

// Finds a pop-up by looking through the top-level widgets, as the test holds no pointer to it. The
// result is null as long as none exists, which lets callers poll. The first match wins, so views
// left over from an earlier row would be mistaken for the new one; cleanup() deletes them.
HbWebView *popUpOtherThan(const QWidget *view)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *candidate = qobject_cast<HbWebView *>(widget);
        if (candidate && candidate != view)
            return candidate;
    }
    return nullptr;
}
} // namespace

class TestPageBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void bridgeIsCallableFromPortalScripts();
    void bridgeOnlyForPortalDocuments_data();
    void bridgeOnlyForPortalDocuments();
    void bridgeFollowsEachDocument();
    void originList_data();
    void originList();
    void shippedBrandUsesHttps();

private:
    // The test's origins: "portal" (the bridge's loopback server), "other" (a second port on
    // the same host), "tls" (an https server on the same host).
    QString expand(QString text) const;
    // The cast is unchecked and relies on HbWebView using an HbWebPage as its page.
    HbWebPage *page() const { return static_cast<HbWebPage *>(view->page()); }

    // A member rather than a local, because the directory is deleted with the object and the
    // certificate files should last as long as the tests.
    QTemporaryDir certificateDir;
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<LoopbackHttpServer> other;
    std::unique_ptr<LoopbackHttpServer> tls;
    std::unique_ptr<SystemUrlRecorder> system;
    std::unique_ptr<BridgeDouble> bridge;
    // Declared after the bridge, to which it is given a bare pointer, so that it is also destroyed
    // before it.
    std::unique_ptr<HbWebView> view;
};

void TestPageBridge::initTestCase()
{
    server = std::make_unique<LoopbackHttpServer>();
    other = std::make_unique<LoopbackHttpServer>();
    tls = std::make_unique<LoopbackHttpServer>();
    // Has to hold before the first expand() below, which writes the servers' ports into redirects
    // and pages.
    QVERIFY(server->isListening() && other->isListening() && tls->isListening());
    TestCertificates certificates;
    QVERIFY2(certificates.generate(certificateDir.path()), "openssl could not make the test certificates");
    QVERIFY(tls->useTls(certificates.serverCertificate, certificates.serverKey));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The test's own authority joins the ones already configured. Without it the https page from
    // the tls server would fail certificate checks and the row would end in a failed load.
    configuration.setCaCertificates(configuration.caCertificates() + QSslCertificate::fromPath(certificates.caCertificate));
    QSslConfiguration::setDefaultConfiguration(configuration);
    // The network manager takes ownership of the factory, so nothing here deletes it.
    TestClientContext::instance()->networkManager->setProxyFactory(new MadeUpHostsByProxy(server->asProxy()));
    TestClientContext::instance()->config.whitelist = QStringList{QStringLiteral("example"), QStringLiteral("localhost"),
                                                     QStringLiteral("127.0.0.1")};

    // Every server gives the same page, so a row's result can differ only through the address it
    // came from.
    for (LoopbackHttpServer *each : {server.get(), other.get(), tls.get()})
        each->route(QStringLiteral("/probe"), probePage);
    server->redirect(QStringLiteral("/away"), QUrl(expand(QStringLiteral("{other}/probe"))));
    other->redirect(QStringLiteral("/to-portal"), QUrl(expand(QStringLiteral("{portal}/probe"))));
    // The outer page belongs to the portal and the inner one to the other port, and each records
    // window.seen for itself.
    server->route(QStringLiteral("/framed"), expand(QStringLiteral(R"(<html><head><script>
window.seen = typeof window.x2goClientManager;</script>
</head><body><iframe id="child" src="{other}/probe"></iframe></body></html>)")).toUtf8());
    // The pop-up loads a page of the portal itself, so a missing bridge there is due to the window
    // and not to the origin.
    server->route(QStringLiteral("/opener"), expand(QStringLiteral(R"(<html><head><script>
window.seen = typeof window.x2goClientManager;
window.open("{portal}/probe", "popup");</script></head><body>opener</body></html>)")).toUtf8());
    // The script uses the bridge while the head is still being parsed, so it works only if the
    // object is in place before the document's own scripts run. Handlers are connected before
    // createClient because that call emits clientCreated before it returns. Were the bridge
    // missing, the first connect would throw and leave type as "undefined" and the other fields
    // empty.
    server->route(QStringLiteral("/portal"), R"(<html><head><script>
var result = { type: typeof x2goClientManager, created: "", output: "" };
x2goClientManager.clientCreated.connect(function (id) { result.created = id; });
x2goClientManager.clientOutput.connect(function (id, message) { result.output = id + ": " + message; });
x2goClientManager.createClient("lab-1", "session", "config text", "key text", "secret");
result.clients = x2goClientManager.clients;
result.logged = x2goClientManager.loggedOutput("lab-1");
</script></head><body>portal</body></html>)");
}

void TestPageBridge::cleanupTestCase()
{
    // The network manager belongs to the shared context and outlives this test, so the factory
    // that leads to this test's server is taken out again. Setting null also deletes it.
    TestClientContext::instance()->networkManager->setProxyFactory(nullptr);
    TestClientContext::instance()->networkManager->setProxy(QNetworkProxy::DefaultProxy);
}

QString TestPageBridge::expand(QString text) const
{
    return text.replace(QStringLiteral("{portal}"), QStringLiteral("http://localhost:%1").arg(server->port()))
        .replace(QStringLiteral("{other}"), QStringLiteral("http://localhost:%1").arg(other->port()))
        .replace(QStringLiteral("{tls}"), QStringLiteral("https://localhost:%1").arg(tls->port()))
        .replace(QStringLiteral("{portalPort}"), QString::number(server->port()));
}

void TestPageBridge::init()
{
    system = std::make_unique<SystemUrlRecorder>();
    bridge = std::make_unique<BridgeDouble>();
    view = std::make_unique<HbWebView>(TestClientContext::instance()->networkManager, bridge.get(), nullptr);
    // The usual list for a test; bridgeOnlyForPortalDocuments puts the row's own list in its place
    // before loading.
    page()->setBridgeOrigins({expand(QStringLiteral("{portal}"))});
}

void TestPageBridge::cleanup()
{
    // The view goes first, while the bridge it points to still exists. Any HbWebView still among
    // the top-level widgets after that is a pop-up.
    view.reset();
    // topLevelWidgets() returns a list of its own, so deleting widgets inside the loop does not
    // disturb the iteration.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<HbWebView *>(widget))
            delete widget;
    }
    // Checked after every view is gone, so the test also covers what pop-ups handed to the system.
    QVERIFY2(system->urls().isEmpty(), "nothing here may leave the program");
    system.reset();
}

void TestPageBridge::bridgeIsCallableFromPortalScripts()
{
    // The spy has to exist before load(), or a quick finish could be missed.
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->load(QUrl(expand(QStringLiteral("{portal}/portal"))));
    QVERIFY(loaded.wait());
    QCOMPARE(loaded.first().first().toBool(), true);

    QWebFrame *frame = view->page()->mainFrame();
    // Takes the whole result object across as one JSON string, which avoids one script call for
    // each field.
    const QJsonObject result =
        QJsonDocument::fromJson(frame->evaluateJavaScript(QStringLiteral("JSON.stringify(result)")).toString().toUtf8())
            .object();
    QCOMPARE(result.value("type").toString(), QStringLiteral("object"));
    QCOMPARE(bridge->lastArguments,
             (QStringList{"lab-1", "session", "config text", "key text", "secret"}));
    QCOMPARE(result.value("created").toString(), QStringLiteral("lab-1"));
    // The string list property reaches the page as an array and comes back as one, holding the id
    // that createClient had just added.
    QCOMPARE(result.value("clients").toVariant().toStringList(), QStringList{"lab-1"});
    QCOMPARE(result.value("logged").toString(), QStringLiteral("output of lab-1"));

    // This signal comes from C++ long after the page's scripts ended. The page's handler runs
    // within the emit, so the next line can read the result without waiting.
    emit bridge->clientOutput(QStringLiteral("lab-1"), QStringLiteral("session up"));
    QCOMPARE(frame->evaluateJavaScript(QStringLiteral("result.output")).toString(), QStringLiteral("lab-1: session up"));
}

void TestPageBridge::bridgeOnlyForPortalDocuments_data()
{
    QTest::addColumn<QString>("origins"); // the bridge's list, blank-separated
    QTest::addColumn<QString>("url");
    // The result of typeof in the document: "object" with the bridge, "undefined" without it.
    QTest::addColumn<QString>("mainFrame");
    QTest::addColumn<QString>("otherDocument"); // child frame or pop-up, where there is one

    QTest::addRow("exact origin") << "{portal}" << "{portal}/probe" << "object" << "";
    QTest::addRow("exact https origin") << "{tls}" << "{tls}/probe" << "object" << "";
    // The same origin as the page's, though spelt with a trailing slash.
    QTest::addRow("port written out") << "http://localhost:{portalPort}/" << "{portal}/probe" << "object" << "";
    QTest::addRow("same host, other port") << "{portal}" << "{other}/probe" << "undefined" << "";
    QTest::addRow("same host and port, other scheme") << "https://localhost:{portalPort}" << "{portal}/probe"
                                                      << "undefined" << "";
    QTest::addRow("https origin, plain http document") << "{tls}" << "{portal}/probe" << "undefined" << "";
    // Both names lead to the same server, yet the host is compared as written and not by the
    // address behind it.
    QTest::addRow("other name of the same address") << "{portal}" << "http://127.0.0.1:{portalPort}/probe"
                                                    << "undefined" << "";
    QTest::addRow("plain http off loopback is never an origin") << "http://portal.example {portal}"
                                                                << "http://portal.example/probe" << "undefined" << "";
    QTest::addRow("host without scheme is no origin") << "localhost" << "{portal}/probe" << "undefined" << "";
    QTest::addRow("whitelisted host") << "{portal}" << "http://video.example/probe" << "undefined" << "";
    // This row and the next show that the address a document finally came from decides, not the
    // one first asked for.
    QTest::addRow("redirect from origin to other port") << "{portal}" << "{portal}/away" << "undefined" << "";
    QTest::addRow("redirect from other port to origin") << "{portal}" << "{other}/to-portal" << "object" << "";
    QTest::addRow("iframe of another origin") << "{portal}" << "{portal}/framed" << "object" << "undefined";
    QTest::addRow("pop-up window") << "{portal}" << "{portal}/opener" << "object" << "undefined";
}

void TestPageBridge::bridgeOnlyForPortalDocuments()
{
    QFETCH(QString, origins);
    QFETCH(QString, url);
    QFETCH(QString, mainFrame);
    QFETCH(QString, otherDocument);

    // Each of these rows has one entry that is dropped with a warning. The expectation must be set
    // before setBridgeOrigins, and an expected warning that never comes fails the row.
    if (QTest::currentDataTag() == QLatin1String("plain http off loopback is never an origin")
        || QTest::currentDataTag() == QLatin1String("host without scheme is no origin"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^session bridge origin ignored")));
    page()->setBridgeOrigins(expand(origins).split(QLatin1Char(' ')));
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->load(QUrl(expand(url)));
    QTRY_VERIFY(!loaded.isEmpty());
    QCOMPARE(loaded.first().first().toBool(), true);
    QWebFrame *frame = view->page()->mainFrame();
    // Asked in two ways: what the page's own script saw while loading, and what a script run now
    // sees. A bridge added late or taken away later would make the two differ.
    QCOMPARE(seenIn(frame), mainFrame);
    QCOMPARE(frame->evaluateJavaScript(QStringLiteral("typeof x2goClientManager")).toString(), mainFrame);

    if (url.endsWith(QLatin1String("/framed"))) {
        QCOMPARE(frame->childFrames().size(), 1);
        QWebFrame *child = frame->childFrames().first();
        QCOMPARE(seenIn(child), otherDocument);
        QCOMPARE(child->evaluateJavaScript(QStringLiteral("typeof x2goClientManager")).toString(), otherDocument);
    } else if (url.endsWith(QLatin1String("/opener"))) {
        HbWebView *popUp = nullptr;
        QTRY_VERIFY((popUp = popUpOtherThan(view.get())) != nullptr);
        // The pop-up loads on its own time. Until its script has run, seenIn() gives an empty
        // string and the check is tried again.
        QTRY_COMPARE(seenIn(popUp->page()->mainFrame()), otherDocument);
    }
}

void TestPageBridge::bridgeFollowsEachDocument()
{
    // A new view that has loaded nothing has no bridge either, even though the origin list is
    // already set.
    QCOMPARE(view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("typeof x2goClientManager")).toString(),
             QStringLiteral("undefined"));

    // Content without a base URL is no portal document, whatever it holds.
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->setHtml(QString::fromUtf8(probePage));
    QTRY_COMPARE(loaded.size(), 1);
    QCOMPARE(seenIn(view->page()->mainFrame()), QStringLiteral("undefined"));

    const QStringList steps = {expand("{portal}/probe"), expand("{other}/probe"), expand("{portal}/probe")};
    const QStringList expected = {"object", "undefined", "object"};
    for (int i = 0; i < steps.size(); ++i) {
        view->load(QUrl(steps.at(i)));
        // The spy keeps counting through the whole test. The setHtml() load was number 1, so step
        // 0 waits for 2 and step 2 for 4; going back makes it 5.
        QTRY_COMPARE(loaded.size(), i + 2);
        QCOMPARE(seenIn(view->page()->mainFrame()), expected.at(i));
    }
    view->back();
    QTRY_COMPARE(loaded.size(), steps.size() + 2);
    QCOMPARE(view->url(), QUrl(expand(QStringLiteral("{other}/probe"))));
    // Asked afresh instead of through window.seen, which could still hold the value from the first
    // visit if the page was restored without running its script again.
    QCOMPARE(view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("typeof x2goClientManager")).toString(),
             QStringLiteral("undefined"));
}

void TestPageBridge::originList_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("kept");

    QTest::addRow("https, default port") << QStringList{"https://portal.example"} << QStringList{"https://portal.example:443"};
    QTest::addRow("https, own port, trailing slash") << QStringList{"https://Portal.Example:8443/"}
                                                     << QStringList{"https://portal.example:8443"};
    QTest::addRow("http on loopback") << QStringList{"http://localhost:18765", "http://127.0.0.1", "http://[::1]:8080"}
                                      << QStringList{"http://localhost:18765", "http://127.0.0.1:80", "http://[::1]:8080"};
    // "localhost.example" merely begins like the loopback name and is dropped like any other plain
    // http host.
    QTest::addRow("http elsewhere") << QStringList{"http://portal.example", "http://localhost.example"} << QStringList{};
    QTest::addRow("no origin") << QStringList{"portal.example", "https://portal.example/path", "ftp://localhost",
                                              "https://user@portal.example", "https://"}
                               << QStringList{};
    QTest::addRow("empty lines") << QStringList{"", "https://portal.example", ""} << QStringList{"https://portal.example:443"};
}

void TestPageBridge::originList()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, kept);

    QRegularExpression ignored(QStringLiteral("^session bridge origin ignored"));
    int warnings = 0;
    for (const QString &entry : entries)
        warnings += entry.isEmpty() ? 0 : 1;
    // Expects one warning for each entry that is not empty and not kept. The "no origin" row has 5
    // entries and keeps 0, so 5 warnings; "empty lines" has 1 entry with text and keeps it, so
    // none.
    for (int i = 0; i < warnings - int(kept.size()); ++i)
        QTest::ignoreMessage(QtWarningMsg, ignored);
    QCOMPARE(BridgeOrigins(entries).entries(), kept);
}

void TestPageBridge::shippedBrandUsesHttps()
{
    // What the default brand ships: every bridge origin is kept, and each is https.
    const QStringList entries = readLines(QStringLiteral(TESSARO_SOURCE_DIR "/resources/brands/harbent/bridgeorigins.txt"));
    QVERIFY(!entries.isEmpty());
    const QStringList kept = BridgeOrigins(entries).entries();
    // Equal sizes mean that no shipped line was dropped as unusable.
    QCOMPARE(kept.size(), entries.size());
    // entries() writes the default port out, so the check for ":443" also rejects an https origin
    // on another port.
    for (const QString &origin : kept)
        QVERIFY2(origin.startsWith(QLatin1String("https://")) && origin.endsWith(QLatin1String(":443")), qPrintable(origin));

    // Its home and portal addresses name https too.
    QFile brand(QStringLiteral(TESSARO_SOURCE_DIR "/resources/brands/harbent/brand.cmake"));
    QVERIFY(brand.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(brand.readAll());
    QVERIFY(text.contains(QLatin1String("set(BRAND_PORTAL_SCHEME \"https\")")));
    const QRegularExpression address(QStringLiteral("set\\(BRAND_TS[12]_URL \"([^\"]*)\"\\)"));
    auto matches = address.globalMatch(text);
    int count = 0;
    while (matches.hasNext()) {
        QVERIFY(matches.next().captured(1).startsWith(QLatin1String("https://")));
        ++count;
    }
    // Without this count the loop would also pass on a file in which the pattern matched nothing.
    QCOMPARE(count, 2);
}

HB_TEST_GUI_MAIN(TestPageBridge)
#include "tst_pagebridge.moc"
