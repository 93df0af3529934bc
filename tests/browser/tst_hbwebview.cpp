/*
 * Drives a real HbWebView with synthetic keys, wheel events and page scripts, and checks its zoom,
 * overlays, closing and pop-up windows. One loopback server, set as the proxy of the shared
 * network manager, answers for the test host during the whole run, while init() and cleanup() give
 * each test and data row a view of its own. Results are read from widget state, from pixels or
 * from the client log; for the log a test notes the length before it acts and looks only at the
 * text added since. The DPI test is split in two: one half starts this binary again, the other
 * does the checks in that child process.
 */
#include "browser/FindBar.h"
#include "browser/HbNetworkManager.h"
#include "browser/HbNoticeBar.h"
#include "browser/HbWebView.h"
#include "support/ClientLogText.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/PageLoading.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWebFrame>
#include <QWindow>

#include <memory>

namespace {
// The zoom of a view shown on this screen, limited as keyboard and wheel limit it.
double clampedDpiZoom(const QWidget *view)
{
    // windowHandle() is null until the native window exists, so the view must have been shown. 96
    // dpi is a zoom of 1.0: 144 dpi gives 1.5, and 288 dpi gives 3.0, which the next line cuts to
    // the maximum.
    const double zoom = view->window()->windowHandle()->screen()->logicalDotsPerInch() / 96.0;
    return qBound(HbWebView::minimumZoom, zoom, HbWebView::maximumZoom);
}

// The tolerance absorbs float rounding: 1.1 held as a float is off by about 2.4e-8.
bool sameZoom(double actual, double expected)
{
    return qAbs(actual - expected) < 1e-6;
}

// Returns nullptr while no other view is visible, so callers can poll it until a window opens.
// Hidden views are passed over.
HbWebView *popUpOtherThan(const QWidget *view)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *candidate = qobject_cast<HbWebView *>(widget);
        if (candidate && candidate != view && candidate->isVisible())
            return candidate;
    }
    return nullptr;
}

// Records the geometry of every other web view at the moment it is first shown.
class ShowWatcher : public QObject
{
public:
    // The ignored view is kept only to compare addresses; it is never dereferenced.
    explicit ShowWatcher(const QWidget *ignored)
        : ignored(ignored)
    {
    }
    // In the order of showing. The rectangles are copies and stay valid after a window has been
    // deleted.
    QList<QRect> shown;

protected:
    // Installed on the application, this sees the events of all its objects, hence the narrowing
    // by type, class and isWindow(). Returning false lets the event travel on, so watching does
    // not change how the window is shown.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *webView = qobject_cast<HbWebView *>(watched);
        if (event->type() == QEvent::Show && webView && webView != ignored && webView->isWindow())
            shown.append(webView->geometry());
        return false;
    }

private:
    const QWidget *ignored;
};

int countOf(const QString &text, const QString &part)
{
    return text.count(part);
}
} // namespace

class TestHbWebView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void zoomKeys_data();
    void zoomKeys();
    void wheelZoom_data();
    void wheelZoom();
    void dpiZoom_data();
    void dpiZoom();
    // A slot of its own, so that the child process can be told by name to run just this test. In
    // an ordinary run it skips.
    void dpiZoomInChild();
    void showingAgainRestoresDpiZoom();
    void findBarStaysInTopRightCorner();
    void scrollingLeavesNoCopyOfOverlays();
    void closeIgnoresLeaveHandler_data();
    void closeIgnoresLeaveHandler();
    void scriptOpensPopUpWindow();
    void modalDialogIsCentred();

private:
    void showView();

    // Shared by all tests; a test may add routes to it, as scrollingLeavesNoCopyOfOverlays() does.
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<HbWebView> view;
};

void TestHbWebView::initTestCase()
{
    logTestMessagesToClientLog();
    server = std::make_unique<LoopbackHttpServer>();
    // A failure here makes QTest skip the test functions, which would have nothing to load their
    // pages from.
    QVERIFY(server->isListening());
    TestClientContext::instance()->networkManager->setProxy(server->asProxy());
    TestClientContext::instance()->config.whitelist = QStringList{QStringLiteral("portal.example")};

    server->route(QStringLiteral("/page"), "<html><body><p>page</p></body></html>");
    // Returning a string from the handler is how a page asks for a prompt before it is left.
    server->route(QStringLiteral("/leave"), R"(<html><body><script>
window.onbeforeunload = function () { return "unsaved changes"; };</script>leave</body></html>)");
    // The page only defines the function. Tests call it themselves, after noting the log length or
    // installing an event filter.
    server->route(QStringLiteral("/opener"), R"(<html><body><script>
function openPopUp() { window.open("http://portal.example/popup", "popup", "width=400,height=300"); }
</script>opener</body></html>)");
    server->route(QStringLiteral("/popup"), "<html><head><title>Pop-up title</title></head><body>pop-up</body></html>");
    server->route(QStringLiteral("/dialog"), "<html><head><title>dialog</title></head><body>dialog</body></html>");
}

