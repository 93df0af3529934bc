/*
 * Loads failing addresses in a live web view and checks the page that takes their place, then
 * checks how the view gets back to the portal. Each test asks newView() for a fresh view, loads an
 * address and polls the document, because loads complete in the event loop. The failures come from
 * the local machine: a closed port, a name that cannot resolve, or a TLS server with its own
 * certificate. Retry timing is a static value shared by the whole process, so init() saves it and
 * cleanup() puts it back.
 */
#include "browser/HbWebView.h"
#include "browser/UnreachablePage.h"
#include "support/ClosedPort.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/PageInput.h"
#include "support/TestCertificates.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebElement>
#include <QWebFrame>

#include <memory>

namespace {
// Gives an empty string while the document has no body, so it can be polled during a load.
QString bodyText(QWebView *view)
{
    return view->page()->mainFrame()->findFirstElement(QStringLiteral("body")).toPlainText();
}

// The selector asks for the id on the body element itself, so an element deeper in a portal page
// cannot match. Before the first load there is no match and the result is false.
bool showsUnreachablePage(QWebView *view)
{
    return !view->page()->mainFrame()->findFirstElement(QStringLiteral("body#unreachablePage")).isNull();
}
} // namespace

// The page of the program's own in place of a portal that cannot be reached, and its retry.
class TestUnreachablePage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void saysWhatHappened_data();
    void saysWhatHappened();
    void addressIsShownAsText();
    void triesAgainWhenTheServerIsBack();
    void tryAgainLoadsTheAddress();
    void otherFailuresKeepTheEngineAnswer();

private:
    HbWebView *newView();
    std::unique_ptr<HbWebView> view;
    // Holds the retry interval found by init(), since a test may change the static value.
    int defaultInterval = 0;
};

void TestUnreachablePage::init()
{
    // Lists the hosts named by the addresses the tests build, before a view exists that could load
    // them.
    TestClientContext::instance()->config.whitelist
        = QStringList{ QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("portal.invalid") };
    defaultInterval = UnreachablePage::retryIntervalMs;
}

// The view goes first, so none is left alive when the interval changes back. This also runs after
// a failed test, which keeps a 50 ms interval from leaking into the next one.
void TestUnreachablePage::cleanup()
{
    view.reset();
    UnreachablePage::retryIntervalMs = defaultInterval;
}

// The fixture owns the view. The returned pointer is good until the next newView() or cleanup(),
// and a second call destroys the earlier view.
HbWebView *TestUnreachablePage::newView()
{
    view = std::make_unique<HbWebView>(TestClientContext::instance()->sharedNetworkManager(), nullptr, nullptr);
    view->resize(800, 600);
    view->show();
    return view.get();
}

void TestUnreachablePage::saysWhatHappened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::addRow("connection refused") << "refused"
                                        << "refused the connection";
    QTest::addRow("name not found") << "name"
                                    << "The name portal.invalid could not be found";
    QTest::addRow("untrusted certificate") << "certificate"
                                           << "is not trusted";
}

