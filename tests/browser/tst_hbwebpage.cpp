/*
 * Loads pages in real HbWebViews and checks which addresses open inside, which are handed to the
 * system and which are refused. A loopback server acts as proxy for all host names, and a
 * SystemUrlRecorder collects what would be opened outside. init() gives each data row a new
 * recorder and view, the usual whitelist and a reset SystemHandOff, because the hand-off state is
 * shared by the process. The tests then act by page script or simulated input and compare the
 * recorder, the addressRefused signal, the server's requests and the client log. Log and request
 * list run on across rows, so they are read from a position noted beforehand.
 */
#include "browser/HbNetworkManager.h"
#include "browser/HbNoticeBar.h"
#include "browser/HbWebPage.h"
#include "browser/HbWebView.h"
#include "browser/SystemHandOff.h"
#include "support/ClientLogText.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/PageInput.h"
#include "support/SystemUrlRecorder.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWebElement>
#include <QWebFrame>

#include <memory>

namespace {
// Sub-domains need no entry of their own, but about:blank does: with an empty list it is refused
// like other addresses.
const QStringList portalWhitelist = {QStringLiteral("portal.example"), QStringLiteral("about:blank")};

// A link and an empty spot big enough to click; the script, if any, runs in the page.
QByteArray clickablePage(const QByteArray &script = QByteArray())
{
    // Tests find the elements by the ids link and spot. The script stands last in the body, so
    // both elements exist when it runs.
    return R"(<html><body style="margin:0">
<a id="link" href="/" style="display:block;width:300px;height:40px">link</a>
<div id="spot" style="width:300px;height:100px">spot</div>
<script>)" + script + "</script></body></html>";
}
} // namespace

class TestHbWebPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void navigationPolicy_data();
    void navigationPolicy();
    void settingsOfEveryPage();
    void closeRequestsInEmbeddedView();
    void geometryRequestsMoveTheView();
    void handOffNeedsUserAction_data();
    void handOffNeedsUserAction();
    void activationBelongsToTheFrameClicked_data();
    void activationBelongsToTheFrameClicked();
    void handOffIsRateLimited();
    void nothingToOpenWithIsTold();
    void refusedAddressIsOneClickAway_data();
    void refusedAddressIsOneClickAway();
    void mailKeepsStandardFields_data();
    void mailKeepsStandardFields();

private:
    void showView();
    void loadPage(const QString &path);

    // Lives through all tests, unlike the recorder and the view below, which init() replaces for
    // every row.
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<SystemUrlRecorder> system;
    std::unique_ptr<HbWebView> view;
};