void TestHbWebView::cleanupTestCase()
{
    // The network manager belongs to the shared context, not to this object, so it must not keep a
    // proxy that points at this object's server.
    TestClientContext::instance()->networkManager->setProxy(QNetworkProxy::DefaultProxy);
}

void TestHbWebView::init()
{
    // QTest calls init() before each data row too, so a zoom or page left by one row cannot reach
    // the next.
    view = std::make_unique<HbWebView>(TestClientContext::instance()->networkManager, nullptr, nullptr);
}

void TestHbWebView::cleanup()
{
    // Must come before the loop, which would otherwise find this view as well and delete it,
    // leaving the unique_ptr to delete it a second time.
    view.reset();
    // A pop-up left open by a test would be found by popUpOtherThan() in the next one. The list is
    // returned by value, so deleting widgets does not disturb the iteration.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<HbWebView *>(widget))
            delete widget;
    }
}

// Leaves the view exposed with the plain page loaded. Showing sets the zoom to that of the screen,
// so a test that wants another start value must set it after this call.
void TestHbWebView::showView()
{
    view->resize(640, 480);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QVERIFY(loadAndWait(view.get(), QUrl(QStringLiteral("http://portal.example/page"))));
}

void TestHbWebView::zoomKeys_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("presses");
    QTest::addColumn<double>("expected"); // -1: the screen's DPI zoom, limited

    const int ctrl = Qt::ControlModifier;
    QTest::addRow("ctrl+plus") << 1.0 << int(Qt::Key_Plus) << ctrl << 1 << 1.0 + 0.1f;
    QTest::addRow("ctrl+bracketright") << 1.0 << int(Qt::Key_BracketRight) << ctrl << 1 << 1.0 + 0.1f;
    QTest::addRow("ctrl+keypad plus") << 1.0 << int(Qt::Key_Plus) << int(ctrl | Qt::KeypadModifier) << 1 << 1.0 + 0.1f;
    QTest::addRow("ctrl+minus") << 1.0 << int(Qt::Key_Minus) << ctrl << 1 << 1.0 - 0.1f;
    // Seven steps lead from 1.0 to the minimum and the other five must not go below it; unlimited,
    // twelve would end at -0.2. The long number is 0.3 in single precision.
    QTest::addRow("ctrl+minus stops at minimum") << 1.0 << int(Qt::Key_Minus) << ctrl << 12 << 0.30000001192092896;
    // Fifteen steps reach 2.5; twenty without a limit would give 3.0.
    QTest::addRow("ctrl+plus stops at maximum") << 1.0 << int(Qt::Key_Plus) << ctrl << 20 << 2.5;
    // setZoomFactor() accepts 3.0, and the key then limits 3.1 to 2.5, so zooming in makes the
    // page smaller here.
    QTest::addRow("ctrl+plus from above maximum") << 3.0 << int(Qt::Key_Plus) << ctrl << 1 << 2.5;
    QTest::addRow("ctrl+shift+plus goes to the page") << 1.0 << int(Qt::Key_Plus) << int(ctrl | Qt::ShiftModifier) << 1 << 1.0;
    QTest::addRow("ctrl+alt+plus goes to the page") << 1.0 << int(Qt::Key_Plus) << int(ctrl | Qt::AltModifier) << 1 << 1.0;
    QTest::addRow("plus alone goes to the page") << 1.0 << int(Qt::Key_Plus) << int(Qt::NoModifier) << 1 << 1.0;
    // The two reset rows start well away from 1.0, so on a 96 dpi screen a key that did nothing
    // would be noticed.
    QTest::addRow("ctrl+0 resets") << 2.0 << int(Qt::Key_0) << ctrl << 1 << -1.0;
    QTest::addRow("ctrl+d resets") << 0.5 << int(Qt::Key_D) << ctrl << 1 << -1.0;
}

void TestHbWebView::zoomKeys()
{
    QFETCH(double, start);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, presses);
    QFETCH(double, expected);

    showView();
    view->setZoomFactor(start);
    for (int i = 0; i < presses; ++i)
        QTest::keyClick(view.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Worked out here and not in the data function, because the screen is known only once the view
    // has a window.
    if (expected < 0)
        expected = clampedDpiZoom(view.get());
    // 17 significant digits show the exact double, so a rounding difference is visible in the
    // failure message.
    QVERIFY2(sameZoom(view->zoomFactor(), expected), qPrintable(QString::number(view->zoomFactor(), 'g', 17)));
}

