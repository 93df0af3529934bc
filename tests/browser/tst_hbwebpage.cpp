#include "browser/HbNetworkManager.h"
#include "browser/HbWebPage.h"
#include "browser/HbWebView.h"
#include "browser/SystemHandOff.h"
#include "support/ClientLogText.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/SystemUrlRecorder.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWebFrame>

#include <memory>

namespace {
const QStringList portalWhitelist = {QStringLiteral("portal.example"), QStringLiteral("about:blank")};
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
    void handOffOnlyFromPageOrClick_data();
    void handOffOnlyFromPageOrClick();
    void handOffIsRateLimited();
    void mailKeepsStandardFields_data();
    void mailKeepsStandardFields();

private:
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
    server->route(QStringLiteral("/start"), R"(<html><body><a id="link" href="/">link</a></body></html>)");
    server->route(QStringLiteral("/page"), "<html><body>page</body></html>");
    server->route(QStringLiteral("/download"), "<html><body>download page</body></html>");
    QByteArray iframes = "<html><body>";
    for (int i = 0; i < 50; ++i)
        iframes += "<iframe style=\"display:none\" src=\"http://other.test/hidden" + QByteArray::number(i) + "\"></iframe>";
    server->route(QStringLiteral("/iframes"), iframes + "</body></html>");
    server->route(QStringLiteral("/framed-link"), R"(<html><body><iframe id="f" src="/start"></iframe></body></html>)");
    server->route(QStringLiteral("/relocate"),
                  R"(<html><body><script>location.href = "http://other.test/moved";</script></body></html>)");
}

void TestHbWebPage::cleanupTestCase()
{
    TestClientContext::instance()->networkManager->setProxy(QNetworkProxy::DefaultProxy);
}

void TestHbWebPage::init()
{
    TestClientContext::instance()->config.whitelist = portalWhitelist;
    system = std::make_unique<SystemUrlRecorder>();
    view = std::make_unique<HbWebView>(TestClientContext::instance()->networkManager, nullptr, nullptr);
    SystemHandOff::instance().reset();
}

void TestHbWebPage::cleanup()
{
    view.reset();
    system.reset();
}

void TestHbWebPage::navigationPolicy_data()
{
    QTest::addColumn<QStringList>("whitelist");
    QTest::addColumn<bool>("byLink");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("outcome"); // "inside", "system" or "refused"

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
    for (const auto &row : rows) {
        QTest::addRow("%s, loaded", row.name) << portalWhitelist << false << row.target << row.outcome;
        // A web document's file links never get as far: the engine blocks local resources.
        if (qstrcmp(row.name, "file URL") != 0)
            QTest::addRow("%s, link", row.name) << portalWhitelist << true << row.target << row.outcome;
    }
    QTest::addRow("empty whitelist, start page") << QStringList() << false << "http://portal.example/page" << "system";
    QTest::addRow("empty whitelist, about:blank") << QStringList() << false << "about:blank" << "refused";
}

void TestHbWebPage::navigationPolicy()
{
    QFETCH(QStringList, whitelist);
    QFETCH(bool, byLink);
    QFETCH(QString, target);
    QFETCH(QString, outcome);

    QWebFrame *frame = view->page()->mainFrame();
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    if (byLink) {
        frame->load(QUrl(QStringLiteral("http://portal.example/start")));
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(frame->url(), QUrl(QStringLiteral("http://portal.example/start")));
        loaded.clear();
    }
    TestClientContext::instance()->config.whitelist = whitelist;
    const QUrl url(target);
    const int requestsBefore = server->requestedPaths().size();
    const QUrl before = frame->url();
    const int logBefore = clientLogText().size();

    if (byLink) {
        frame->evaluateJavaScript(QStringLiteral("var a = document.getElementById('link'); a.href = '%1'; a.click();")
                                      .arg(target));
    } else {
        frame->load(url);
    }

    if (outcome == QLatin1String("inside")) {
        QTRY_COMPARE(frame->url(), url);
        QTRY_VERIFY(!loaded.isEmpty());
        QVERIFY(system->urls().isEmpty());
        if (url.scheme() == QLatin1String("http"))
            QVERIFY(server->requestedPaths().contains(url.toString()));
        return;
    }
    if (outcome == QLatin1String("system")) {
        QTRY_COMPARE(system->urls(), QList<QUrl>{url});
        QVERIFY(clientLogText().mid(logBefore).contains(
            QStringLiteral("url not whitelisted, opening with QDesktopServices::openUrl(") + url.toString() + ')'));
    } else {
        QTRY_VERIFY(clientLogText().mid(logBefore).contains(QStringLiteral("refusing to open \"") + url.toString() + '"'));
        QVERIFY(system->urls().isEmpty());
    }
    QCOMPARE(frame->url(), before);
    QCOMPARE(server->requestedPaths().size(), requestsBefore);
}

void TestHbWebPage::settingsOfEveryPage()
{
    for (bool debug : {false, true}) {
        TestClientContext::instance()->config.debugMode = debug;
        HbWebPage page(TestClientContext::instance()->networkManager, nullptr, nullptr);
        QWebSettings *settings = page.settings();
        QVERIFY(settings->testAttribute(QWebSettings::JavascriptEnabled));
        QVERIFY(settings->testAttribute(QWebSettings::JavascriptCanOpenWindows));
        QVERIFY(settings->testAttribute(QWebSettings::JavascriptCanCloseWindows));
        QCOMPARE(settings->testAttribute(QWebSettings::DeveloperExtrasEnabled), debug);
        QCOMPARE(page.networkAccessManager(), TestClientContext::instance()->networkManager);
        QVERIFY(page.forwardUnsupportedContent());
    }
    TestClientContext::instance()->config.debugMode = false;
}

void TestHbWebPage::closeRequestsInEmbeddedView()
{
    // The main window's view sits inside the window: closing only hides it, and the page
    // may ask once; later requests of the same page are ignored.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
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

    embedded->show();
    const QRect placed = embedded->geometry();
    embedded->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.close()"));
    QTRY_COMPARE(closeRequests.size(), 2);
    QVERIFY(embedded->isVisible());

    embedded->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.moveTo(5, 5); window.resizeTo(100, 80)"));
    QTRY_VERIFY(!geometryRequests.isEmpty());
    QCOMPARE(embedded->geometry(), placed);
}

void TestHbWebPage::geometryRequestsMoveTheView()
{
    view->resize(500, 400);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->load(QUrl(QStringLiteral("http://portal.example/page")));
    QTRY_COMPARE(loaded.size(), 1);

    QSignalSpy geometryRequests(view->page(), &QWebPage::geometryChangeRequested);
    view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.resizeTo(420, 300)"));
    QTRY_COMPARE(geometryRequests.size(), 1);
    QRect requested = geometryRequests.takeFirst().first().toRect();
    QCOMPARE(requested.size(), QSize(420, 300));
    QTRY_COMPARE(view->geometry(), requested);

    view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.moveTo(40, 30)"));
    QTRY_COMPARE(geometryRequests.size(), 1);
    requested = geometryRequests.takeFirst().first().toRect();
    QCOMPARE(requested.topLeft(), QPoint(40, 30));
    QTRY_COMPARE(view->geometry(), requested);
}

void TestHbWebPage::handOffOnlyFromPageOrClick_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("clickInFrame"); // a link target clicked inside the page's iframe
    QTest::addColumn<QStringList>("handed");

