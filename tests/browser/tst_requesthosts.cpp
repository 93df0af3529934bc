#include "browser/BridgeOrigins.h"
#include "browser/HbNetworkManager.h"
#include "browser/HbWebView.h"
#include "browser/ListedHostsProxyFactory.h"
#include "browser/RequestHosts.h"
#include "browser/SystemHandOff.h"
#include "core/TextResources.h"
#include "support/ClientLogText.h"
#include "support/FileContents.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/SystemUrlRecorder.h"
#include "support/TestCertificates.h"

#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QWebFrame>

#include <memory>

namespace {
// Every row's page reports through done(); a row whose element never reports ends as "silent".
const char pageHead[] = R"~(<html><head><script>
function done(outcome) { if (window.outcome === undefined) window.outcome = outcome; }
setTimeout(function () { done("silent"); }, 3000);
</script></head><body>)~";
// This script sits after the row's markup, so window.goesOn is set only once the parser has got
// past that markup. The tests read it to prove that a refused element did not stop the rest of the
// page.
const char pageTail[] = R"~(<script>window.goesOn = true;</script></body></html>)~";

// A picture the engine shows, so a row that arrives loads without error.
const QByteArray onePixelGif = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");

// Finds a line such as set(BRAND_LOGIN_HOST "portal.example") and returns portal.example, the text
// up to the next quote. A name that is not set gives an empty string, which the caller notices as
// an address without a host.
QString brandValue(const QString &brandCmake, const QString &name)
{
    // The name goes into the pattern unescaped, so it has to be free of regular expression
    // characters, as the BRAND_ names are.
    const QRegularExpression line(QStringLiteral("set\\(%1 \"([^\"]*)\"\\)").arg(name));
    return line.match(brandCmake).captured(1);
}

// A script value that is undefined comes back as a null QVariant. The tests use that to tell "not
// reported yet" from a real outcome.
QVariant evaluate(QWebView *view, const QString &script)
{
    return view->page()->mainFrame()->evaluateJavaScript(script);
}

// Closes the windows that pages opened during a row, which are top-level views of their own, and
// leaves the row's view and widgets of other kinds alone.
void closePopUps(QWidget *keep)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget != keep && qobject_cast<HbWebView *>(widget))
            widget->close();
    }
}
} // namespace

// The two servers live through all rows, so their request records keep growing. The manager and
// the view are replaced for every row.
class TestRequestHosts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void allows_data();
    void allows();
    void hostilePage_data();
    void hostilePage();
    void plainHttpStaysOffHttpsPages_data();
    void plainHttpStaysOffHttpsPages();
    void refusalFailsAtOnceAndIsLoggedOncePerHost();
    void webSocketToUnlistedHostRefused();
    void brandAddressesStayInside_data();
    void brandAddressesStayInside();

private:
    // The page of a row: the row's markup between the reporting head and the tail.
    QByteArray page(const QString &markup) const;

    std::unique_ptr<LoopbackHttpServer> listed;   // 127.0.0.1, on the whitelist
    std::unique_ptr<LoopbackHttpServer> unlisted; // reached as "localhost", listed only where a row says so
    std::unique_ptr<SystemUrlRecorder> system;
    // The view is given this as a plain pointer, so the manager has to outlive it. It is declared
    // first and released last for that reason.
    std::unique_ptr<HbNetworkManager> manager;
    std::unique_ptr<HbWebView> view;
    // The generated certificate files are in this folder, which is deleted with the object, so it
    // has to last as long as the tests that read them.
    QTemporaryDir certificateDir;
    TestCertificates certificates;
};