void TestHbWebView::wheelZoom_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<double>("expected");

    const int ctrl = Qt::ControlModifier;
    QTest::addRow("one notch away") << 1.0 << 120 << ctrl << 1.1;
    QTest::addRow("one notch towards") << 1.0 << -120 << ctrl << 0.9;
    // A notch is 120 units and changes the zoom by 0.1, so 60 units change it by half of that.
    QTest::addRow("half notch of a fine wheel") << 1.0 << 60 << ctrl << 1.05;
    // Unlike the plus key, the wheel still zooms when shift is held along with ctrl.
    QTest::addRow("ctrl with shift held") << 1.0 << 120 << int(ctrl | Qt::ShiftModifier) << 1.1;
    // 2.45 + 0.1 would be 2.55, and in the next row 0.35 - 0.1 would be 0.25; both end at the
    // limit.
    QTest::addRow("stops at maximum") << 2.45 << 120 << ctrl << 2.5;
    QTest::addRow("stops at minimum") << 0.35 << -120 << ctrl << 0.30000001192092896;
    QTest::addRow("without ctrl the page scrolls") << 1.0 << 120 << int(Qt::NoModifier) << 1.0;
}

void TestHbWebView::wheelZoom()
{
    QFETCH(double, start);
    QFETCH(int, delta);
    QFETCH(int, modifiers);
    QFETCH(double, expected);

    showView();
    view->setZoomFactor(start);
    const QPointF position(100, 100);
    // The vertical angle delta alone carries the movement; the pixel delta stays null. sendEvent()
    // delivers synchronously, so the zoom can be compared right afterwards.
    QWheelEvent event(position, view->mapToGlobal(position.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &event);
    // The zoom factor is kept in single precision.
    QVERIFY2(sameZoom(view->zoomFactor(), expected), qPrintable(QString::number(view->zoomFactor(), 'g', 17)));
}

void TestHbWebView::dpiZoom_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<double>("initial");
    QTest::addColumn<double>("afterZoomIn");
    QTest::addColumn<double>("afterReset");

    QTest::addRow("96 dpi") << 96 << 1.0 << 1.1 << 1.0;
    QTest::addRow("144 dpi") << 144 << 1.5 << 1.6 << 1.5;
    // Showing applies 288 / 96 = 3.0 as it is. Ctrl+plus then limits 3.1 to 2.5, and the reset
    // limits 3.0 to 2.5.
    QTest::addRow("288 dpi, not limited until the first key") << 288 << 3.0 << 2.5 << 2.5;
}

void TestHbWebView::dpiZoom()
{
    QFETCH(int, dpi);
    QFETCH(double, initial);
    QFETCH(double, afterZoomIn);
    QFETCH(double, afterReset);

    // A screen's DPI is fixed for a process: each row runs this binary again on a screen of its own.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_FONT_DPI"), QString::number(dpi));
    // The three numbers are joined by spaces, such as "1.5 1.6 1.5" for 144 dpi, and
    // dpiZoomInChild() splits them in the same order.
    environment.insert(QStringLiteral("TESSARO_TEST_ZOOMS"),
                       QStringLiteral("%1 %2 %3").arg(initial).arg(afterZoomIn).arg(afterReset));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("dpiZoomInChild")});
    // Also false if the child could not be started.
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    // The exit code alone is not enough: a skipped test also ends with 0. Only the PASS line
    // proves that the child made its checks.
    QVERIFY2(output.contains(QLatin1String("PASS   : TestHbWebView::dpiZoomInChild()")), qPrintable(output));
}

void TestHbWebView::dpiZoomInChild()
{
    const QStringList zooms = qEnvironmentVariable("TESSARO_TEST_ZOOMS").split(QLatin1Char(' '));
    // Without the variable set by dpiZoom() the split does not give three parts.
    if (zooms.size() != 3)
        QSKIP("runs in a child process started by dpiZoom");

    showView();
    // Confirms that the environment really set the DPI; the zooms below would mean nothing
    // otherwise.
    QCOMPARE(view->window()->windowHandle()->screen()->logicalDotsPerInch(), qEnvironmentVariable("QT_FONT_DPI").toDouble());
    // The checks build on each other: the zoom after showing, then after one step in, then after
    // the reset from there.
    QVERIFY(sameZoom(view->zoomFactor(), zooms.at(0).toDouble()));
    QTest::keyClick(view.get(), Qt::Key_Plus, Qt::ControlModifier);
    QVERIFY(sameZoom(view->zoomFactor(), zooms.at(1).toDouble()));
    QTest::keyClick(view.get(), Qt::Key_0, Qt::ControlModifier);
    QVERIFY(sameZoom(view->zoomFactor(), zooms.at(2).toDouble()));
}

