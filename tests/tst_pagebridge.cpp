/*
 * Checks which web documents get the session manager as window.x2goClientManager, and that a
 * portal script can use its methods, properties and signals. A loopback server set as the proxy
 * answers for all the example hosts. The test pages store the type of the bridge in window.seen
 * while they load, and the tests read that back from the frame. init() builds a new recorder,
 * bridge and view for a test, and cleanup() removes the windows and then checks that no address
 * was handed to the system.
 */
#include "app/HbClientApp.h"
#include "browser/HbNetworkManager.h"
#include "browser/HbWebPage.h"
#include "browser/HbWebView.h"
#include "sessions/HbX2GoClientManager.h"
#include "support/HbTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/SystemUrlRecorder.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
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
    // Q_INVOKABLE makes a method that is not a slot callable from the page's script.
    Q_INVOKABLE QString loggedOutput(const QString &clientId) const { return QStringLiteral("output of ") + clientId; }

    // Arguments of the latest createClient call in the order of its parameters, so a swapped pair
    // shows up in the comparison.
    QStringList lastArguments;

public slots:
    // The signal goes out before this returns, and the list is extended before that, so a handler
    // in the page already finds the new client in the list.
    void createClient(const QString &clientId, const QString &session, const QString &config, const QString &key,
                      const QString &password)
    {
        lastArguments = QStringList{clientId, session, config, key, password};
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

// Gives "object" or "undefined" as the page's script recorded it, and an empty string while that
// script has not run. The waiting for the pop-up relies on the empty string differing from
// "undefined".
QString seenIn(QWebFrame *frame)
{
    return frame->evaluateJavaScript(QStringLiteral("window.seen")).toString();
}

// Returns the first other top-level web view, or null when there is none yet. It cannot tell
// pop-ups apart, so those of earlier tests must be gone, which cleanup() sees to.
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

private:
    // The server lasts for the whole run, the other three are renewed in init(). The view is
    // declared after the bridge it is given as a plain pointer, so it is also destroyed before it.
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<SystemUrlRecorder> system;
    std::unique_ptr<BridgeDouble> bridge;
    std::unique_ptr<HbWebView> view;
};

void TestPageBridge::initTestCase()
{
    server = std::make_unique<LoopbackHttpServer>();
    QVERIFY(server->isListening());
    // The host names below need no name lookup of their own, since requests go to the local server
    // as their proxy.
    HbClientApp::instance()->networkManager->setProxy(server->asProxy());
    HbClientApp::instance()->whitelist = QStringList{QStringLiteral("example")};

    // Routes are given by path without a host, so the same page serves as a portal document or a
    // foreign one depending on the address it is loaded from.
    server->route(QStringLiteral("/probe"), probePage);
    server->redirect(QStringLiteral("/away"), QUrl(QStringLiteral("http://video.example/probe")));
    server->redirect(QStringLiteral("/to-portal"), QUrl(QStringLiteral("http://portal.example/probe")));
    // Parent and child frame each have their own window object and so their own record of what
    // they saw.
    server->route(QStringLiteral("/framed"), R"(<html><head><script>window.seen = typeof window.x2goClientManager;</script>
</head><body><iframe id="child" src="http://video.example/probe"></iframe></body></html>)");
    // The pop-up is opened with a portal address, so its host alone does not explain the missing
    // bridge that the test expects there.
    server->route(QStringLiteral("/opener"), R"(<html><head><script>window.seen = typeof window.x2goClientManager;
window.open("http://portal.example/probe", "popup");</script></head><body>opener</body></html>)");
    // Both handlers are connected before createClient is called, because clientCreated is emitted
    // during that call and a later connection would miss it.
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
    // The network manager belongs to the application and is shared, so it must not keep pointing
    // to a server that goes away with this test object.
    HbClientApp::instance()->networkManager->setProxy(QNetworkProxy::DefaultProxy);
}

void TestPageBridge::init()
{
    system = std::make_unique<SystemUrlRecorder>();
    bridge = std::make_unique<BridgeDouble>();
    // The bridge has to exist before the view, which takes its address here.
    view = std::make_unique<HbWebView>(HbClientApp::instance()->networkManager, bridge.get(), nullptr);
    // The cast is unchecked and relies on the view creating an HbWebPage as its page. The host
    // list must be set before a test loads anything.
    static_cast<HbWebPage *>(view->page())->setBridgeHosts({QStringLiteral("portal.example")});
}

void TestPageBridge::cleanup()
{
    // The view goes first: its unique_ptr owns it, and if it were still among the top-level
    // widgets the loop would delete it a second time. What the loop then finds are pop-ups, which
    // nothing in this class owns.
    view.reset();
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<HbWebView *>(widget))
            delete widget;
    }
    QVERIFY2(system->urls().isEmpty(), "nothing here may leave the program");
    system.reset();
}