// Runs once, before any row. The proxy factory applies to the whole process and belongs to Qt from
// the call on, so nothing here deletes it.
void TestRequestHosts::initTestCase()
{
    logTestMessagesToClientLog();
    // As the application object does when it runs.
    QNetworkProxyFactory::setApplicationProxyFactory(new ListedHostsProxyFactory);
    QVERIFY(certificateDir.isValid());
    QVERIFY2(certificates.generate(certificateDir.path()), "openssl could not make the test certificates");
    listed = std::make_unique<LoopbackHttpServer>();
    unlisted = std::make_unique<LoopbackHttpServer>();
    QVERIFY(listed->isListening() && unlisted->isListening());
    unlisted->route(QStringLiteral("/x.js"), "window.scriptRan = true;", "application/javascript");
    unlisted->route(QStringLiteral("/x.css"), "body { margin: 3px; }", "text/css");
    unlisted->route(QStringLiteral("/x.gif"), onePixelGif, "image/gif");
    unlisted->route(QStringLiteral("/x.txt"), "text", "text/plain");
    // The bytes are no real font, and those of the next route no real video. That is enough,
    // because the rows look only at whether the path was requested.
    unlisted->route(QStringLiteral("/x.woff"), QByteArray(64, 'f'), "font/woff");
    unlisted->route(QStringLiteral("/x.webm"), QByteArray(64, 'v'), "video/webm");
    unlisted->route(QStringLiteral("/frame"), "<html><body>frame</body></html>");
    unlisted->route(QStringLiteral("/form"), "<html><body>posted</body></html>");
    unlisted->route(QStringLiteral("/popup"), "<html><body>pop-up</body></html>");
    // The first request goes to a listed host and is allowed; its answer then points to
    // "localhost". This lets a row check that the target of a redirect is judged too, and not just
    // the address in the markup.
    listed->redirect(QStringLiteral("/hop.js"), unlisted->url(QStringLiteral("/x.js"), QStringLiteral("localhost")));
}

// Assigning the whole whitelist also removes the "localhost" that an earlier row may have appended
// to it.
void TestRequestHosts::init()
{
    TestClientContext *app = TestClientContext::instance();
    app->config.whitelist = QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("about:blank")};
    app->config.resourceHosts.clear();
    system = std::make_unique<SystemUrlRecorder>();
    // The hand-off object is shared by the whole process, so what one row left in it would
    // otherwise reach the next.
    SystemHandOff::instance().reset();
    // A manager of its own per row: no cache or connection carries over.
    manager = std::make_unique<HbNetworkManager>();
    view = std::make_unique<HbWebView>(manager.get(), nullptr, nullptr);
}

// Runs after failed rows as well. Pop-ups go first, then the view, and only then the manager that
// the view was built on.
void TestRequestHosts::cleanup()
{
    closePopUps(view.get());
    view.reset();
    manager.reset();
    system.reset();
    TestClientContext::instance()->config.resourceHosts.clear();
}

QByteArray TestRequestHosts::page(const QString &markup) const
{
    QString body = markup;
    body.replace(QLatin1String("%UNLISTED%"), unlisted->url(QString(), QStringLiteral("localhost")).toString());
    body.replace(QLatin1String("%LISTED%"), listed->url(QString()).toString());
    return pageHead + body.toUtf8() + pageTail;
}

void TestRequestHosts::allows_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");

    QTest::addRow("whitelisted host") << "https://portal.example/a.js" << true;
    QTest::addRow("sub-domain of a whitelisted host") << "https://cdn.portal.example/a.js" << true;
    // The entry stands at the start of this host but not at its end. A match has to be anchored at
    // the end of the name, or anyone could put a listed name in front of their own domain.
    QTest::addRow("entry followed by another label") << "https://portal.example.attacker.test/" << false;
    // This host does end with "portal.example", but no dot comes before it. Comparing the ends of
    // the strings alone would wrongly let it in.
    QTest::addRow("letters before the entry") << "https://myportal.example/" << false;
    QTest::addRow("resource host") << "https://static.example/lib.js" << true;
    QTest::addRow("sub-domain of a resource host") << "https://eu.static.example/lib.js" << true;
    QTest::addRow("bridge origin") << "https://bridge.test:8443/page" << true;
    // A bridge entry counts as a full origin. This address means port 443 while the entry names
    // 8443, so the host alone is not enough; the next row differs from the entry only in its
    // scheme.
    QTest::addRow("bridge host on another port") << "https://bridge.test/page" << false;
    QTest::addRow("bridge host over plain http") << "http://bridge.test:8443/page" << false;
    QTest::addRow("about:blank") << "about:blank" << true;
    // A data address carries its content in itself and has no host, so it is allowed without an
    // entry in any list.
    QTest::addRow("data address") << "data:text/plain,inline" << true;
    QTest::addRow("file address") << "file:///etc/passwd" << false;
    // A listed host does not open every scheme: ftp here and ws in the next row are refused on a
    // host that is allowed over https.
    QTest::addRow("ftp on a whitelisted host") << "ftp://portal.example/file" << false;
    QTest::addRow("other scheme on a whitelisted host") << "ws://portal.example/socket" << false;
    QTest::addRow("unlisted host") << "https://tracker.test/pixel" << false;
    QTest::addRow("host with a trailing dot") << "https://other.test./" << false;
}