void TestHbWebPage::initTestCase()
{
    logTestMessagesToClientLog();
    server = std::make_unique<LoopbackHttpServer>();
    QVERIFY(server->isListening());
    // Every host name is served from loopback: nothing is looked up, nothing leaves the machine.
    TestClientContext::instance()->networkManager->setProxy(server->asProxy());
    // Routes name only a path. The host comes from the address a test loads, so /start answers for
    // portal.example and for b.portal.example alike.
    server->route(QStringLiteral("/start"), clickablePage());
    server->route(QStringLiteral("/page"), "<html><body>page</body></html>");
    server->route(QStringLiteral("/download"), "<html><body>download page</body></html>");
    QByteArray iframes = "<html><body>";
    // Addresses run from /hidden0 to /hidden49 on a host that is not listed. They have no route,
    // because none of them should reach the server.
    for (int i = 0; i < 50; ++i)
        iframes += "<iframe style=\"display:none\" src=\"http://other.test/hidden" + QByteArray::number(i) + "\"></iframe>";
    server->route(QStringLiteral("/iframes"), iframes + "</body></html>");
    server->route(QStringLiteral("/framed-link"),
                  R"(<html><body style="margin:0"><iframe id="f" src="/start" style="width:400px;height:200px"></iframe></body></html>)");
    server->route(QStringLiteral("/relocate"),
                  R"(<html><body><script>location.href = "http://other.test/moved";</script></body></html>)");
    // A page that keeps trying to leave, as a hostile one would.
    server->route(QStringLiteral("/flood"),
                  clickablePage("setInterval(function () { location.href = 'http://other.test/flood'; }, 100);"));
    // Makes /after-click-200 and /after-click-6000, whose names the hand-off rows use. The timer
    // starts in the click handler, so the delay counts from the click and not from the load.
    for (const int delay : {200, 6000}) {
        server->route(QStringLiteral("/after-click-%1").arg(delay),
                      clickablePage("document.getElementById('spot').onclick = function () {"
                                    " setTimeout(function () { location.href = 'http://other.test/late'; }, "
                                    + QByteArray::number(delay) + "); };"));
    }
    server->route(QStringLiteral("/popup-on-click"),
                  clickablePage("document.getElementById('spot').onclick = function () {"
                                " window.open('http://other.test/popup'); };"));
    // A page of frames of other listed origins: two side by side (the first with one inside
    // it), one not displayed and one fully transparent.
    server->route(QStringLiteral("/frames"), R"(<html><body style="margin:0">
<div id="spot" style="width:300px;height:100px">spot</div>
<iframe name="a" src="http://a.portal.example/frame-a"
  style="position:absolute;left:0;top:110px;width:310px;height:250px;border:0"></iframe>
<iframe name="b" src="http://b.portal.example/start"
  style="position:absolute;left:320px;top:110px;width:300px;height:150px;border:0"></iframe>
<iframe name="glass" src="http://g.portal.example/start"
  style="position:absolute;left:320px;top:270px;width:300px;height:150px;border:0;opacity:0"></iframe>
<iframe name="hidden" src="http://h.portal.example/start" style="display:none"></iframe>
<script>window.ready = true;</script>
</body></html>)");
    // Frame c sits inside frame a, which makes it a grandchild of the page; it is the case of a
    // frame below the one clicked.
    server->route(QStringLiteral("/frame-a"), clickablePage() + R"(<iframe name="c" src="http://c.portal.example/start"
  style="width:200px;height:80px;border:0"></iframe>)");
    server->route(QStringLiteral("/popup-by-timer"),
                  clickablePage("setTimeout(function () { window.open('http://other.test/popup'); }, 100);"));
}

void TestHbWebPage::cleanupTestCase()
{
    // The manager belongs to the shared client context and not to this test, so it must stop
    // pointing at this server's proxy.
    TestClientContext::instance()->networkManager->setProxy(QNetworkProxy::DefaultProxy);
}

void TestHbWebPage::init()
{
    // navigationPolicy() overwrites the shared whitelist, so it is set again before every row.
    TestClientContext::instance()->config.whitelist = portalWhitelist;
    system = std::make_unique<SystemUrlRecorder>();
    view = std::make_unique<HbWebView>(TestClientContext::instance()->networkManager, nullptr, nullptr);
    // Hand-offs are rate limited for the whole process. Without the reset, clicks of earlier rows
    // would count against the burst of this one.
    SystemHandOff::instance().reset();
}

void TestHbWebPage::cleanup()
{
    // The view goes first, so the recorder is still in place while the page is torn down.
    view.reset();
    system.reset();
    // With the row's own view gone, the HbWebViews left at top level are windows opened by page
    // script. The list is a copy, so deleting widgets does not disturb the loop.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<HbWebView *>(widget))
            delete widget; // pop-up windows
    }
}

void TestHbWebPage::showView()
{
    // The size leaves room for the widest test page: in /frames the rightmost frames end at 320 +
    // 300 = 620 across and the lowest one at 270 + 150 = 420 down.
    view->resize(640, 480);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // At zoom 1.0 a CSS pixel is a widget pixel, so the positions written in the test pages hold
    // for the clicks.
    view->setZoomFactor(1.0);
}

void TestHbWebPage::loadPage(const QString &path)
{
    // The spy must exist before load() is called. The ok flag is not looked at and more than one
    // signal is accepted, so a page that tries to leave at once does not fail here.
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->page()->mainFrame()->load(QUrl(QStringLiteral("http://portal.example") + path));
    QTRY_VERIFY(!loaded.isEmpty());
}