    QTest::addRow("50 hidden iframes") << "/iframes" << "" << QStringList{};
    QTest::addRow("page moves itself") << "/relocate" << "" << QStringList{"http://other.test/moved"};
    QTest::addRow("click inside a frame") << "/framed-link" << "http://other.test/clicked"
                                          << QStringList{"http://other.test/clicked"};
}

void TestHbWebPage::handOffOnlyFromPageOrClick()
{
    QFETCH(QString, page);
    QFETCH(QString, clickInFrame);
    QFETCH(QStringList, handed);

    QWebFrame *frame = view->page()->mainFrame();
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    const int logBefore = clientLogText().size();
    frame->load(QUrl(QStringLiteral("http://portal.example") + page));
    QTRY_VERIFY(!loaded.isEmpty());
    if (!clickInFrame.isEmpty()) {
        QCOMPARE(frame->childFrames().size(), 1);
        frame->childFrames().first()->evaluateJavaScript(
            QStringLiteral("var a = document.getElementById('link'); a.href = '%1'; a.click();").arg(clickInFrame));
    }

    QList<QUrl> expected;
    for (const QString &url : handed)
        expected << QUrl(url);
    if (expected.isEmpty()) {
        QTRY_COMPARE(clientLogText().mid(logBefore).count(QStringLiteral("not opening a frame's load")), 50);
    }
    QTRY_COMPARE(system->urls(), expected);
}