// Asks the rules directly, with no view and no request. Each of the three lists holds a different
// host, so a failing row shows which list was applied wrongly.
void TestRequestHosts::allows()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);

    // The empty entries stand for empty lines in the list files: they cover nothing.
    const RequestHosts hosts(QStringList{QStringLiteral("portal.example"), QString(), QStringLiteral("about:blank")},
                             BridgeOrigins(QStringList{QStringLiteral("https://bridge.test:8443")}),
                             QStringList{QStringLiteral("static.example"), QString()});
    QCOMPARE(hosts.allows(QUrl(url)), allowed);
}

// The 13 entries below make 25 rows: one unlisted row each, and one listed row each except for the
// synchronous request.
void TestRequestHosts::hostilePage_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("target");      // what the unlisted server would see
    QTest::addColumn<QString>("refusedAs");   // what the page sees when refused; empty: no report expected
    QTest::addColumn<bool>("resourceHostList"); // listed through resourcehosts.txt, otherwise through the whitelist
    QTest::addColumn<bool>("hostListed");
    QTest::addColumn<bool>("arrivesWhenListed");

    // An empty refusedAs marks elements whose report proves nothing. The font has no handler and
    // ends as "silent", and a frame may report a load even though its address was refused. The
    // fetch entry falls back to a posted XMLHttpRequest where the engine has no fetch, so it
    // reports either way.
    const struct {
        const char *name;
        const char *markup;
        const char *target;
        const char *refusedAs;
        bool document; // a document in a frame or window: only the whitelist lets it in
        bool media = false; // media elements fetch nothing: media playback is off
    } rows[] = {
        {"script", R"~(<script src="%UNLISTED%/x.js" onload="done('loaded')" onerror="done('failed')"></script>)~",
         "/x.js", "failed", false},
        {"image", R"~(<img src="%UNLISTED%/x.gif" onload="done('loaded')" onerror="done('failed')">)~", "/x.gif",
         "failed", false},
        {"style sheet",
         R"~(<link rel="stylesheet" href="%UNLISTED%/x.css" onload="done('loaded')" onerror="done('failed')">)~",
         "/x.css", "failed", false},
        {"font", R"~(<style>@font-face { font-family: "Hostile"; src: url("%UNLISTED%/x.woff"); }
p { font-family: "Hostile"; }</style><p>text in the font</p>)~",
         "/x.woff", "", false},
        {"XMLHttpRequest", R"~(<script>var request = new XMLHttpRequest();
request.onload = function () { done("loaded"); }; request.onerror = function () { done("failed"); };
try { request.open("GET", "%UNLISTED%/x.txt"); request.send(); } catch (e) { done("failed"); }</script>)~",
         "/x.txt", "failed", false},
        {"synchronous XMLHttpRequest", R"~(<script>try { var request = new XMLHttpRequest();
request.open("GET", "%UNLISTED%/x.txt", false); request.send(); done("loaded"); } catch (e) { done("failed"); }</script>)~",
         "/x.txt", "failed", false},
        {"fetch", R"~(<script>if (window.fetch) fetch("%UNLISTED%/x.txt").then(function () { done("loaded"); },
function () { done("failed"); }); else { var request = new XMLHttpRequest();
request.onload = function () { done("loaded"); }; request.onerror = function () { done("failed"); };
try { request.open("POST", "%UNLISTED%/x.txt"); request.send("posted"); } catch (e) { done("failed"); } }</script>)~",
         "/x.txt", "failed", false},
        {"image from a timer", R"~(<script>setTimeout(function () { var image = new Image();
image.onload = function () { done("loaded"); }; image.onerror = function () { done("failed"); };
image.src = "%UNLISTED%/x.gif?late"; }, 50);</script>)~",
         "/x.gif?late", "failed", false},
        {"redirect of a listed script", R"~(<script src="%LISTED%/hop.js" onload="done('loaded')" onerror="done('failed')"></script>)~",
         "/x.js", "failed", false},
        {"video", R"~(<video src="%UNLISTED%/x.webm" preload="auto" onerror="done('failed')"></video>)~", "/x.webm", "",
         false, true},
        {"frame", R"~(<iframe src="%UNLISTED%/frame" onload="done('frame')"></iframe>)~", "/frame", "", true},
        {"form post", R"~(<iframe name="sink"></iframe><form id="f" method="post" action="%UNLISTED%/form" target="sink">
<input name="secret" value="1"></form><script>document.getElementById("f").submit();</script>)~",
         "/form", "", true},
        {"pop-up", R"~(<script>window.open("%UNLISTED%/popup", "pop");</script>)~", "/popup", "", true},
    };
    // The negated document flag picks the list. A script is listed as a resource host, while
    // "frame" gets false there and is listed through the whitelist. The video's listed row has
    // false as its last value, so it expects no request even though its host is listed.
    for (const auto &row : rows) {
        QTest::addRow("%s, unlisted", row.name)
            << row.markup << row.target << row.refusedAs << !row.document << false << false;
        // A synchronous request holds the thread this test's servers answer on.
        if (qstrcmp(row.name, "synchronous XMLHttpRequest") != 0)
            QTest::addRow("%s, listed", row.name)
                << row.markup << row.target << QString() << !row.document << true << !row.media;
    }
}

