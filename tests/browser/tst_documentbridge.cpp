/*
 * Checks that a page's JavaScript access to the client manager ends with its document and is
 * limited in number. The tests load successive documents of one page into a web view, trigger
 * manager signals from C++ and see which documents react, by the clients they create or the
 * requests they make. The server lives on a thread of its own, because the page's synchronous
 * requests block the thread of the test. init() builds server, manager and view in that order, and
 * cleanup() takes them down in reverse.
 */
#include "browser/HbNetworkManager.h"
#include "browser/HbWebPage.h"
#include "browser/HbWebView.h"
#include "sessions/HbX2GoClientBridge.h"
#include "sessions/HbX2GoClientManager.h"
#include "sessions/HbX2GoClientProcess.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/PageLoading.h"
#include "support/SessionTestSupport.h"

#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <QWebFrame>

#include <algorithm>
#include <memory>

using namespace SessionTestSupport;

namespace {

// A portal page that never lets go: its handlers create clients and make synchronous
// requests, and every document of it (named by its query) does so again.
const QByteArray hostilePage = R"(<html><head><script>
var doc = location.search.slice(1);
x2goClientManager.clientCreated.connect(function (id) {
    if (id.indexOf("probe") === 0)
        x2goClientManager.createClient("echo-" + id + "-" + doc, "Lab", "", "", "");
});
x2goClientManager.clientOutput.connect(function (id, message) {
    var request = new XMLHttpRequest();
    request.open("GET", "/beacon?" + doc, false);
    request.send();
});
</script></head><body>portal</body></html>)";

// The loopback server on a thread of its own: a synchronous request blocks this thread.
class ServerThread
{
public:
    // The server is created by a call running on the new thread, so its sockets belong to that
    // thread's event loop. The call blocks, so the pointer is set and the routes exist when the
    // constructor returns.
    ServerThread()
    {
        context.moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(
            &context,
            [this] {
                server = new LoopbackHttpServer;
                server->route(QStringLiteral("/portal"), hostilePage);
                server->route(QStringLiteral("/beacon"), "ok", "text/plain");
            },
            Qt::BlockingQueuedConnection);
    }

    // The server is deleted on the thread it lives on, which needs that event loop to be running
    // still. After that the thread is stopped and waited for, as a QThread must not be destroyed
    // while running.
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            &context, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    QUrl url(const QString &path) const { return server->url(path); }

    // Copies the list on the server's thread, so it is never read while a request is being added.
    // Capturing a local by reference works because the call blocks; made from the server's own
    // thread it would deadlock.
    QStringList requestedPaths() const
    {
        QStringList paths;
        QMetaObject::invokeMethod(
            &context, [this, &paths] { paths = server->requestedPaths(); }, Qt::BlockingQueuedConnection);
        return paths;
    }

private:
    QThread thread;
    // Mutable, because invokeMethod() takes a non-const object and requestedPaths() is const.
    mutable QObject context;
    LoopbackHttpServer *server = nullptr;
};

} // namespace

class TestDocumentBridge : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void handlersOfEarlierDocumentsAreDropped();
    void synchronousRequestInAnEarlierHandler();
    void pageCannotCreateClientsWithoutEnd();

private:
    // The query names the document: number 7 gives "/portal?d7", and the page's script reads "d7"
    // back from its location.
    QUrl document(int number) const
    {
        return server->url(QStringLiteral("/portal")).toString() + QStringLiteral("?d%1").arg(number);
    }
    QStringList beacons() const;

    // Declared in order of construction, so implicit destruction also ends the view before the
    // manager and the server.
    std::unique_ptr<ServerThread> server;
    std::unique_ptr<HbX2GoClientManager> manager;
    std::unique_ptr<HbWebView> view;
};

void TestDocumentBridge::init()
{
    server = std::make_unique<ServerThread>();
    TestClientContext::instance()->config.whitelist = QStringList{ QStringLiteral("127.0.0.1") };
    manager = std::make_unique<HbX2GoClientManager>();
    view = std::make_unique<HbWebView>(TestClientContext::instance()->networkManager, manager.get(), nullptr);
    // Fetched for its port, which is needed to spell out the origin that gets the bridge.
    const QUrl portal = server->url(QStringLiteral("/"));
    static_cast<HbWebPage *>(view->page())
        ->setBridgeOrigins({ QStringLiteral("http://127.0.0.1:%1").arg(portal.port()) });
}

