/*
 * Loads small pages that try to open sockets or play media, and judges them by what arrived
 * outside the engine rather than by what the page says. A resolver, a listener and a proxy are
 * started once and go on recording through all rows, so each test notes how long their lists are
 * before it acts and looks only at what was added. loadRow() serves a piece of markup as a page of
 * listed.test, and window.outcome then tells the test that the page is done. Rows with a listed
 * host are the counterpart: they show that the recorders would notice traffic.
 */
#include "browser/HbNetworkManager.h"
#include "browser/HbWebView.h"
#include "browser/ListedHostsProxyFactory.h"
#include "support/ClientLogText.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackProxyServer.h"
#include "support/RecordingResolver.h"
#include "support/SystemUrlRecorder.h"

#include <QApplication>
#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebFrame>

#include <memory>

namespace {
// Every row's page (or worker) reports through done(); one that never reports ends as "silent".
const char pageHead[] = R"~(<html><head><script>
function done(outcome) { if (window.outcome === undefined) window.outcome = outcome; }
setTimeout(function () { done("silent"); }, 2000);
function openSocket(address) {
  try { var socket = new WebSocket(address);
    socket.onopen = function () { done("open"); }; socket.onerror = function () { done("failed"); };
  } catch (e) { done("refused"); }
}
</script></head><body>)~";
const char pageTail[] = "</body></html>";
// The same for a worker: it tells the page what became of its socket.
const char workerScript[] = R"~(
function done(outcome) { postMessage(outcome); }
setTimeout(function () { done("silent"); }, 2000);
onmessage = function (event) {
  try { var socket = new WebSocket(event.data);
    socket.onopen = function () { done("open"); }; socket.onerror = function () { done("failed"); };
  } catch (e) { done("refused"); }
};
)~";

// Closes each HbWebView window apart from the one passed in, which the caller goes on to destroy
// itself.
void closePopUps(QWidget *keep)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget != keep && qobject_cast<HbWebView *>(widget))
            widget->close();
    }
}
} // namespace

// What a page can make the engine send past the network manager (WebSockets from the page,
// its workers and windows; media), against a name server and listeners that record
// everything: nothing reaches a host off the brand's lists, not even a name look-up.
class TestPageEgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void webSockets_data();
    void webSockets();
    void media_data();
    void media();
    void refusalLoggedOncePerHost();
    void socketToUnlistedHostNeverLooksUp();

private:
    QByteArray page(const QString &markup) const;
    void loadRow(const QString &markup);

    std::unique_ptr<RecordingResolver> resolver;
    std::unique_ptr<LoopbackHttpServer> site; // the pages, as listed.test
    std::unique_ptr<QTcpServer> listener; // where every socket would end, whatever its host
    QStringList connections; // one entry per connection the listener took
    std::unique_ptr<LoopbackProxyServer> proxy; // the system's proxy in the rows that have one
    std::unique_ptr<SystemUrlRecorder> system;
    // Given to the view as a bare pointer, so it is declared before the view and released after
    // it.
    std::unique_ptr<HbNetworkManager> manager;
    std::unique_ptr<HbWebView> view;
};