void TestHbWebView::showingAgainRestoresDpiZoom()
{
    showView();
    // Not limited as in clampedDpiZoom(), because showing a view applies the screen's zoom
    // unlimited.
    const double dpiZoom = view->window()->windowHandle()->screen()->logicalDotsPerInch() / 96.0;
    QVERIFY(sameZoom(view->zoomFactor(), dpiZoom));

    for (int i = 0; i < 3; ++i) {
        // A value other than the screen's zoom, so that the check below passes only if showing set
        // it again.
        view->setZoomFactor(2.0);
        view->hide();
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(sameZoom(view->zoomFactor(), dpiZoom));
    }

    // Every show reconnects to the window's screen changes; there must be one connection only.
    const int before = clientLogText().size();
    view->setZoomFactor(2.0);
    QScreen *screen = view->windowHandle()->screen();
    // Emitted by hand with the same screen, as no real change is at hand. The view has been shown
    // four times by now, so connections piling up would log the line up to four times.
    emit view->windowHandle()->screenChanged(screen);
    QCOMPARE(countOf(clientLogText().mid(before), QStringLiteral("screen changed to")), 1);
    QVERIFY(sameZoom(view->zoomFactor(), dpiZoom));
}

void TestHbWebView::findBarStaysInTopRightCorner()
{
    showView();
    auto *findBar = view->findChild<FindBar *>();
    QVERIFY(findBar);
    QVERIFY(findBar->isHidden());
    view->toggleFindBar();
    QVERIFY(findBar->isVisible());

    // Growing and shrinking are both covered. At a width of 600 the bar starts at x = 370, at 300
    // it starts at x = 70.
    for (const QSize &size : {QSize(600, 400), QSize(1000, 700), QSize(300, 200)}) {
        view->resize(size);
        QTRY_COMPARE(findBar->geometry(), QRect(size.width() - 230, 0, 230, 40));
    }
}

void TestHbWebView::scrollingLeavesNoCopyOfOverlays()
{
    // The page scrolls by moving what is on the screen; the notice bar and the find bar
    // over it stay where they are, and no copy of them may move along.
    QByteArray tall = "<html><body style=\"margin:0\">";
    // 150 lines of 20 pixels make 3000 pixels, so a view 400 high can scroll to all the positions
    // used below.
    for (int line = 0; line < 150; ++line)
        tall += "<p style=\"margin:0;height:20px\">line " + QByteArray::number(line) + "</p>";
    server->route(QStringLiteral("/tall"), tall + "</body></html>");
    // A blinking text cursor in the find bar would make any two pictures differ.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    // Restores the application-wide setting even when a failed check returns early.
    const auto restoreFlash = qScopeGuard([flashTime] { QApplication::setCursorFlashTime(flashTime); });
    showView();
    view->resize(600, 400);
    QVERIFY(loadAndWait(view.get(), QUrl(QStringLiteral("http://portal.example/tall"))));
    HbNoticeBar::of(view.get())->addProblem(QStringLiteral("A notice over the page"));
    view->toggleFindBar();
    auto *bar = view->findChild<HbNoticeBar *>();
    QTRY_VERIFY(bar->isVisible());
    QWindow *window = view->window()->windowHandle();
    // The page left of its scroll bar, whose thumb the engine draws a little differently each time.
    const QRect page(0, 0, view->page()->mainFrame()->scrollBarGeometry(Qt::Vertical).left(), view->height());
    QVERIFY(page.width() > 0);
    // Reads back the pixels the window has on the screen, whereas drawnImage() has the view paint
    // itself afresh. Both are converted to one format, since images of different formats never
    // compare equal.
    const auto screenImage = [&] {
        return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32).copy(page);
    };
    const auto drawnImage = [&] { return view->grab(page).toImage().convertToFormat(QImage::Format_RGB32); };
    // The two must agree before any scrolling, so that a later difference can be put down to the
    // scroll.
    QTRY_COMPARE(screenImage(), drawnImage());

    // Down, back up, and further down. Neighbouring values must differ, the first one from 0 as
    // well, or the wait for a new position would time out.
    for (int y : { 120, 60, 300 }) {
        const int before = view->page()->mainFrame()->scrollPosition().y();
        view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.scrollTo(0, %1)").arg(y));
        QTRY_VERIFY(view->page()->mainFrame()->scrollPosition().y() != before);
        // What is on the screen is what the view draws: no stale copy of a bar.
        QTRY_COMPARE(screenImage(), drawnImage());
    }
}