void TestHbWebPage::navigationPolicy_data()
{
    QTest::addColumn<QStringList>("whitelist");
    QTest::addColumn<QString>("how"); // "user" (menu, address bar), "click" (on a link) or "script" (page script alone)
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("outcome"); // "inside", "system", "refused" or "no user action"

    // Outcomes are those for an address the user asked for. Host entries match whole labels from
    // the right: lab.portal.example fits portal.example, myportal.example does not. A path ending
    // in .PDF leaves even on a listed host, while a PDF name in the query changes nothing.
    const struct {
        const char *name;
        const char *target;
        const char *outcome;
    } rows[] = {
        {"whitelisted host", "http://portal.example/page", "inside"},
        {"sub-domain", "http://lab.portal.example/page", "inside"},
        {"entry followed by another label", "http://portal.example.attacker.test/page", "system"},
        {"letters before the entry", "http://myportal.example/page", "system"},
        {"other host over https", "https://www.other.test/", "system"},
        {"upper-case PDF on allowed host", "http://portal.example/docs/Manual.PDF", "system"},
        {"PDF named only in the query", "http://portal.example/download?file=manual.pdf", "inside"},
        {"about:blank", "about:blank", "inside"},
        {"mail address", "mailto:support@portal.example", "system"},
        {"file URL", "file:///etc/hostname", "refused"},
        {"custom scheme", "tessaro:run?program=calc", "refused"},
    };
    // Each entry gives up to three rows. Ten entries give three and the file URL gives one, so
    // with the two rows for an empty whitelist there are 33.
    for (const auto &row : rows) {
        QTest::addRow("%s, for the user", row.name) << portalWhitelist << "user" << row.target << row.outcome;
        // A web document's file links never get as far: the engine blocks local resources.
        if (qstrcmp(row.name, "file URL") == 0)
            continue;
        QTest::addRow("%s, link clicked", row.name) << portalWhitelist << "click" << row.target << row.outcome;
        const bool leaves = qstrcmp(row.outcome, "system") == 0;
        QTest::addRow("%s, page script", row.name) << portalWhitelist << "script" << row.target
                                                   << (leaves ? "no user action" : row.outcome);
    }
    QTest::addRow("empty whitelist, start page") << QStringList() << "user" << "http://portal.example/page" << "system";
    QTest::addRow("empty whitelist, about:blank") << QStringList() << "user" << "about:blank" << "refused";
}

void TestHbWebPage::navigationPolicy()
{
    QFETCH(QStringList, whitelist);
    QFETCH(QString, how);
    QFETCH(QString, target);
    QFETCH(QString, outcome);

    auto *page = static_cast<HbWebPage *>(view->page());
    QWebFrame *frame = page->mainFrame();
    // The user rows begin with a view that has loaded nothing and is not shown, since
    // loadForUser() needs neither a link nor a click.
    if (how != QLatin1String("user")) {
        showView();
        loadPage(QStringLiteral("/start"));
        QCOMPARE(frame->url(), QUrl(QStringLiteral("http://portal.example/start")));
        // Pointing the existing link at the target lets one start page serve every row.
        frame->evaluateJavaScript(QStringLiteral("document.getElementById('link').href = '%1';").arg(target));
    }
    TestClientContext::instance()->config.whitelist = whitelist;
    const QUrl url(target);
    // These values are taken after the start page has loaded and just before the action, so the
    // checks below see only what the action caused.
    const int requestsBefore = server->requestedPaths().size();
    const QUrl before = frame->url();
    const int logBefore = clientLogText().size();
    QSignalSpy loaded(page, &QWebPage::loadFinished);
    QSignalSpy refused(page, &HbWebPage::addressRefused);

    // The script case navigates from a timer, so the attempt happens after evaluateJavaScript()
    // has returned and with no input event behind it.
    if (how == QLatin1String("user"))
        page->loadForUser(url);
    else if (how == QLatin1String("click"))
        QVERIFY(clickElement(view.get(), QStringLiteral("#link")));
    else
        frame->evaluateJavaScript(QStringLiteral("setTimeout(function () { location.href = '%1'; }, 10);").arg(target));

    if (outcome == QLatin1String("inside")) {
        QTRY_COMPARE(frame->url(), url);
        QTRY_VERIFY(!loaded.isEmpty());
        QVERIFY(system->urls().isEmpty());
        QCOMPARE(refused.size(), 0);
        if (url.scheme() == QLatin1String("http"))
            QVERIFY(server->requestedPaths().contains(url.toString()));
        return;
    }
    if (outcome == QLatin1String("system")) {
        // Comparing the whole list also shows that the address was handed over once and not twice.
        QTRY_COMPARE(system->urls(), QList<QUrl>{url});
        QVERIFY(clientLogText().mid(logBefore).contains(
            QStringLiteral("url not whitelisted, opening with QDesktopServices::openUrl(") + url.toString() + ')'));
        QCOMPARE(refused.size(), 0);
    } else {
        // The two kinds of refusal differ only in the log: "refusing to open" is for addresses
        // that may not be opened at all, the other text for those that lacked a click or key
        // press.
        const QString logged = outcome == QLatin1String("refused") ? QStringLiteral("refusing to open \"")
                                                                   : QStringLiteral("not opening without a user action \"");
        QTRY_VERIFY(clientLogText().mid(logBefore).contains(logged + url.toString() + '"'));
        QVERIFY(system->urls().isEmpty());
        // One sentence for the status bar, naming the address.
        QCOMPARE(refused.size(), 1);
        QVERIFY(refused.first().first().toString().contains(url.toDisplayString()));
    }
    // Whether handed over or refused, the address must leave the page where it was and cause no
    // request to the server.
    QCOMPARE(frame->url(), before);
    QCOMPARE(server->requestedPaths().size(), requestsBefore);
}