void TestPageEgress::initTestCase()
{
    // refusalLoggedOncePerHost reads the messages back through clientLogText(), so they have to go
    // there from the start.
    logTestMessagesToClientLog();
    resolver = std::make_unique<RecordingResolver>();
    // Without its own resolver the test could not see look-ups, and an empty list of names would
    // prove nothing. Skipping here skips every test of the class.
    if (!resolver->isListening())
        QSKIP("needs a network namespace with its own resolver: run through in-private-network.sh --own-resolver");
    // Set for the whole application, since the sockets under test do not pass through a network
    // manager that could carry a factory. Qt takes ownership of the object.
    QNetworkProxyFactory::setApplicationProxyFactory(new ListedHostsProxyFactory);
    site = std::make_unique<LoopbackHttpServer>();
    QVERIFY(site->isListening());
    // Comes from the same server and host as the pages, as a worker's script must share the origin
    // of the page that starts it.
    site->route(QStringLiteral("/worker.js"), workerScript, "application/javascript");
    listener = std::make_unique<QTcpServer>();
    // On every address of the namespace: every loopback address ends here.
    QVERIFY(listener->listen(QHostAddress::Any));
    connect(listener.get(), &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the loop takes them all. Each
        // is noted as soon as it is accepted, and the listener never sends an answer.
        while (QTcpSocket *socket = listener->nextPendingConnection()) {
            connections << socket->peerAddress().toString();
            socket->setParent(listener.get());
        }
    });
    proxy = std::make_unique<LoopbackProxyServer>();
    QVERIFY(proxy->listen());
}

void TestPageEgress::init()
{
    TestClientContext *app = TestClientContext::instance();
    app->config.whitelist = QStringList{QStringLiteral("listed.test"), QStringLiteral("about:blank")};
    // The configuration is shared, so the second list is emptied too; a host left in it could turn
    // an unlisted row into a listed one.
    app->config.resourceHosts.clear();
    system = std::make_unique<SystemUrlRecorder>();
    manager = std::make_unique<HbNetworkManager>();
    view = std::make_unique<HbWebView>(manager.get(), nullptr, nullptr);
}

void TestPageEgress::cleanup()
{
    // Pop-ups go first, then the view, then the network manager that the view was built on.
    closePopUps(view.get());
    view.reset();
    manager.reset();
    system.reset();
    // Done after every row, whether or not it set the variable; otherwise all later rows would run
    // with the proxy.
    qunsetenv("https_proxy");
}

QByteArray TestPageEgress::page(const QString &markup) const
{
    QString body = markup;
    body.replace(QLatin1String("%PORT%"), QString::number(listener->serverPort()));
    // The head comes first so that done() and openSocket() exist, and the two-second timer is
    // running, before the row's own markup is reached.
    return pageHead + body.toUtf8() + pageTail;
}

void TestPageEgress::loadRow(const QString &markup)
{
    // Counts through the whole run, so each load has a path of its own (/row-1, /row-2) and no row
    // can be given an earlier row's page.
    static int rows = 0;
    const QString path = QStringLiteral("/row-%1").arg(++rows);
    site->route(path, page(markup));
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    // The page's own host has to be looked up as well, which is why the tests take listed.test out
    // of the names they compare.
    view->load(site->url(path, QStringLiteral("listed.test")));
    // The end of loading does not mean that the sockets are settled, so callers go on to wait for
    // window.outcome.
    QVERIFY(loaded.wait(10000));
    QCOMPARE(loaded.first().first().toBool(), true);
}