void TestHbWebView::closeIgnoresLeaveHandler_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("handlerLines");

    QTest::addRow("page with leave handler") << "/leave" << 1;
    QTest::addRow("page without leave handler") << "/page" << 0;
}

void TestHbWebView::closeIgnoresLeaveHandler()
{
    QFETCH(QString, path);
    QFETCH(int, handlerLines);

    showView();
    QVERIFY(loadAndWait(view.get(), QUrl(QStringLiteral("http://portal.example") + path)));

    // Taken after loading, so that only lines logged by the close are counted.
    const int before = clientLogText().size();
    // close() returns false if the view refuses, so this fails if the page's handler could hold
    // the window open.
    QVERIFY(view->close());
    QVERIFY(view->isHidden());
    const QString log = clientLogText().mid(before);
    QCOMPARE(countOf(log, QStringLiteral("window close")), 1);
    QCOMPARE(countOf(log, QStringLiteral("onbeforeunload...")), handlerLines);
}

void TestHbWebView::scriptOpensPopUpWindow()
{
    showView();
    QVERIFY(loadAndWait(view.get(), QUrl(QStringLiteral("http://portal.example/opener"))));

    const int before = clientLogText().size();
    view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("openPopUp()"));
    QPointer<HbWebView> popUp;
    // The macro evaluates its expression again at each poll, so the assignment repeats until a
    // pop-up is found.
    QTRY_VERIFY((popUp = popUpOtherThan(view.get())) != nullptr);
    QVERIFY(popUp->isWindow());
    QVERIFY(popUp->testAttribute(Qt::WA_DeleteOnClose));
    // Sharing the manager also sends the pop-up's requests through the test proxy.
    QCOMPARE(popUp->page()->networkAccessManager(), view->page()->networkAccessManager());
    QTRY_COMPARE(popUp->url(), QUrl(QStringLiteral("http://portal.example/popup")));
    QTRY_COMPARE(popUp->windowTitle(), QStringLiteral("Pop-up title"));
    QVERIFY(clientLogText().mid(before).contains(
        QStringLiteral("created view of type %1").arg(int(QWebPage::WebBrowserWindow))));

    // The pop-up's own page closes it for good.
    popUp->page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.close()"));
    // WA_DeleteOnClose deletes the view later from the event loop. The QPointer turns null at that
    // moment, which is what this waits for.
    QTRY_VERIFY(popUp.isNull());
}

void TestHbWebView::modalDialogIsCentred()
{
    showView();
    // Where the dialog first appears; the engine may move it afterwards as the page asks.
    ShowWatcher watcher(view.get());
    qApp->installEventFilter(&watcher);
    // The engine runs the dialog in a nested event loop until it closes: close it from there.
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        HbWebView *dialog = popUpOtherThan(view.get());
        // Waits for a later tick until the dialog has appeared and has a URL.
        if (!dialog || dialog->url().isEmpty())
            return;
        closer.stop();
        dialog->close();
    });
    // Must run before the script, because evaluateJavaScript() does not return while the dialog is
    // open.
    closer.start(20);
    const int before = clientLogText().size();
    view->page()->mainFrame()->evaluateJavaScript(
        QStringLiteral("window.showModalDialog('http://portal.example/dialog')"));
    // The timer stops only after the dialog has been found, so this also proves that it opened.
    QTRY_VERIFY(!closer.isActive());
    qApp->removeEventFilter(&watcher);

    QCOMPARE(watcher.shown.size(), 1);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(watcher.shown.first().center(), available.center());
    QVERIFY(clientLogText().mid(before).contains(
        QStringLiteral("created view of type %1").arg(int(QWebPage::WebModalDialog))));

    // A window opened the usual way is left where the window system puts it.
    QVERIFY(loadAndWait(view.get(), QUrl(QStringLiteral("http://portal.example/opener"))));
    qApp->installEventFilter(&watcher);
    view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("openPopUp()"));
    // The watcher still holds the dialog's rectangle, so the pop-up's is the second. The pop-up
    // stays open and is deleted by cleanup().
    QTRY_COMPARE(watcher.shown.size(), 2);
    qApp->removeEventFilter(&watcher);
    QVERIFY(watcher.shown.last().center() != available.center());
}

HB_TEST_GUI_MAIN(TestHbWebView)
#include "tst_hbwebview.moc"