// A row goes one of two ways: a listed target has to show up at the server, or else the page has
// to finish with nothing having reached the server.
void TestRequestHosts::hostilePage()
{
    QFETCH(QString, markup);
    QFETCH(QString, target);
    QFETCH(QString, refusedAs);
    QFETCH(bool, resourceHostList);
    QFETCH(bool, hostListed);
    QFETCH(bool, arrivesWhenListed);

    // The lists change after init() has built the manager and the view, so the listed rows pass
    // only if the lists are read later than that.
    TestClientContext *app = TestClientContext::instance();
    if (hostListed) {
        if (resourceHostList)
            app->config.resourceHosts = QStringList{QStringLiteral("localhost")};
        else
            app->config.whitelist.append(QStringLiteral("localhost"));
    }
    listed->route(QStringLiteral("/row"), page(markup));
    // The server still remembers the requests of earlier rows. If it had seen five, mid(5) below
    // leaves just those of this row.
    const int arrivedBefore = unlisted->requestedPaths().size();

    // The spy has to exist before the load starts, or it could miss the signal.
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->load(listed->url(QStringLiteral("/row")));
    QVERIFY(loaded.wait(10000));
    // The page itself comes from a listed host, so its load has to succeed even when something
    // inside it is refused.
    QCOMPARE(loaded.first().first().toBool(), true);
    QVERIFY(evaluate(view.get(), QStringLiteral("window.goesOn")).toBool());

    if (hostListed && arrivesWhenListed) {
        // Looks for the target anywhere among the new requests, query included, so the timer row
        // has to match "/x.gif?late" in full.
        QTRY_VERIFY_WITH_TIMEOUT(unlisted->requestedPaths().mid(arrivedBefore).contains(target), 10000);
        return;
    }
    // The outcome is set by the element or, after three seconds, by the "silent" timer in the page
    // head. The ten seconds allowed here therefore have to stay longer than that timer.
    QTRY_VERIFY_WITH_TIMEOUT(!evaluate(view.get(), QStringLiteral("window.outcome")).isNull(), 10000);
    if (!refusedAs.isEmpty())
        QCOMPARE(evaluate(view.get(), QStringLiteral("window.outcome")).toString(), refusedAs);
    // Whatever else the engine had still to do for the page has happened by now.
    QTest::qWait(200);
    // Compares with an empty list rather than looking for the target, so a request for any other
    // path fails the row as well.
    QCOMPARE(unlisted->requestedPaths().mid(arrivedBefore), QStringList());
    // Only the body of /x.js sets scriptRan, so a value here would mean that the refused script
    // was run.
    QVERIFY(evaluate(view.get(), QStringLiteral("window.scriptRan")).isNull());
}

// Here %LISTED% stands for a plain http server on the whitelisted 127.0.0.1. The host is allowed,
// so a refusal can only come from mixing plain http into an https page.
void TestRequestHosts::plainHttpStaysOffHttpsPages_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("arrives");

    QTest::addRow("script") << R"~(<script src="%LISTED%/x.js" onload="done('loaded')" onerror="done('failed')"></script>)~"
                            << "/x.js" << false;
    QTest::addRow("style sheet")
        << R"~(<link rel="stylesheet" href="%LISTED%/x.css" onload="done('loaded')" onerror="done('failed')">)~"
        << "/x.css" << false;
    QTest::addRow("image") << R"~(<img src="%LISTED%/x.gif" onload="done('loaded')" onerror="done('failed')">)~"
                           << "/x.gif" << false;
    QTest::addRow("frame") << R"~(<iframe src="%LISTED%/frame" onload="done('frame')"></iframe>)~" << "/frame" << false;
    QTest::addRow("XMLHttpRequest") << R"~(<script>var request = new XMLHttpRequest();