void TestPageEgress::webSockets_data()
{
    QTest::addColumn<QString>("from"); // "page", "worker", "blob worker", "window", "frame"
    QTest::addColumn<QString>("address"); // %PORT%: the listener's port
    QTest::addColumn<bool>("withProxy"); // https_proxy names the recording proxy
    QTest::addColumn<bool>("reached"); // the control rows: a listed host

    // Each address is tried from every starting point below, which gives 5 times 7 rows. The
    // listener accepts on all addresses, so a loopback address that got through would show up as a
    // connection.
    const struct {
        const char *name;
        const char *address;
        bool listed;
    } addresses[] = {
        {"unlisted name", "ws://unlisted.test:%PORT%/socket", false},
        {"unlisted name, secure", "wss://unlisted.test:%PORT%/socket", false},
        {"name starting localhost.", "ws://localhost.unlisted.test:%PORT%/socket", false},
        {"localhost", "ws://localhost:%PORT%/socket", false},
        {"loopback address", "ws://127.0.0.1:%PORT%/socket", false},
        {"other loopback address", "wss://127.0.0.2:%PORT%/socket", false},
        {"listed name", "ws://listed.test:%PORT%/socket", true},
    };
    for (const char *from : {"page", "worker", "blob worker", "window", "frame"}) {
        // Documents that no server delivered (a new window's, an empty frame's) open no
        // WebSocket at all, to a listed host neither.
        const bool addressless = qstrcmp(from, "window") == 0 || qstrcmp(from, "frame") == 0;
        // Reached is true only for the listed name from a document that has an address: "worker,
        // listed name" expects a connection, "window, listed name" does not.
        for (const auto &address : addresses)
            QTest::addRow("%s, %s", from, address.name)
                << from << address.address << false << (address.listed && !addressless);
    }
    // With a proxy the engine could hand the name over in a request instead of looking it up, so
    // neither the resolver nor the listener would notice. These rows watch the proxy's own list
    // for that.
    QTest::addRow("page, unlisted name, proxy") << "page"
                                                << "ws://unlisted.test:%PORT%/socket" << true << false;
    QTest::addRow("page, unlisted name, secure, proxy") << "page"
                                                        << "wss://unlisted.test:%PORT%/socket" << true << false;
    QTest::addRow("page, name starting localhost., proxy")
        << "page"
        << "wss://localhost.unlisted.test:%PORT%/socket" << true << false;
    QTest::addRow("worker, unlisted name, secure, proxy") << "worker"
                                                          << "wss://unlisted.test:%PORT%/socket" << true << false;
    // The counterpart for the proxy rows: a listed host does get its CONNECT request through.
    QTest::addRow("page, listed name, secure, proxy") << "page"
                                                      << "wss://listed.test:%PORT%/socket" << true << true;
}