void TestHbWebPage::settingsOfEveryPage()
{
    // The page is built anew after each change of the flag, because the check is on the settings a
    // page has from its construction.
    for (bool debug : {false, true}) {
        TestClientContext::instance()->config.debugMode = debug;
        HbWebPage page(TestClientContext::instance()->networkManager, nullptr, nullptr);
        QWebSettings *settings = page.settings();
        QVERIFY(settings->testAttribute(QWebSettings::JavascriptEnabled));
        QVERIFY(settings->testAttribute(QWebSettings::JavascriptCanOpenWindows));
        QVERIFY(settings->testAttribute(QWebSettings::JavascriptCanCloseWindows));
        QCOMPARE(settings->testAttribute(QWebSettings::DeveloperExtrasEnabled), debug);
        QCOMPARE(page.networkAccessManager(), TestClientContext::instance()->networkManager);
        // QWebPage emits unsupportedContent only with this switched on; otherwise content it
        // cannot show is dropped without a signal.
        QVERIFY(page.forwardUnsupportedContent());
    }
    // init() does not restore this flag, so it is put back here for the tests that follow.
    TestClientContext::instance()->config.debugMode = false;
}

void TestHbWebPage::closeRequestsInEmbeddedView()
{
    // The main window's view sits inside the window: closing only hides it, and the page
    // may ask once; later requests of the same page are ignored.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // The window is the parent and deletes the view when it goes out of scope, so there is no
    // delete here.
    auto *embedded = new HbWebView(TestClientContext::instance()->networkManager, nullptr, &window);
    layout->addWidget(embedded);
    window.resize(640, 480);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QSignalSpy loaded(embedded->page(), &QWebPage::loadFinished);
    embedded->load(QUrl(QStringLiteral("http://portal.example/page")));
    QTRY_COMPARE(loaded.size(), 1);

    QSignalSpy closeRequests(embedded->page(), &QWebPage::windowCloseRequested);
    QSignalSpy geometryRequests(embedded->page(), &QWebPage::geometryChangeRequested);
    embedded->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.close()"));
    QTRY_COMPARE(closeRequests.size(), 1);
    QVERIFY(embedded->isHidden());
    QVERIFY(window.isVisible());

    // The view has to be visible again, or the second request could not be told from the first.
    embedded->show();
    const QRect placed = embedded->geometry();
    embedded->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.close()"));
    // The count of 2 proves that the second request did arrive, so a view still visible means it
    // was ignored and not merely late.
    QTRY_COMPARE(closeRequests.size(), 2);
    QVERIFY(embedded->isVisible());

    embedded->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.moveTo(5, 5); window.resizeTo(100, 80)"));
    // Waits for the request itself first. Comparing the geometry at once would pass even if the
    // script had not asked for anything yet.
    QTRY_VERIFY(!geometryRequests.isEmpty());
    QCOMPARE(embedded->geometry(), placed);
}