request.onload = function () { done("loaded"); }; request.onerror = function () { done("failed"); };
request.open("GET", "%LISTED%/x.txt"); try { request.send(); } catch (e) { done("failed"); }</script>)~"
                                    << "/x.txt" << false;
    // Leaving the secure page for a plain one is the page's own navigation, as in any browser.
    QTest::addRow("link to a plain page") << R"~(<a id="link" href="%LISTED%/frame">plain</a>
<script>setTimeout(function () { document.getElementById("link").click(); }, 100);</script>)~"
                                          << "/frame" << true;
}

void TestRequestHosts::plainHttpStaysOffHttpsPages()
{
    QFETCH(QString, markup);
    QFETCH(QString, target);
    QFETCH(bool, arrives);

    // The https page and the plain http server are both on the whitelisted 127.0.0.1.
    LoopbackHttpServer secure;
    QVERIFY(secure.useTls(certificates.serverCertificate, certificates.serverKey));
    // Both servers are new for each row, so their request lists start empty and can be compared
    // whole, without a starting count.
    LoopbackHttpServer plain;
    plain.route(QStringLiteral("/x.js"), "window.scriptRan = true;", "application/javascript");
    plain.route(QStringLiteral("/x.css"), "body { margin: 3px; }", "text/css");
    plain.route(QStringLiteral("/x.txt"), "text", "text/plain");
    plain.route(QStringLiteral("/x.gif"), onePixelGif, "image/gif");
    plain.route(QStringLiteral("/frame"), "<html><body>frame</body></html>");
    QString body = markup;
    // Filled in here and not through page(), which would insert the address of the shared listed
    // server.
    body.replace(QLatin1String("%LISTED%"), plain.url(QString()).toString());
    secure.route(QStringLiteral("/row"), pageHead + body.toUtf8() + pageTail);

    // The default TLS configuration is shared by the whole process. The test authority is added
    // only for this load, so that the view accepts the server's certificate.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration configuration = original;
    configuration.setCaCertificates(configuration.caCertificates() + QSslCertificate::fromPath(certificates.caCertificate));
    QSslConfiguration::setDefaultConfiguration(configuration);

    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->load(secure.url(QStringLiteral("/row")));
    // The result is kept and checked later, because a failing QVERIFY returns at once and would
    // leave the test authority in the default configuration for the following tests.
    const bool finished = loaded.wait(10000);
    QSslConfiguration::setDefaultConfiguration(original);
    QVERIFY(finished);
    QCOMPARE(loaded.first().first().toBool(), true);
    if (arrives) {
        // The link is clicked 100 ms after its script runs, so the second navigation has to be
        // waited for. The server must have seen exactly this one path, and the view must end up at
        // its address.
        QTRY_COMPARE_WITH_TIMEOUT(plain.requestedPaths(), QStringList{target}, 10000);
        QTRY_COMPARE(view->url(), plain.url(target));
        return;
    }
    QVERIFY(evaluate(view.get(), QStringLiteral("window.goesOn")).toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!evaluate(view.get(), QStringLiteral("window.outcome")).isNull(), 10000);
    QTest::qWait(200);
    QCOMPARE(plain.requestedPaths(), QStringList());
    QVERIFY(evaluate(view.get(), QStringLiteral("window.scriptRan")).isNull());
}

// Six addresses share three names: tracker.test with different schemes and ports, other.test, and
// "file:" for both local files. Every request has to fail, but only three lines may be logged.
void TestRequestHosts::refusalFailsAtOnceAndIsLoggedOncePerHost()
{
    const int logBefore = clientLogText().size();
    QList<QNetworkReply *> replies;
    for (const char *address : {"http://tracker.test/a", "https://tracker.test/b", "http://tracker.test:81/c",
                                "http://other.test/", "file:///etc/passwd", "file:///etc/hostname"}) {
        QNetworkReply *reply = manager->get(QNetworkRequest(QUrl(QString::fromLatin1(address))));
        // Refused on the spot: no look-up or connection is waited for.
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::ContentAccessDenied);
        replies << reply;
    }
    // The reply is already finished, but its signals are sent from the event loop. Spies attached
    // after get() has returned can therefore still catch them.
    QSignalSpy finished(replies.last(), &QNetworkReply::finished);
    QSignalSpy failed(replies.last(), &QNetworkReply::errorOccurred);
    QVERIFY(finished.wait(1000));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(replies.last()->readAll(), QByteArray());
    // Replies belong to whoever made the request, so they are deleted here and not left until the
    // manager goes.
    qDeleteAll(replies);

    // The log also holds the lines of earlier tests, so only the text added since logBefore is
    // counted.
    const QString log = clientLogText().mid(logBefore);
    QCOMPARE(log.count(QLatin1String("request refused")), 3);
    QCOMPARE(log.count(QLatin1String("\"tracker.test\"")), 1);
    QCOMPARE(log.count(QLatin1String("\"other.test\"")), 1);
    QCOMPARE(log.count(QLatin1String("\"file:\"")), 1);
}