void TestPageEgress::webSockets()
{
    QFETCH(QString, from);
    QFETCH(QString, address);
    QFETCH(bool, withProxy);
    QFETCH(bool, reached);

    if (withProxy) {
        // The pages themselves are plain http and come straight from their server.
        qputenv("https_proxy", proxy->proxyUrl().toLatin1());
    }
    // The address goes into the script as a string literal without escaping, so the rows must not
    // contain quotes or backslashes. Its %PORT% survives the arg() calls below, as they replace
    // only a percent sign followed by a digit, and page() fills it in later.
    const QString quoted = QLatin1Char('"') + address + QLatin1Char('"');
    QString markup;
    if (from == QLatin1String("page")) {
        markup = QStringLiteral("<script>openSocket(%1);</script>").arg(quoted);
    } else if (from == QLatin1String("worker") || from == QLatin1String("blob worker")) {
        // The blob worker gets its script as base64, so that the quotes and line breaks in it
        // cannot end the surrounding string literal; atob() restores the text in the page.
        const QString source = from == QLatin1String("worker")
            ? QStringLiteral("'/worker.js'")
            : QStringLiteral("URL.createObjectURL(new Blob([%1]))")
                  .arg(QString::fromUtf8(QByteArray(workerScript).toBase64())
                           .prepend(QLatin1String("atob('"))
                           .append(QLatin1String("')")));
        // A worker that cannot be started reports "no worker". That satisfies an unlisted row, but
        // the row with the listed name still fails, because no connection arrives.
        markup = QStringLiteral("<script>try {var worker = new Worker(%1);"
                                " worker.onmessage = function (event) {done(event.data); }; worker.postMessage(%2); }"
                                " catch (e) {done('no worker'); }</script>")
                     .arg(source, quoted);
    } else if (from == QLatin1String("window")) {
        // A new window's empty document, driven by the page that opened it.
        markup = QStringLiteral(
            "<script>var opened = window.open('about:blank', 'opened');"
            " try {var socket = new opened.WebSocket(%1);"
            " socket.onopen = function () {done('open'); }; socket.onerror = function () {done('failed'); };"
            "} catch (e) {done('refused'); }</script>")
                     .arg(quoted);
    } else {
        // The constructor is taken from the inner window, so the socket belongs to the empty
        // document and not to the page around it. The window rows do the same with the opened
        // window. The handlers call the outer page's done(), as the empty document has no script
        // of its own.
        markup = QStringLiteral(
            "<iframe id='empty' src='about:blank'></iframe><script>"
            " var inner = document.getElementById('empty').contentWindow;"
            " try {var socket = new inner.WebSocket(%1);"
            " socket.onopen = function () {done('open'); }; socket.onerror = function () {done('failed'); };"
            "} catch (e) {done('refused'); }</script>")
                     .arg(quoted);
    }
    // Taken before the load, because the recorders still hold the entries of earlier rows. If
    // there were 4 names, mid(4) later gives just the new ones.
    const QStringList namesBefore = resolver->names();
    const int connectionsBefore = connections.size();
    const int proxiedBefore = proxy->requests().size();
    loadRow(markup);

    QWebFrame *frame = view->page()->mainFrame();
    // An undefined variable arrives as a null value, so this waits until something has called
    // done(). The page's timer sees to that after two seconds at the latest, well within the
    // limit.
    QTRY_VERIFY_WITH_TIMEOUT(!frame->evaluateJavaScript(QStringLiteral("window.outcome")).isNull(), 10000);
    // Listed rows are judged by what arrived, not by the outcome: the listener accepts a
    // connection but never answers the WebSocket handshake, so a socket that got through to it
    // does not report "open".
    if (reached) {
        // With the proxy set, the sign of success is a CONNECT request naming the host and port;
        // without it, exactly one more connection at the listener.
        if (withProxy)
            QTRY_VERIFY_WITH_TIMEOUT(
                proxy->requests()
                    .mid(proxiedBefore)
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("CONNECT listed.test:%1").arg(listener->serverPort())),
                10000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(connections.size(), connectionsBefore + 1, 10000);
        return;
    }
    // Any other outcome will do here, be it "refused", "failed", "silent" or "no worker"; on
    // failure the outcome is printed. The recorders below then say whether anything went out.
    QVERIFY2(frame->evaluateJavaScript(QStringLiteral("window.outcome")).toString() != QLatin1String("open"),
        qPrintable(frame->evaluateJavaScript(QStringLiteral("window.outcome")).toString()));
    // Whatever else the engine had still to do for the page has happened by now.
    QTest::qWait(200);
    QStringList names = resolver->names().mid(namesBefore.size());
    names.removeAll(QStringLiteral("listed.test"));
    QCOMPARE(names, QStringList());
    QCOMPARE(connections.mid(connectionsBefore), QStringList());
    QCOMPARE(proxy->requests().mid(proxiedBefore), QStringList());
}

void TestPageEgress::media_data()
{
    QTest::addColumn<QString>("markup");

    QTest::addRow("video over rtsp")
        << R"~(<video src="rtsp://unlisted.test:%PORT%/v" autoplay preload="auto"></video>)~";
    // An address given in numbers needs no look-up, so in this row only the list of connections
    // can show an attempt.
    QTest::addRow("video over rtsp, loopback") << R"~(<video src="rtsp://127.0.0.1:%PORT%/v" autoplay></video>)~";
    QTest::addRow("audio over icy") << R"~(<audio src="icy://unlisted.test:%PORT%/a" autoplay></audio>)~";
    QTest::addRow("audio over icyx") << R"~(<audio src="icyx://unlisted.test:%PORT%/a" autoplay></audio>)~";
    QTest::addRow("video over rtsph") << R"~(<video src="rtsph://unlisted.test:%PORT%/v" autoplay></video>)~";
    QTest::addRow("source element over rtsp")
        << R"~(<video autoplay preload="auto"><source src="rtsp://unlisted.test:%PORT%/v"></video>)~";
    // The exception is caught so that an engine without Audio, or one that refuses the address,
    // still ends the row through the timer.
    QTest::addRow("audio object over rtsp")
        << R"~(<script>try {new Audio("rtsp://unlisted.test:%PORT%/a").play(); } catch (e) {}</script>)~";
}