void TestHbWebPage::geometryRequestsMoveTheView()
{
    // This view has no parent, so it is a window of its own and must follow the page's requests,
    // unlike the embedded one above.
    view->resize(500, 400);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->load(QUrl(QStringLiteral("http://portal.example/page")));
    QTRY_COMPARE(loaded.size(), 1);

    QSignalSpy geometryRequests(view->page(), &QWebPage::geometryChangeRequested);
    view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.resizeTo(420, 300)"));
    QTRY_COMPARE(geometryRequests.size(), 1);
    // Taking the entry out empties the spy, so the move below can again wait for a size of 1.
    QRect requested = geometryRequests.takeFirst().first().toRect();
    QCOMPARE(requested.size(), QSize(420, 300));
    // The window system may apply a new geometry later, hence the repeated comparison.
    QTRY_COMPARE(view->geometry(), requested);

    view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.moveTo(40, 30)"));
    QTRY_COMPARE(geometryRequests.size(), 1);
    requested = geometryRequests.takeFirst().first().toRect();
    QCOMPARE(requested.topLeft(), QPoint(40, 30));
    QTRY_COMPARE(view->geometry(), requested);
}

void TestHbWebPage::handOffNeedsUserAction_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("input"); // "", "click", "key", "click in frame" or "click spot"
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<int>("refusals"); // at least this many refused (after the input) before the end is judged
    QTest::addColumn<QStringList>("handed");

    const QString other = QStringLiteral("http://other.test/clicked");
    // Rows with no input leave the page to itself, so nothing may be handed over whatever it
    // tries. The refusal count tells the test how long to watch: 5 refusals of a page moving every
    // 100 ms take about half a second.
    QTest::addRow("50 hidden iframes") << "/iframes" << "" << "" << 50 << QStringList{};
    QTest::addRow("page moves itself on load") << "/relocate" << "" << "" << 1 << QStringList{};
    QTest::addRow("page moves itself every 100 ms") << "/flood" << "" << "" << 5 << QStringList{};
    QTest::addRow("window opened by a timer") << "/popup-by-timer" << "" << "" << 1 << QStringList{};
    // A refusal count of 0 means no waiting for refusals; these rows end as soon as the expected
    // address has been handed over.
    QTest::addRow("click on a link") << "/start" << "click" << other << 0 << QStringList{other};
    QTest::addRow("key on a focused link") << "/start" << "key" << other << 0 << QStringList{other};
    QTest::addRow("click on a link in a frame") << "/framed-link" << "click in frame" << other << 0 << QStringList{other};
    QTest::addRow("window opened on a click") << "/popup-on-click" << "click spot" << "" << 0
                                              << QStringList{"http://other.test/popup"};
    // A timer 200 ms after the click still counts as the user's action, one after 6000 ms does
    // not. The rows fix only that the limit lies between the two.
    QTest::addRow("timer right after a click") << "/after-click-200" << "click spot" << "" << 0
                                               << QStringList{"http://other.test/late"};
    // The click is used up by the first address: the flood gets one, not one every 100 ms.
    QTest::addRow("click on the page moving every 100 ms") << "/flood" << "click spot" << "" << 5
                                                           << QStringList{"http://other.test/flood"};
    // Seconds after the click the page is on its own again.
    QTest::addRow("timer long after a click") << "/after-click-6000" << "click spot" << "" << 1 << QStringList{};
}