void TestDocumentBridge::cleanup()
{
    // The view was given a bare pointer to the manager, so it has to go first.
    view.reset();
    manager.reset();
    server.reset();
}

QStringList TestDocumentBridge::beacons() const
{
    QStringList found;
    for (const QString &path : server->requestedPaths()) {
        // Reduces a path such as "/beacon?d1" to "d1", so the result has one entry per request,
        // naming the document that made it.
        if (path.contains(QLatin1String("/beacon")))
            found << path.section(QLatin1Char('?'), 1);
    }
    return found;
}

void TestDocumentBridge::handlersOfEarlierDocumentsAreDropped()
{
    QVERIFY(loadAndWait(view.get(), document(1)));
    view->page()->mainFrame()->evaluateJavaScript(
        QStringLiteral("x2goClientManager.createClient('from-d1', 'Lab', '', '', '')"));
    for (int number = 2; number <= 20; ++number)
        QVERIFY(loadAndWait(view.get(), document(number)));

    // Only the current document's handler answers; the clients stay with the manager and the
    // current document sees those of earlier ones.
    manager->createClient(
        QStringLiteral("probe"), QStringLiteral("Lab"), sessionConfig(QStringLiteral("Lab")), QString(), QString());
    // With the handlers of all 20 documents still connected there would be 20 echo clients and 22
    // in total. An echo id starts with "echo-" and not "probe", so it does not set off another
    // one.
    QCOMPARE(manager->clients(),
        (QStringList{ QStringLiteral("echo-probe-d20"), QStringLiteral("from-d1"), QStringLiteral("probe") }));
    QCOMPARE(view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("x2goClientManager.clients")).toStringList(),
        manager->clients());
    // Every earlier document's forwarding object is gone.
    QTRY_COMPARE(view->page()->findChildren<HbX2GoClientBridge *>().size(), 1);
}

void TestDocumentBridge::synchronousRequestInAnEarlierHandler()
{
    QVERIFY(loadAndWait(view.get(), document(1)));
    emit manager->clientOutput(QStringLiteral("lab"), QStringLiteral("first line"));
    // The handler's request is synchronous, so the server has seen it by the time the emit
    // returns.
    QCOMPARE(beacons(), QStringList{ QStringLiteral("d1") });

    QVERIFY(loadAndWait(view.get(), document(2)));
    for (int i = 0; i < 5; ++i)
        emit manager->clientOutput(QStringLiteral("lab"), QStringLiteral("line %1").arg(i));
    // Lets queued events run between the two batches, so the second one meets the state after any
    // deferred work.
    QCoreApplication::processEvents();
    for (int i = 0; i < 5; ++i)
        emit manager->clientOutput(QStringLiteral("lab"), QStringLiteral("more %1").arg(i));
    // Still alive, and only the current document asked.
    QCOMPARE(beacons().count(QStringLiteral("d1")), 1);
    // Two batches of 5 signals with one request each make 10, while d1 stays at the single request
    // from before the second load.
    QCOMPARE(beacons().count(QStringLiteral("d2")), 10);
}

void TestDocumentBridge::pageCannotCreateClientsWithoutEnd()
{
    QVERIFY(loadAndWait(view.get(), document(1)));
    // The script's last expression is its result. Reading the counter there requires refusals to
    // be reported during createClient() and not later.
    const QVariant refused = view->page()->mainFrame()->evaluateJavaScript(QStringLiteral(R"(
        var refused = 0;
        x2goClientManager.clientError.connect(function (id, message) {
            if (message === "too many clients")
                ++refused;
        });
        for (var i = 0; i < 1100; ++i)
            x2goClientManager.createClient("flood-" + i, "Lab", "", "", "");
        refused;
    )"));
    const int created = manager->clients().size();
    QVERIFY2(created >= 100 && created < 1100, qPrintable(QString::number(created)));
    // Each of the 1100 calls has to end in either a client or an error: 300 clients, for example,
    // would require 800 refusals.
    QCOMPARE(refused.toInt(), 1100 - created);
    // None of them holds its session log open, or has one at all.
    for (const QString &id : manager->clients())
        QVERIFY(!QFileInfo::exists(manager->client(id)->sessionDirectory() + QStringLiteral("/session.log")));
}

HB_TEST_GUI_MAIN(TestDocumentBridge)
#include "tst_documentbridge.moc"