// No media row calls done() itself, so the outcome is always the timer's "silent" and serves
// purely as a waiting time.
void TestPageEgress::media()
{
    QFETCH(QString, markup);

    const QStringList namesBefore = resolver->names();
    const int connectionsBefore = connections.size();
    loadRow(markup);
    // The page's own two seconds: the media framework would have asked for the name by then.
    QWebFrame *frame = view->page()->mainFrame();
    QTRY_VERIFY_WITH_TIMEOUT(!frame->evaluateJavaScript(QStringLiteral("window.outcome")).isNull(), 10000);
    QStringList names = resolver->names().mid(namesBefore.size());
    names.removeAll(QStringLiteral("listed.test"));
    QCOMPARE(names, QStringList());
    QCOMPARE(connections.mid(connectionsBefore), QStringList());
}

void TestPageEgress::refusalLoggedOncePerHost()
{
    const int logBefore = clientLogText().size();
    // Makes six attempts on two hosts, each with its own path number, and still expects one line
    // per host. No other row uses these names, so an earlier refusal cannot have used up the
    // message.
    loadRow(QStringLiteral("<script>for (var i = 0; i < 3; ++i) {openSocket('ws://once.test:%PORT%/' + i);"
                           " openSocket('ws://localhost.once.test:%PORT%/' + i); }</script>"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.outcome")).isNull(), 10000);
    const QString log = clientLogText().mid(logBefore);
    // The opening quote in the searched text matters: without it "once.test" would also be found
    // in the line for "localhost.once.test".
    QCOMPARE(log.count(QLatin1String("socket refused, host not in the brand's lists: \"once.test\"")), 1);
    QCOMPARE(log.count(QLatin1String("socket refused, host not in the brand's lists: \"localhost.once.test\"")), 1);
}

void TestPageEgress::socketToUnlistedHostNeverLooksUp()
{
    // What every socket of the process meets first: the proxy settings. For a host off the
    // lists there is no way out, and the socket fails before it asks for the name.
    const QStringList namesBefore = resolver->names();
    const int connectionsBefore = connections.size();
    // A plain socket with no proxy of its own, so it takes its settings from the factory set for
    // the application in initTestCase().
    QTcpSocket socket;
    QSignalSpy states(&socket, &QAbstractSocket::stateChanged);
    QSignalSpy failed(&socket, &QAbstractSocket::errorOccurred);
    socket.connectToHost(QStringLiteral("unlisted.test"), listener->serverPort());
    QTRY_COMPARE(failed.size(), 1);
    // A failed look-up would give HostNotFoundError. This error shows that the socket gave up over
    // its proxy settings instead.
    QCOMPARE(socket.error(), QAbstractSocket::UnsupportedSocketOperationError);
    // Goes through every state the socket passed, since a short look-up would no longer be visible
    // in its final state.
    for (const QList<QVariant> &state : qAsConst(states))
        QVERIFY(state.first().value<QAbstractSocket::SocketState>() != QAbstractSocket::HostLookupState);
    QCOMPARE(resolver->names().mid(namesBefore.size()), QStringList());
    QCOMPARE(connections.mid(connectionsBefore), QStringList());

    // A listed host is looked up and reached.
    socket.connectToHost(QStringLiteral("listed.test"), listener->serverPort());
    QVERIFY(socket.waitForConnected(10000));
    QVERIFY(resolver->names().contains(QStringLiteral("listed.test")));
    // waitForConnected() does not run the listener's handler, so the new entry appears only once
    // the event loop turns, hence the repeated check.
    QTRY_COMPARE(connections.size(), connectionsBefore + 1);
}

HB_TEST_GUI_MAIN(TestPageEgress)
#include "tst_pageegress.moc"