void TestHbWebPage::handOffNeedsUserAction()
{
    QFETCH(QString, page);
    QFETCH(QString, input);
    QFETCH(QString, linkTarget);
    QFETCH(int, refusals);
    QFETCH(QStringList, handed);

    showView();
    auto *webPage = static_cast<HbWebPage *>(view->page());
    // Must be connected before the page loads, since /iframes and /relocate are refused during the
    // load.
    QSignalSpy refused(webPage, &HbWebPage::addressRefused);
    const int logBefore = clientLogText().size();
    loadPage(page);
    QWebFrame *frame = webPage->mainFrame();
    if (input == QLatin1String("click in frame")) {
        QCOMPARE(frame->childFrames().size(), 1);
        QWebFrame *inner = frame->childFrames().first();
        // The link belongs to the document inside the iframe, so the script has to run in that
        // frame and not in the page.
        inner->evaluateJavaScript(QStringLiteral("document.getElementById('link').href = '%1';").arg(linkTarget));
        QVERIFY(clickElement(view.get(), QStringLiteral("#link"), inner));
    } else if (input == QLatin1String("click") || input == QLatin1String("key")) {
        frame->evaluateJavaScript(QStringLiteral("document.getElementById('link').href = '%1';").arg(linkTarget));
        if (input == QLatin1String("click"))
            QVERIFY(clickElement(view.get(), QStringLiteral("#link")));
        else
            QVERIFY(pressKeyOn(view.get(), QStringLiteral("#link"), Qt::Key_Return));
    } else if (input == QLatin1String("click spot")) {
        QVERIFY(clickElement(view.get(), QStringLiteral("#spot")));
    }
    // Refusals from before the click are dropped. For /flood with a click this means one address
    // is handed over and five more must be refused afterwards.
    if (!input.isEmpty())
        refused.clear(); // what the page does after the input counts

    QList<QUrl> expected;
    for (const QString &url : handed)
        expected << QUrl(url);
    // The limit of 10 seconds has to exceed the 6000 ms timer of /after-click-6000; the usual 5
    // seconds of QTRY_VERIFY would give up before it fires.
    if (refusals > 0)
        QTRY_VERIFY_WITH_TIMEOUT(refused.size() >= refusals, 10000);
    // For an empty list this passes at its first try, so the wait for refusals above is what gives
    // the page time to get an address out.
    QTRY_COMPARE(system->urls(), expected);
    // The count is exact: each of the 50 iframes gets one log line, with none left out or
    // repeated.
    if (page == QLatin1String("/iframes"))
        QCOMPARE(clientLogText().mid(logBefore).count(QStringLiteral("not opening a frame's load")), 50);
    // Every refusal is logged.
    const QString log = clientLogText().mid(logBefore);
    // Refused frames and refused pages are logged with different texts, so both are added up. The
    // log is read from before the load and may include refusals from before the click, hence at
    // least and not equal.
    QVERIFY(log.count(QStringLiteral("not opening a frame's load")) + log.count(QStringLiteral("not opening without a user action"))
            >= refusals);
}

void TestHbWebPage::activationBelongsToTheFrameClicked_data()
{
    QTest::addColumn<QString>("clicked"); // the frame whose spot the user clicks ("top": the page itself)
    QTest::addColumn<QString>("asking");  // the frame whose script then moves the top page outside
    QTest::addColumn<bool>("handed");

    // A click counts for the frame clicked and for the page above it, but not for its siblings or
    // for frames inside it. A click on a fully transparent frame counts for nobody, not even for
    // the page around it.
    QTest::addRow("the page clicked asks") << "top" << "top" << true;
    QTest::addRow("frame clicked asks") << "a" << "a" << true;
    QTest::addRow("page above the frame clicked asks") << "a" << "top" << true;
    QTest::addRow("hidden frame asks after a click on the page") << "top" << "hidden" << false;
    QTest::addRow("frame asks after a click on the page") << "top" << "a" << false;
    QTest::addRow("sibling of the frame clicked asks") << "a" << "b" << false;
    QTest::addRow("frame inside the frame clicked asks") << "a" << "c" << false;
    QTest::addRow("transparent frame clicked asks") << "glass" << "glass" << false;
    QTest::addRow("page asks after a click on a transparent frame") << "glass" << "top" << false;
}

void TestHbWebPage::activationBelongsToTheFrameClicked()
{
    QFETCH(QString, clicked);
    QFETCH(QString, asking);
    QFETCH(bool, handed);

    showView();
    auto *webPage = static_cast<HbWebPage *>(view->page());
    loadPage(QStringLiteral("/frames"));
    // Searches level by level: the list grows while it is walked, so c is found once a has been
    // visited. The loop goes by index because appending may move the list's storage and would
    // leave iterators dangling. The frame is looked up anew on each call, and null means it does
    // not exist yet.
    const auto frameNamed = [webPage](const QString &name) -> QWebFrame * {
        if (name == QLatin1String("top"))
            return webPage->mainFrame();
        QList<QWebFrame *> frames = webPage->mainFrame()->childFrames();
        for (int i = 0; i < frames.size(); ++i) {
            if (frames.at(i)->frameName() == name)
                return frames.at(i);
            frames += frames.at(i)->childFrames();
        }
        return nullptr;
    };
    // Every frame has its document (the hidden one shows nothing: its script runs all the same).
    for (const char *name : {"a", "b", "c", "glass", "hidden"}) {
        // Waits for the frame to exist before the next line dereferences it. Finding the spot then
        // shows that its document has been parsed.
        QTRY_VERIFY(frameNamed(QLatin1String(name)));
        QTRY_VERIFY(!frameNamed(QLatin1String(name))->findFirstElement(QStringLiteral("#spot")).isNull());
    }
    // Connected only after all frames have loaded, so the single refusal expected below is that of
    // the asking frame.
    QSignalSpy refused(webPage, &HbWebPage::addressRefused);

    QVERIFY(clickElement(view.get(), QStringLiteral("#spot"), frameNamed(clicked)));
    // The asking frame's own script, a moment after the click, as a timer of that frame would.
    frameNamed(asking)->evaluateJavaScript(
        QStringLiteral("setTimeout(function () { top.location = 'http://other.test/asked'; }, 10);"));
    if (handed) {
        QTRY_COMPARE(system->urls(), QList<QUrl>{QUrl(QStringLiteral("http://other.test/asked"))});
        return;
    }
    // The refusal is awaited first; an empty recorder checked right after the click would prove
    // nothing, as the timer might not have fired.
    QTRY_COMPARE(refused.size(), 1);
    QCOMPARE(system->urls(), QList<QUrl>());
}