void TestHbWebPage::handOffIsRateLimited()
{
    QWebFrame *frame = view->page()->mainFrame();
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    frame->load(QUrl(QStringLiteral("http://portal.example/start")));
    QTRY_VERIFY(!loaded.isEmpty());
    const int logBefore = clientLogText().size();
    frame->evaluateJavaScript(QStringLiteral("var a = document.getElementById('link');"
                                             "for (var i = 0; i < 50; ++i) { a.href = 'http://other.test/' + i; a.click(); }"));
    QTRY_VERIFY(clientLogText().mid(logBefore).count(QStringLiteral("too many addresses handed to the system")) >= 40);
    // A burst goes through, the rest of the flood does not (one more may come from the refill).
    QVERIFY2(system->urls().size() >= SystemHandOff::burst && system->urls().size() <= SystemHandOff::burst + 1,
             qPrintable(QString::number(system->urls().size())));
    QCOMPARE(system->urls().first(), QUrl(QStringLiteral("http://other.test/0")));
}

void TestHbWebPage::mailKeepsStandardFields_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("handed");

    QTest::addRow("attachments dropped")
        << "mailto:a@portal.example?subject=Hi%20there&attach=/etc/passwd&body=Text&Attachment=%2Fhome%2Fx%2F.ssh%2Fid_rsa&cc=c@x.test"
        << "mailto:a@portal.example?subject=Hi%20there&body=Text&cc=c@x.test";
    QTest::addRow("field names in any case") << "mailto:?TO=a@x.test&Bcc=b@x.test&X-Mailer=evil"
                                             << "mailto:?TO=a@x.test&Bcc=b@x.test";
    QTest::addRow("only unknown fields") << "mailto:a@x.test?attach=C:%5Cboot.ini" << "mailto:a@x.test";
    QTest::addRow("nothing to drop") << "mailto:a@x.test" << "mailto:a@x.test";
}

void TestHbWebPage::mailKeepsStandardFields()
{
    QFETCH(QString, address);
    QFETCH(QString, handed);

    QCOMPARE(SystemHandOff::withStandardMailFields(QUrl(address)).toString(QUrl::FullyEncoded), handed);

    // The same through a click on the portal.
    QWebFrame *frame = view->page()->mainFrame();
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    frame->load(QUrl(QStringLiteral("http://portal.example/start")));
    QTRY_VERIFY(!loaded.isEmpty());
    frame->evaluateJavaScript(
        QStringLiteral("var a = document.getElementById('link'); a.href = '%1'; a.click();").arg(address));
    QTRY_COMPARE(system->urls().size(), 1);
    QCOMPARE(system->urls().first().toString(QUrl::FullyEncoded), handed);
}

HB_TEST_GUI_MAIN(TestHbWebPage)
#include "tst_hbwebpage.moc"