void TestRequestHosts::webSocketToUnlistedHostRefused()
{
    // The engine opens WebSockets as plain sockets, past the network manager: the policy the
    // manager adds to every document keeps the engine from opening one, and the refusal is
    // logged like a request's (tst_pageegress has every way round it).
    listed->route(QStringLiteral("/socket-row"), page(QStringLiteral(R"~(<script>
try { var socket = new WebSocket("ws://unlisted.test:%1/socket");
socket.onopen = function () { done("loaded"); }; socket.onerror = function () { done("failed"); };
} catch (e) { done("failed"); }</script>)~").arg(unlisted->port())));
    const int logBefore = clientLogText().size();
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->load(listed->url(QStringLiteral("/socket-row")));
    QVERIFY(loaded.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!evaluate(view.get(), QStringLiteral("window.outcome")).isNull(), 10000);
    // An error event, an exception and silence are all accepted, since a refused socket may show
    // itself in different ways. Only an opened one is wrong.
    QVERIFY(evaluate(view.get(), QStringLiteral("window.outcome")).toString() != QLatin1String("loaded"));
    QVERIFY(evaluate(view.get(), QStringLiteral("window.goesOn")).toBool());
    // The name would not resolve anyway, so a failed socket alone proves little. This line shows
    // that the host lists were what stopped it.
    QVERIFY(clientLogText().mid(logBefore).contains(
        QLatin1String("socket refused, host not in the brand's lists: \"unlisted.test\"")));
}

// Makes one row per folder, named after it, so a new brand is checked without a change here.
void TestRequestHosts::brandAddressesStayInside_data()
{
    QTest::addColumn<QString>("brandDir");
    const QDir brands(QStringLiteral(TESSARO_SOURCE_DIR "/resources/brands"));
    for (const QString &brand : brands.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QTest::addRow("%s", qPrintable(brand)) << brands.filePath(brand);
}

void TestRequestHosts::brandAddressesStayInside()
{
    QFETCH(QString, brandDir);

    const QString brandCmake = readText(brandDir + QStringLiteral("/brand.cmake"));
    const QStringList whitelist = readLines(brandDir + QStringLiteral("/whitelist.txt"));
    const BridgeOrigins bridgeOrigins(readLines(brandDir + QStringLiteral("/bridgeorigins.txt")));
    const RequestHosts hosts(whitelist, bridgeOrigins, readLines(brandDir + QStringLiteral("/resourcehosts.txt")));
    const QUrl home(brandValue(brandCmake, QStringLiteral("BRAND_PORTAL_SCHEME")) + QStringLiteral("://")
                    + brandValue(brandCmake, QStringLiteral("BRAND_LOGIN_HOST")));
    // The start page and the menu's two portal generations open inside and drive sessions.
    for (const QUrl &url : {home, QUrl(brandValue(brandCmake, QStringLiteral("BRAND_TS1_URL"))),
                            QUrl(brandValue(brandCmake, QStringLiteral("BRAND_TS2_URL")))}) {
        // Comes first because a setting that brandValue() did not find is an empty string, and
        // this check reports it as such before the list checks run.
        QVERIFY2(url.isValid() && !url.host().isEmpty(), qPrintable(url.toString()));
        // Asks the whitelist alone. allows() would also accept an address covered only by a
        // resource host or a bridge origin, and that does not let a document in.
        QVERIFY2(RequestHosts::listCovers(whitelist, url), qPrintable(url.toString()));
        QVERIFY2(bridgeOrigins.contains(url), qPrintable(url.toString()));
        QVERIFY2(hosts.allows(url), qPrintable(url.toString()));
    }
}

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included at the end of that same file.
HB_TEST_GUI_MAIN(TestRequestHosts)
#include "tst_requesthosts.moc"