void TestHbWebPage::handOffIsRateLimited()
{
    showView();
    loadPage(QStringLiteral("/start"));
    QWebFrame *frame = view->page()->mainFrame();
    const int logBefore = clientLogText().size();
    // Every click gets an address of its own, from /0 to /29, so the recorder shows which clicks
    // got through. A real click each time rules out refusal for lack of a user action.
    for (int i = 0; i < 30; ++i) {
        frame->evaluateJavaScript(QStringLiteral("document.getElementById('link').href = 'http://other.test/%1';").arg(i));
        QVERIFY(clickElement(view.get(), QStringLiteral("#link")));
    }
    // With 30 clicks, at least 20 turned away means that at most 10 were let through.
    QTRY_VERIFY(clientLogText().mid(logBefore).count(QStringLiteral("too many addresses handed to the system")) >= 20);
    // A burst goes through, the rest of the clicks do not (one more may come from the refill).
    QVERIFY2(system->urls().size() >= SystemHandOff::burst && system->urls().size() <= SystemHandOff::burst + 1,
             qPrintable(QString::number(system->urls().size())));
    // The burst is spent in the order of the clicks. init() has reset the limiter, so the very
    // first one must pass.
    QCOMPARE(system->urls().first(), QUrl(QStringLiteral("http://other.test/0")));
}

void TestHbWebPage::refusedAddressIsOneClickAway_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("line"); // empty: no line to open it from

    // The sentence depends on the cause: a missing click or key press is named as such, while a
    // frame's address is reported as coming from a frame. Both quote the address in full,
    // including its query.
    QTest::addRow("page script without a user action")
        << "setTimeout(function () { location.href = 'http://other.test/away?a=1'; }, 10);" << "http://other.test/away?a=1"
        << "Not opened: the page asked for http://other.test/away?a=1 without a click or key press";
    QTest::addRow("frame of another site")
        << "var f = document.createElement('iframe'); f.src = 'http://video.other.test/embed/42'; document.body.appendChild(f);"
        << "http://video.other.test/embed/42" << "Not opened: a frame of the page asked for http://video.other.test/embed/42";
    QTest::addRow("mail address without a user action")
        << "location.href = 'mailto:help@other.test?subject=Hi';" << "mailto:help@other.test?subject=Hi"
        << "Not opened: the page asked for mailto:help@other.test?subject=Hi without a click or key press";
    // Only web and mail addresses are ever handed over, also on request.
    QTest::addRow("share address") << "location.href = 'smb://server/share';" << "smb://server/share" << "";
}