void TestUnreachablePage::saysWhatHappened()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    // The directory and the server are declared outside the branches because the load happens
    // after them; inside the last branch they would be gone before the view connects.
    QTemporaryDir certificates;
    LoopbackHttpServer tlsServer;
    QUrl url;
    if (kind == QLatin1String("refused")) {
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/portal").arg(closedPort()));
    } else if (kind == QLatin1String("name")) {
        // The .invalid domain is reserved and never resolves, so the lookup fails on every
        // network.
        url = QUrl(QStringLiteral("http://portal.invalid/"));
    } else {
        TestCertificates made;
        if (!made.generate(certificates.path()))
            QSKIP("openssl could not make the certificates");
        QVERIFY(tlsServer.useTls(made.serverCertificate, made.serverKey));
        // Had the certificate been accepted, the view would show this page and the wait below
        // would run out.
        tlsServer.route(QStringLiteral("/"), "<html><body>portal</body></html>");
        url = QUrl(QStringLiteral("https://localhost:%1/").arg(tlsServer.port()));
    }

    HbWebView *webView = newView();
    webView->load(url);
    QTRY_VERIFY_WITH_TIMEOUT(showsUnreachablePage(webView), 20000);
    const QString text = bodyText(webView);
    QVERIFY2(text.contains(QStringLiteral("The portal cannot be reached")), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY2(text.contains(url.toDisplayString()), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Try again")), qPrintable(text));
    // The engine's internal error domain must not leak into the text meant for the user.
    QVERIFY(!text.contains(QStringLiteral("QtNetwork")));
    QCOMPARE(webView->title(), QStringLiteral("The portal cannot be reached"));
}

// The address carries two traps: a tag in its path, which would become an element if written into
// the text unescaped, and a quote with a bracket in its query, which would close the link's
// attribute early. Neither id may exist as an element, and the link must still lead to the full
// address.
void TestUnreachablePage::addressIsShownAsText()
{
    const QUrl url(
        QStringLiteral("http://127.0.0.1:%1/<b id=\"injected\">x</b>?q=\"><i id=\"quoted\">").arg(closedPort()));
    HbWebView *webView = newView();
    webView->load(url);
    QTRY_VERIFY_WITH_TIMEOUT(showsUnreachablePage(webView), 20000);
    QWebFrame *frame = webView->page()->mainFrame();
    QVERIFY(frame->findFirstElement(QStringLiteral("#injected")).isNull());
    QVERIFY(frame->findFirstElement(QStringLiteral("#quoted")).isNull());
    QCOMPARE(QUrl(frame->findFirstElement(QStringLiteral("#tryAgain")).attribute(QStringLiteral("href"))), url);
}

void TestUnreachablePage::triesAgainWhenTheServerIsBack()
{
    // Set before the load, so that the retries of this page use the short interval.
    UnreachablePage::retryIntervalMs = 50;
    LoopbackHttpServer server;
    server.route(QStringLiteral("/portal"), "<html><body>the portal is back</body></html>");
    const quint16 port = server.port();
    // Opening and closing the server yields a port that refuses now and can be listened on again
    // later under the same address.
    server.close();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/portal").arg(port));

    HbWebView *webView = newView();
    webView->load(url);
    QTRY_VERIFY_WITH_TIMEOUT(showsUnreachablePage(webView), 20000);
    // Still away: the page stays, and checks go on without the page loading again.
    QSignalSpy loads(webView->page(), &QWebPage::loadStarted);
    // Counts finished requests, not page loads: three must complete while the loads spy, attached
    // after the page appeared, stays at zero.
    QSignalSpy checks(webView->page()->networkAccessManager(), &QNetworkAccessManager::finished);
    QTRY_VERIFY_WITH_TIMEOUT(checks.count() >= 3, 20000);
    QVERIFY(showsUnreachablePage(webView));
    QCOMPARE(loads.count(), 0);

    // Nothing is clicked from here on, so the portal's text can appear only if the view reloads by
    // itself.
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    QTRY_COMPARE_WITH_TIMEOUT(bodyText(webView), QStringLiteral("the portal is back"), 20000);
    QVERIFY(server.requestedPaths().contains(QStringLiteral("/portal")));
}

void TestUnreachablePage::tryAgainLoadsTheAddress()
{
    LoopbackHttpServer server;
    server.route(QStringLiteral("/portal"), "<html><body>the portal is back</body></html>");
    const quint16 port = server.port();
    server.close();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/portal").arg(port));

    HbWebView *webView = newView();
    webView->load(url);
    QTRY_VERIFY_WITH_TIMEOUT(showsUnreachablePage(webView), 20000);
    // The server must listen before the click, or the link would meet the closed port again.
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    QVERIFY(clickElement(webView, QStringLiteral("#tryAgain")));
    QTRY_COMPARE_WITH_TIMEOUT(bodyText(webView), QStringLiteral("the portal is back"), 20000);
}

void TestUnreachablePage::otherFailuresKeepTheEngineAnswer()
{
    // A server that answers, even with an error, was reached: its answer is shown.
    LoopbackHttpServer server;
    HbWebView *webView = newView();
    QSignalSpy finished(webView->page(), &QWebPage::loadFinished);
    webView->load(server.url(QStringLiteral("/missing")));
    // Waiting for the end of the load matters: straight after load() the check below would pass on
    // a blank document.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QVERIFY(!showsUnreachablePage(webView));
}

HB_TEST_GUI_MAIN(TestUnreachablePage)
#include "tst_unreachablepage.moc"