void TestPageBridge::bridgeIsCallableFromPortalScripts()
{
    // The spy is set up before loading starts so that the signal cannot be missed.
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->load(QUrl(QStringLiteral("http://portal.example/portal")));
    QVERIFY(loaded.wait());
    QCOMPARE(loaded.first().first().toBool(), true);

    QWebFrame *frame = view->page()->mainFrame();
    // The script's object is fetched as one JSON string and parsed here, which gives all its
    // fields from the same moment.
    const QJsonObject result =
        QJsonDocument::fromJson(frame->evaluateJavaScript(QStringLiteral("JSON.stringify(result)")).toString().toUtf8())
            .object();
    QCOMPARE(result.value("type").toString(), QStringLiteral("object"));
    QCOMPARE(bridge->lastArguments,
             (QStringList{"lab-1", "session", "config text", "key text", "secret"}));
    QCOMPARE(result.value("created").toString(), QStringLiteral("lab-1"));
    QCOMPARE(result.value("clients").toVariant().toStringList(), QStringList{"lab-1"});
    QCOMPARE(result.value("logged").toString(), QStringLiteral("output of lab-1"));

    // Emitted from C++ long after the page's script has ended: the connection made by the page
    // must still work, and the handler joins the two arguments to "lab-1: session up".
    emit bridge->clientOutput(QStringLiteral("lab-1"), QStringLiteral("session up"));
    QCOMPARE(frame->evaluateJavaScript(QStringLiteral("result.output")).toString(), QStringLiteral("lab-1: session up"));
}

void TestPageBridge::bridgeOnlyForPortalDocuments_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("mainFrame");
    QTest::addColumn<QString>("otherDocument"); // child frame or pop-up, where there is one

    QTest::addRow("bridge host") << "http://portal.example/probe" << "object" << "";
    QTest::addRow("sub-domain of bridge host") << "http://lab.portal.example/probe" << "object" << "";
    QTest::addRow("whitelisted other host") << "http://video.example/probe" << "undefined" << "";
    QTest::addRow("bridge entry followed by a label") << "http://portal.example.video.example/probe" << "undefined" << "";
    QTest::addRow("letters before the bridge entry") << "http://myportal.example/probe" << "undefined" << "";
    QTest::addRow("redirect from bridge host to other host") << "http://portal.example/away" << "undefined" << "";
    QTest::addRow("redirect from other host to bridge host") << "http://video.example/to-portal" << "object" << "";
    QTest::addRow("iframe of another origin") << "http://portal.example/framed" << "object" << "undefined";
    QTest::addRow("pop-up window") << "http://portal.example/opener" << "object" << "undefined";
}

void TestPageBridge::bridgeOnlyForPortalDocuments()
{
    QFETCH(QString, url);
    QFETCH(QString, mainFrame);
    QFETCH(QString, otherDocument);

    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->load(QUrl(url));
    QTRY_VERIFY(!loaded.isEmpty());
    QCOMPARE(loaded.first().first().toBool(), true);
    QWebFrame *frame = view->page()->mainFrame();
    QCOMPARE(seenIn(frame), mainFrame);
    // Asked again after loading, as the page's own record would not show a bridge that was added
    // or taken away later.
    QCOMPARE(frame->evaluateJavaScript(QStringLiteral("typeof x2goClientManager")).toString(), mainFrame);

    if (url.endsWith(QLatin1String("/framed"))) {
        QCOMPARE(frame->childFrames().size(), 1);
        QWebFrame *child = frame->childFrames().first();
        QCOMPARE(seenIn(child), otherDocument);
        QCOMPARE(child->evaluateJavaScript(QStringLiteral("typeof x2goClientManager")).toString(), otherDocument);
    } else if (url.endsWith(QLatin1String("/opener"))) {
        HbWebView *popUp = nullptr;
        // The window may appear after the opener has finished loading, so both steps poll. The
        // second one waits until the script in the pop-up has stored its result.
        QTRY_VERIFY((popUp = popUpOtherThan(view.get())) != nullptr);
        QTRY_COMPARE(seenIn(popUp->page()->mainFrame()), otherDocument);
    }
}

void TestPageBridge::bridgeFollowsEachDocument()
{
    // Before anything is loaded the blank page must have no bridge either.
    QCOMPARE(view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("typeof x2goClientManager")).toString(),
             QStringLiteral("undefined"));

    // Content without a base URL is no portal document, whatever it holds.
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->setHtml(QString::fromUtf8(probePage));
    QTRY_COMPARE(loaded.size(), 1);
    QCOMPARE(seenIn(view->page()->mainFrame()), QStringLiteral("undefined"));

    const QStringList steps = {"http://portal.example/probe", "http://video.example/probe",
                               "http://portal.example/probe"};
    const QStringList expected = {"object", "undefined", "object"};
    for (int i = 0; i < steps.size(); ++i) {
        view->load(QUrl(steps.at(i)));
        // The spy keeps counting over the whole test. setHtml gave the first signal, so step i
        // ends at i + 2: the three steps end at 2, 3 and 4, and going back makes 5.
        QTRY_COMPARE(loaded.size(), i + 2);
        QCOMPARE(seenIn(view->page()->mainFrame()), expected.at(i));
    }
    // Leads from the second portal page back to the foreign one, so returning through the history
    // must take the bridge away as a new load does.
    view->back();
    QTRY_COMPARE(loaded.size(), steps.size() + 2);
    QCOMPARE(view->url(), QUrl(QStringLiteral("http://video.example/probe")));
    QCOMPARE(view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("typeof x2goClientManager")).toString(),
             QStringLiteral("undefined"));
}

HB_TEST_APP_MAIN(TestPageBridge)
#include "tst_pagebridge.moc"