void TestHbWebPage::refusedAddressIsOneClickAway()
{
    QFETCH(QString, script);
    QFETCH(QString, address);
    QFETCH(QString, line);

    showView();
    loadPage(QStringLiteral("/start"));
    auto *webPage = static_cast<HbWebPage *>(view->page());
    // Connected after the load, so the counts start with the script under test.
    QSignalSpy refused(webPage, &HbWebPage::addressRefused);
    webPage->mainFrame()->evaluateJavaScript(script);
    QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 10000);
    QCOMPARE(system->urls(), QList<QUrl>());

    HbNoticeBar *notice = view->findChild<HbNoticeBar *>();
    // The bar may not exist at all when no line was ever added, so a null pointer is as good as an
    // empty bar here.
    if (line.isEmpty()) {
        QVERIFY(!notice || notice->texts().isEmpty());
        return;
    }
    QVERIFY(notice && notice->isVisible());
    QCOMPARE(notice->texts(), QStringList{line});
    // The same address again makes no second line.
    webPage->mainFrame()->evaluateJavaScript(script);
    // The second refusal must have arrived before the texts are compared, or the single line would
    // prove nothing about repeats.
    QTRY_VERIFY(refused.size() >= 2);
    QCOMPARE(notice->texts(), QStringList{line});

    // The click is the user's action: the address goes to the system, the line goes.
    auto *open = notice->findChild<QPushButton *>(QStringLiteral("openInBrowserButton"));
    QVERIFY(open && open->isVisible());
    // mouseClick() delivers press and release before it returns, so the results are compared
    // without waiting.
    QTest::mouseClick(open, Qt::LeftButton);
    const QUrl url(address);
    QCOMPARE(system->urls(), QList<QUrl>{url});
    // Opening the address takes its line away, so the same line cannot be used twice.
    QCOMPARE(notice->texts(), QStringList());
    QVERIFY(clientLogText().contains(QStringLiteral("opening a refused address on request \"%1\"").arg(url.toString())));
}

// Covers an address that passes every check of the page but finds nothing to open it. The recorder
// from init() is replaced, before the click, by one set up for mailto only.
void TestHbWebPage::nothingToOpenWithIsTold()
{
    // No handler for web addresses: the platform has nothing that opens them.
    system = std::make_unique<SystemUrlRecorder>(QStringList{QStringLiteral("mailto")});
    showView();
    loadPage(QStringLiteral("/start"));
    const QString target = QStringLiteral("http://other.test/nowhere");
    view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("document.getElementById('link').href = '%1';").arg(target));
    QVERIFY(clickElement(view.get(), QStringLiteral("#link")));

    // The line must be there once the click has been handled; nothing here waits for it.
    HbNoticeBar *notice = view->findChild<HbNoticeBar *>();
    QVERIFY(notice);
    QVERIFY(notice->isVisible());
    // The wording differs from that of a refusal, because the address was allowed and only the
    // system could not open it.
    QCOMPARE(notice->texts(), QStringList{QStringLiteral("Nothing on this system opens %1.").arg(target)});
}

void TestHbWebPage::mailKeepsStandardFields_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("handed");

    // Subject, body, cc, bcc and to are kept, whatever their letter case. Other fields go: of the
    // five here, attach and Attachment are dropped, and the remaining three keep their order and
    // their escapes such as %20.
    QTest::addRow("attachments dropped")
        << "mailto:a@portal.example?subject=Hi%20there&attach=/etc/passwd&body=Text&Attachment=%2Fhome%2Fx%2F.ssh%2Fid_rsa&cc=c@x.test"
        << "mailto:a@portal.example?subject=Hi%20there&body=Text&cc=c@x.test";
    QTest::addRow("field names in any case") << "mailto:?TO=a@x.test&Bcc=b@x.test&X-Mailer=evil"
                                             << "mailto:?TO=a@x.test&Bcc=b@x.test";
    // When no field is left, the question mark goes as well.
    QTest::addRow("only unknown fields") << "mailto:a@x.test?attach=C:%5Cboot.ini" << "mailto:a@x.test";
    QTest::addRow("nothing to drop") << "mailto:a@x.test" << "mailto:a@x.test";
}

void TestHbWebPage::mailKeepsStandardFields()
{
    QFETCH(QString, address);
    QFETCH(QString, handed);

    // Checks the filter by itself first, so a failure here can be told from one on the way from
    // the click. FullyEncoded keeps the percent escapes visible in the comparison.
    QCOMPARE(SystemHandOff::withStandardMailFields(QUrl(address)).toString(QUrl::FullyEncoded), handed);

    // The same through a click on the portal.
    showView();
    loadPage(QStringLiteral("/start"));
    view->page()->mainFrame()->evaluateJavaScript(
        QStringLiteral("document.getElementById('link').href = '%1';").arg(address));
    QVERIFY(clickElement(view.get(), QStringLiteral("#link")));
    // Waits for the hand-off before first() is called, which must not be used on an empty list.
    QTRY_COMPARE(system->urls().size(), 1);
    QCOMPARE(system->urls().first().toString(QUrl::FullyEncoded), handed);
}

HB_TEST_GUI_MAIN(TestHbWebPage)
#include "tst_hbwebpage.moc"
