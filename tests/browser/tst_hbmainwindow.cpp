/*
 * Runs the main window as a user would and checks its menus, tool bar, address bar, status texts,
 * size and the question before quitting. Tests set the shared configuration first and then call
 * createWindow, because the window reads it while it is being built. Addresses that the whitelist
 * does not allow inside end at a recorder in place of the system browser, so tests can compare
 * what would have been opened. init and cleanup put the shared settings, whitelist, debug flag and
 * hand-off state back between tests. The first-run size needs a screen of a given size, so that
 * test starts this program again on a virtual one.
 */
#include "browser/FindBar.h"
#include "browser/HbMainWindow.h"
#include "browser/HbWebView.h"
#include "browser/SystemHandOff.h"
#include "core/BrandProfile.h"
#include "sessions/HbX2GoClientManager.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/PageInput.h"
#include "support/PageLoading.h"
#include "support/SessionTestSupport.h"
#include "support/SystemUrlRecorder.h"
#include "support/VirtualScreen.h"

#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWebElement>
#include <QWebFrame>

#include <memory>

namespace {
// Has to be the key under which the window stores its geometry. With another one, init would clear
// the wrong entry and stored sizes would leak from test to test.
const char geometryKey[] = "mainWindow/geometry";

// Separators become "|", so one comparison covers the order of the entries and their grouping.
QStringList texts(const QList<QAction *> &actions)
{
    QStringList result;
    for (const QAction *action : actions)
        result.append(action->isSeparator() ? QStringLiteral("|") : action->text());
    return result;
}

// The tool bar as the user sees it, left to right.
QStringList visibleToolBarItems(QToolBar *toolBar)
{
    QStringList items;
    for (QAction *action : toolBar->actions()) {
        // Hidden actions stay in the tool bar's list, so they are passed over here to leave what
        // is on screen.
        if (!action->isVisible())
            continue;
        QWidget *widget = toolBar->widgetForAction(action);
        // Separators are tested first because the tool bar has a widget for them too. The spacer
        // is known by being exactly a QWidget, since a tool button or line edit has a meta object
        // of its own. What remains is named by the text of its action.
        if (action->isSeparator())
            items.append(QStringLiteral("|"));
        else if (qobject_cast<QLineEdit *>(widget))
            items.append(QStringLiteral("address bar"));
        else if (widget && widget->metaObject() == &QWidget::staticMetaObject)
            items.append(QStringLiteral("spacer"));
        else
            items.append(action->text());
    }
    return items;
}

// The engine asks for a site's root as "/".
QUrl requested(const QString &address)
{
    QUrl url(address);
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    return url;
}

// QStatusBar starts a child timer for a message shown with a timeout, so a running timer means
// that the message will go away by itself. Timers of widgets inside the status bar would count as
// well.
bool statusMessageIsTimed(QStatusBar *statusBar)
{
    for (const QTimer *timer : statusBar->findChildren<QTimer *>()) {
        if (timer->isActive())
            return true;
    }
    return false;
}
} // namespace

// Owns one window at a time, together with the server and the recorder it works with. Test
// functions with a _data partner run once for each row, with init and cleanup around each run.
class TestHbMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void titleMenusAndToolBar_data();
    void titleMenusAndToolBar();
    void addressBarSchemeRule_data();
    void addressBarSchemeRule();
    void addressBarFollowsThePage();
    void statusTexts();
    void refusedAddressesInStatusBar();
    void hoveredLinksOnlyInDebugMode_data();
    void hoveredLinksOnlyInDebugMode();
    void startPageAndEntryPoints();
    void helpNeverOpensInside();
    void searchTogglesFindBar();
    void closeStoresGeometry();
    void quitAsksWhileSessionsRun_data();
    void quitAsksWhileSessionsRun();
    void firstRunSize_data();
    void firstRunSize();
    // Does its work only in the child process that firstRunSize starts. In a normal run it skips
    // itself.
    void firstRunSizeInChild();

private:
    HbMainWindow *createWindow(bool debug);
    HbWebView *viewOf(HbMainWindow *window) { return window->findChild<HbWebView *>(); }
    // Hides the free function of the same name, which therefore has to be called with a leading
    // "::".
    void loadAndWait(HbMainWindow *window, const QUrl &url);

    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<SystemUrlRecorder> system;
    // Being the last member it is destroyed first, before the recorder and the server.
    std::unique_ptr<HbMainWindow> window;
};

void TestHbMainWindow::initTestCase()
{
    server = std::make_unique<LoopbackHttpServer>();
    QVERIFY(server->isListening());
    // The link is a block of 200 by 50 pixels at the top left corner, which gives mouse events a
    // large target at a known place.
    server->route(QStringLiteral("/page"),
                  R"(<html><body style="margin:0"><a id="link" href="/target" style="display:block;width:200px;height:50px">
link</a></body></html>)");
}

void TestHbMainWindow::init()
{
    // Only the test's own server loads inside; the brand's start page goes to the recorder.
    TestClientContext::instance()->config.whitelist = QStringList{QStringLiteral("127.0.0.1")};
    // Windows closed in earlier tests store their geometry, which would otherwise decide the size
    // of the next window.
    TestClientContext::instance()->settings->remove(QLatin1String(geometryKey));
    // Has to exist before any window does, because the window asks for its start page during
    // construction.
    system = std::make_unique<SystemUrlRecorder>();
    // The window hands several addresses to the system in a row here, more than pages may.
    SystemHandOff::instance().reset();
}

void TestHbMainWindow::cleanup()
{
    // The window goes first, while the recorder is still there to take its addresses.
    window.reset();
    system.reset();
    TestClientContext::instance()->config.debugMode = false;
}

HbMainWindow *TestHbMainWindow::createWindow(bool debug)
{
    TestClientContext::instance()->config.debugMode = debug;
    // The new window is built before the old one is deleted, so two exist for a moment. Any
    // pointer from an earlier call is invalid afterwards.
    window = std::make_unique<HbMainWindow>();
    return window.get();
}

void TestHbMainWindow::loadAndWait(HbMainWindow *mainWindow, const QUrl &url)
{
    QVERIFY(::loadAndWait(viewOf(mainWindow), url));
}

void TestHbMainWindow::titleMenusAndToolBar_data()
{
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QStringList>("toolBar");

    // In normal mode a spacer fills the middle. In debug mode the address bar and its Go button
    // appear and there is no spacer.
    QTest::addRow("normal") << false
                            << QStringList{"home",   "|",    "Go Back", "Go Forward", "Reload",
                                           "Stop",   "Help", "spacer", "Search",  "&Settings"};
    QTest::addRow("debug") << true
                           << QStringList{"home", "|",           "Go Back", "Go Forward", "Reload", "Stop",
                                          "address bar", "Go", "Help", "Search",  "&Settings"};
}

void TestHbMainWindow::titleMenusAndToolBar()
{
    QFETCH(bool, debug);
    QFETCH(QStringList, toolBar);

    HbMainWindow *mainWindow = createWindow(debug);
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow));

    QCOMPARE(mainWindow->windowTitle(), BrandProfile::displayName + " Version " + TestClientContext::instance()->config.version);
    QCOMPARE(mainWindow->objectName(), QStringLiteral("MainWindow"));
    // The default context menu of a QMainWindow lets the user hide its tool bars. This policy
    // keeps it from opening.
    QCOMPARE(mainWindow->contextMenuPolicy(), Qt::NoContextMenu);

    QCOMPARE(texts(mainWindow->menuBar()->actions()), (QStringList{"&File", "&Help"}));
    auto *fileMenu = mainWindow->findChild<QMenu *>(QStringLiteral("menu_File"));
    auto *helpMenu = mainWindow->findChild<QMenu *>(QStringLiteral("menu_Help"));
    QVERIFY(fileMenu && helpMenu);
    QCOMPARE(texts(fileMenu->actions()), (QStringList{"Go to Tessaro 1.0 ...", "|", "&Settings", "|", "E&xit"}));
    QCOMPARE(texts(helpMenu->actions()),
             (QStringList{"Help", "Save Logfiles ...", "|", "About " + BrandProfile::displayName}));
    QCOMPARE(fileMenu->actions().last()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    auto *bar = mainWindow->findChild<QToolBar *>(QStringLiteral("toolBar"));
    QVERIFY(bar);
    QCOMPARE(bar->windowTitle(), QStringLiteral("Toolbar"));
    QVERIFY(!bar->isMovable());
    QVERIFY(!bar->isFloatable());
    QCOMPARE(mainWindow->toolBarArea(bar), Qt::TopToolBarArea);

    QCOMPARE(visibleToolBarItems(bar), toolBar);
    // Starting at -1 lets the first widget sit at x = 0. From then on each widget must begin
    // further right than the one before, so the order on screen is checked and not just the order
    // of the actions.
    int left = -1;
    for (QAction *action : bar->actions()) {
        if (!action->isVisible())
            continue;
        QWidget *widget = bar->widgetForAction(action);
        // A tool bar that is too narrow hides the widgets that do not fit, and this check would
        // then fail.
        QVERIFY(widget && widget->isVisible());
        QVERIFY2(widget->x() > left, qPrintable(action->text()));
        left = widget->x();
    }

    for (QAction *action : bar->actions()) {
        // Only tool buttons need an icon, which leaves out the separators, the spacer and the
        // address bar.
        if (!action->isVisible() || action->isSeparator() || qobject_cast<QToolButton *>(bar->widgetForAction(action)) == nullptr)
            continue;
        // An icon made from a file that cannot be read is not null itself. Asking for a pixmap
        // shows whether there is anything to paint.
        QVERIFY2(!action->icon().pixmap(16, 16).isNull(), qPrintable(action->text()));
    }

    // Without debug mode the spacer pushes search and settings to the right edge.
    QWidget *settingsButton = bar->widgetForAction(bar->actions().last());
    QWidget *helpButton = bar->widgetForAction(mainWindow->findChild<QAction *>(QStringLiteral("actionHelp")));
    QVERIFY(helpButton);
    // In a bar 800 pixels wide the settings button has to end beyond x = 770. In debug mode the
    // address bar takes up the free space instead, so its width is checked.
    if (!debug)
        QVERIFY(settingsButton->geometry().right() > bar->width() - 30);
    else
        QVERIFY(mainWindow->findChild<QLineEdit *>(QStringLiteral("addressBar"))->width() > 200);
    QVERIFY(helpButton->x() < settingsButton->x());

    auto *progress = mainWindow->findChild<QProgressBar *>();
    QVERIFY(progress);
    QCOMPARE(progress->maximumHeight(), 12);
}

void TestHbMainWindow::addressBarSchemeRule_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("opened");

    QTest::addRow("bare host gets http") << "portal.example/labs" << "http://portal.example/labs";
    QTest::addRow("https unchanged") << "https://portal.example/labs" << "https://portal.example/labs";
    QTest::addRow("http unchanged") << "http://portal.example/" << "http://portal.example/";
    QTest::addRow("http only inside the query")
        << "mailto:help@portal.example?body=http://portal.example/" << "mailto:help@portal.example?body=http://portal.example/";
}

void TestHbMainWindow::addressBarSchemeRule()
{
    QFETCH(QString, typed);
    QFETCH(QString, opened);

    // With nothing allowed inside, every address the bar asks for ends at the recorder.
    TestClientContext::instance()->config.whitelist.clear();
    // Debug mode is needed because the address bar is shown only there.
    HbMainWindow *mainWindow = createWindow(true);
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
    // The start page has been recorded as well and would spoil the comparison below.
    system->clear();

    auto *addressBar = mainWindow->findChild<QLineEdit *>(QStringLiteral("addressBar"));
    addressBar->setText(typed);
    QTest::keyClick(addressBar, Qt::Key_Return);
    // The address goes through the page's navigation before it is handed over, so the result may
    // come after the key press has returned.
    QTRY_COMPARE(system->urls(), QList<QUrl>{QUrl(opened)});
}

void TestHbMainWindow::addressBarFollowsThePage()
{
    HbMainWindow *mainWindow = createWindow(true);
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
    auto *addressBar = mainWindow->findChild<QLineEdit *>(QStringLiteral("addressBar"));

    QUrl withPassword = server->url(QStringLiteral("/page"));
    withPassword.setUserName(QStringLiteral("user"));
    withPassword.setPassword(QStringLiteral("secret"));
    loadAndWait(mainWindow, withPassword);
    QUrl shown = withPassword;
    // A null password removes the colon too: user:secret@ in the loaded address is shown as user@.
    shown.setPassword(QString());
    QCOMPARE(addressBar->text(), shown.toString());
    // The whole address is selected, so the next typing replaces it.
    QCOMPARE(addressBar->selectedText(), addressBar->text());

    addressBar->setText(server->url(QStringLiteral("/page")).toString().mid(7)); // without "http://"
    // The spy is set up before the key press so that it cannot miss the end of the load.
    QSignalSpy loaded(viewOf(mainWindow)->page(), &QWebPage::loadFinished);
    QTest::keyClick(addressBar, Qt::Key_Return);
    QVERIFY(loaded.wait());
    QCOMPARE(viewOf(mainWindow)->url(), server->url(QStringLiteral("/page")));
    QCOMPARE(addressBar->text(), server->url(QStringLiteral("/page")).toString());
}

void TestHbMainWindow::statusTexts()
{
    HbMainWindow *mainWindow = createWindow(false);
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
    QStatusBar *statusBar = mainWindow->statusBar();
    auto *progress = mainWindow->findChild<QProgressBar *>();
    QWebPage *page = viewOf(mainWindow)->page();

    // Seen right after the window's own slots have run.
    QStringList seen;
    // Slots on one signal run in the order in which they were connected. The window connected its
    // own while it was built, so these see the status bar after it has been updated.
    connect(page, &QWebPage::loadStarted, this, [&] {
        seen << QStringLiteral("started: %1 %2 %3").arg(statusBar->currentMessage()).arg(progress->isVisible()).arg(progress->value());
    });
    connect(page, &QWebPage::loadFinished, this, [&] {
        seen << QStringLiteral("finished: %1 %2").arg(statusBar->currentMessage()).arg(progress->isVisible());
    });

    loadAndWait(mainWindow, server->url(QStringLiteral("/page")));
    // The first entry reads as message Loading, progress bar visible (1) and value 0. The second
    // reads as message Done and progress bar hidden (0).
    QCOMPARE(seen, (QStringList{"started: Loading 1 0", "finished: Done 0"}));
    QVERIFY(statusMessageIsTimed(statusBar));
    QTRY_COMPARE_WITH_TIMEOUT(statusBar->currentMessage(), QString(), 5000);

    // Listening without a port number lets the system pick a free one. Once it is closed again
    // nobody answers there, so the load fails quickly and without any outside network.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    seen.clear();
    loadAndWait(mainWindow, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)));
    QCOMPARE(seen, (QStringList{"started: Loading 1 0", "finished: Failed 0"}));
    // A failure stays on display until another message replaces it, unlike Done, which expires.
    QVERIFY(!statusMessageIsTimed(statusBar));
}

void TestHbMainWindow::refusedAddressesInStatusBar()
{
    HbMainWindow *mainWindow = createWindow(false);
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
    HbWebView *view = viewOf(mainWindow);
    loadAndWait(mainWindow, server->url(QStringLiteral("/page")));
    view->setZoomFactor(1.0);
    system->clear();
    QStatusBar *statusBar = mainWindow->statusBar();
    QStringList shown;
    connect(statusBar, &QStatusBar::messageChanged, this, [&shown](const QString &message) {
        // Loading texts and the clearing of a message arrive through the same signal, so only
        // refusals are collected.
        if (message.startsWith(QLatin1String("Not opened")))
            shown << message;
    });
    // The target is put between single quotes in the script, so it must not contain one itself.
    const auto setLink = [view](const QString &target) {
        view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("document.getElementById('link').href = '%1';").arg(target));
    };

    // A click is not enough for this scheme: the address is refused and must not reach the system.
    setLink(QStringLiteral("x-custom:run?program=calc"));
    QVERIFY(clickElement(view, QStringLiteral("#link")));
    QCOMPARE(statusBar->currentMessage(), QStringLiteral("Not opened: x-custom:run?program=calc is not a web address"));
    QVERIFY(statusMessageIsTimed(statusBar));

    // Here the script moves the page by itself. The click made just before does not count for this
    // request, so it is refused with another reason.
    view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("location.href = 'http://other.test/away';"));
    QTRY_COMPARE(statusBar->currentMessage(),
                 QStringLiteral("Not opened: the page asked for http://other.test/away without a click or key press"));
    QCOMPARE(system->urls(), QList<QUrl>());

    // A click on a link to elsewhere opens it once, and says nothing.
    setLink(QStringLiteral("http://other.test/clicked"));
    QVERIFY(clickElement(view, QStringLiteral("#link")));
    QTRY_COMPARE(system->urls(), QList<QUrl>{QUrl(QStringLiteral("http://other.test/clicked"))});
    QCOMPARE(shown.size(), 2); // one message for each refused address
    QCOMPARE(system->urls().size(), 1);
}

void TestHbMainWindow::hoveredLinksOnlyInDebugMode_data()
{
    QTest::addColumn<bool>("debug");
    QTest::addRow("normal") << false;
    QTest::addRow("debug") << true;
}

void TestHbMainWindow::hoveredLinksOnlyInDebugMode()
{
    QFETCH(bool, debug);

    HbMainWindow *mainWindow = createWindow(debug);
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
    HbWebView *view = viewOf(mainWindow);
    loadAndWait(mainWindow, server->url(QStringLiteral("/page")));
    // The timed Done has to be gone first, or it would still be in the status bar when normal mode
    // expects no text at all.
    QTRY_COMPARE(mainWindow->statusBar()->currentMessage(), QString());

    QSignalSpy hovered(view->page(), &QWebPage::linkHovered);
    const QPoint onLink = view->page()->mainFrame()->findFirstElement(QStringLiteral("#link")).geometry().center();
    // The page is not scrolled, so the middle of the link in page coordinates is also its place in
    // the view. Sending the event directly leaves the real mouse pointer out of it.
    QMouseEvent move(QEvent::MouseMove, onLink, view->mapToGlobal(onLink), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    // The page reports the link in both modes, which shows that the hover took place even when the
    // status bar stays empty.
    QTRY_COMPARE(hovered.size(), 1);
    const QString link = server->url(QStringLiteral("/target")).toString();
    QCOMPARE(hovered.first().first().toString(), link);
    QCOMPARE(mainWindow->statusBar()->currentMessage(), debug ? link : QString());
}

void TestHbMainWindow::startPageAndEntryPoints()
{
    TestClientContext::instance()->config.whitelist.clear();
    HbMainWindow *mainWindow = createWindow(false);
    // Asked for during construction, before the window shows, through the navigation policy.
    QVERIFY(!mainWindow->isVisible());
    // Scheme and host alone have no path, so requested adds the slash under which the engine
    // reports the page.
    const QUrl home = requested(BrandProfile::portalScheme + QStringLiteral("://") + BrandProfile::loginHost);
    QTRY_COMPARE(system->urls(), QList<QUrl>{home});

    auto *actionHome = mainWindow->findChild<QAction *>(QStringLiteral("actionHome"));
    actionHome->trigger();
    QTRY_COMPARE(system->urls(), (QList<QUrl>{home, home}));

    QAction *gotoTs1 = nullptr;
    QAction *gotoTs2 = nullptr;
    for (QAction *action : mainWindow->findChildren<QAction *>()) {
        if (action->text() == QLatin1String("Go to Tessaro 1.0 ..."))
            gotoTs1 = action;
        if (action->text() == QLatin1String("Go to Tessaro 2.0 ..."))
            gotoTs2 = action;
    }
    QVERIFY(gotoTs1 && gotoTs2);
    // The action for 2.0 exists and works when triggered, but no menu or tool bar holds it.
    QVERIFY(gotoTs2->associatedWidgets().isEmpty());
    QVERIFY(!gotoTs1->icon().isNull());
    QVERIFY(!gotoTs2->icon().isNull());
    system->clear();
    // The start page and Home have already been handed over, so the count begins afresh before two
    // more addresses follow in a row.
    SystemHandOff::instance().reset();
    gotoTs1->trigger();
    gotoTs2->trigger();
    QTRY_COMPARE(system->urls(), (QList<QUrl>{requested(BrandProfile::ts1Url), requested(BrandProfile::ts2Url)}));
}

void TestHbMainWindow::helpNeverOpensInside()
{
    const QUrl help(QStringLiteral("http://help.") + BrandProfile::organizationDomain);
    // Even with the help host allowed inside, help goes to the system browser.
    TestClientContext::instance()->config.whitelist = QStringList{help.host()};
    HbMainWindow *mainWindow = createWindow(false);
    system->clear();
    // A load that starts in the view would show that help had been opened inside.
    QSignalSpy started(viewOf(mainWindow)->page(), &QWebPage::loadStarted);
    mainWindow->findChild<QAction *>(QStringLiteral("actionHelp"))->trigger();
    // Compared without a trailing slash, since help does not pass through the engine, and without
    // waiting, since trigger hands it over before it returns.
    QCOMPARE(system->urls(), QList<QUrl>{help});
    QCOMPARE(started.size(), 0);
}

void TestHbMainWindow::searchTogglesFindBar()
{
    HbMainWindow *mainWindow = createWindow(false);
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
    auto *findBar = mainWindow->findChild<FindBar *>();
    auto *search = mainWindow->findChild<QAction *>(QStringLiteral("actionSearch"));
    QVERIFY(findBar->isHidden());
    search->trigger();
    QVERIFY(findBar->isVisible());
    // QRect counts its last pixel as inside: in a view 800 wide the right edge of the bar is at
    // 799. The bar thus sits in the top right corner without a gap.
    QCOMPARE(findBar->geometry().topRight(), QPoint(viewOf(mainWindow)->width() - 1, 0));
    search->trigger();
    QVERIFY(findBar->isHidden());
}

void TestHbMainWindow::closeStoresGeometry()
{
    HbMainWindow *mainWindow = createWindow(false);
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
    mainWindow->resize(700, 500);
    // The window system may apply the new size later, and closing before that would store the old
    // one.
    QTRY_COMPARE(mainWindow->size(), QSize(700, 500));
    QVERIFY(mainWindow->close());
    QCOMPARE(TestClientContext::instance()->settings->value(QLatin1String(geometryKey)).toByteArray(), mainWindow->saveGeometry());

    // A stored geometry wins over the default size.
    HbMainWindow *again = createWindow(false);
    // The size is right before the window has been shown. mainWindow was deleted when createWindow
    // replaced it and must not be used from here on.
    QCOMPARE(again->size(), QSize(700, 500));
}

void TestHbMainWindow::quitAsksWhileSessionsRun_data()
{
    QTest::addColumn<int>("sessions");
    QTest::addColumn<bool>("byMenu"); // File > Exit instead of closing the window
    // The button to press. Rows without sessions leave it empty because no question appears.
    QTest::addColumn<QString>("answer");

    QTest::addRow("no session, window closed") << 0 << false << QString();
    QTest::addRow("no session, Exit") << 0 << true << QString();
    QTest::addRow("one session, window closed, Cancel") << 1 << false << "Cancel";
    QTest::addRow("one session, Exit, Quit") << 1 << true << "Quit";
    QTest::addRow("two sessions, window closed, Quit") << 2 << false << "Quit";
    QTest::addRow("two sessions, Exit, Cancel") << 2 << true << "Cancel";
}

void TestHbMainWindow::quitAsksWhileSessionsRun()
{
    QFETCH(int, sessions);
    QFETCH(bool, byMenu);
    QFETCH(QString, answer);

    HbX2GoClientManager *manager = TestClientContext::instance()->clientManager;
    const QString key = QStringLiteral("-----BEGIN KEY-----\nnot a real key\n-----END KEY-----\n");
    QStringList ids;
    for (int i = 0; i < sessions; ++i) {
        const QString id = QStringLiteral("quit%1").arg(i);
        manager->createClient(
            id, QStringLiteral("Lab"), SessionTestSupport::sessionConfig(QStringLiteral("Lab")), key, QString());
        manager->startClient(id);
        ids << id;
    }
    // Sessions start in the background, so the window is only built once the manager counts them
    // as running, for which they get up to 20 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(manager->runningCount(), sessions, 20000);
    // Runs on every way out from here, a failed check included. Sessions left over would make the
    // count in the next row too high.
    const auto stopAll = qScopeGuard([manager, ids] {
        for (const QString &id : ids)
            manager->stopClient(id);
    });

    HbMainWindow *mainWindow = createWindow(false);
    // The test's own loop must go on: the window's request to quit is only counted here.
    disconnect(mainWindow, &HbMainWindow::quitConfirmed, qApp, nullptr);
    // Created before the window is asked to close, so that a request to quit sent at once is
    // counted too.
    QSignalSpy quit(mainWindow, &HbMainWindow::quitConfirmed);
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow));

    if (byMenu)
        mainWindow->findChild<QAction *>(QStringLiteral("actionExit"))->trigger();
    else
        mainWindow->close();

    if (sessions == 0) {
        // A closed window ends the program through the last-window rule, as before; Exit quits.
        QTRY_COMPARE(quit.count(), byMenu ? 1 : 0);
        if (!byMenu)
            QVERIFY(!mainWindow->isVisible());
        QVERIFY(!mainWindow->findChild<QMessageBox *>());
        return;
    }
    QMessageBox *box = nullptr;
    // Closing or Exit returns while the question is still open, so the box is looked up by its
    // name until it is visible.
    QTRY_VERIFY((box = mainWindow->findChild<QMessageBox *>(QStringLiteral("quitQuestion"))) && box->isVisible());
    QCOMPARE(box->text(), HbMainWindow::quitQuestion(sessions));
    // The wording for more than one session is also pinned as plain text, because the comparison
    // above takes both sides from the window's own code.
    if (sessions == 2)
        QCOMPARE(box->text(), "2 remote desktops are running. They are suspended and can be resumed from the portal.");
    QStringList buttons;
    QAbstractButton *chosen = nullptr;
    for (QAbstractButton *button : box->buttons()) {
        buttons << button->text();
        if (button->text() == answer)
            chosen = button;
    }
    // Platforms place dialog buttons in different orders, so the names are sorted before they are
    // compared.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{ "Cancel", "Quit" }));
    // Cancel is the default, so a hasty Return keeps the program and its sessions going.
    QCOMPARE(box->defaultButton()->text(), QStringLiteral("Cancel"));
    // Until a button is pressed nothing may quit and the window has to stay open.
    QCOMPARE(quit.count(), 0);
    QVERIFY(mainWindow->isVisible());

    QVERIFY(chosen);
    chosen->click();
    if (answer == QLatin1String("Quit")) {
        QTRY_COMPARE(quit.count(), 1);
        QVERIFY(!mainWindow->isVisible());
    } else {
        // Lets pending events run, so that a request to quit that was only queued would still be
        // counted.
        QTest::qWait(0);
        QCOMPARE(quit.count(), 0);
        QVERIFY(mainWindow->isVisible());
    }
    // Sessions went on running while the question was up.
    QCOMPARE(manager->runningCount(), sessions);
}

void TestHbMainWindow::firstRunSize_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("storedGeometry");
    QTest::addColumn<QSize>("expected");

    // Width alone decides: a screen 1280 wide gets the large window even though its 800 lines are
    // fewer than 1024.
    QTest::addRow("1280 wide, lower than 1024") << QSize(1280, 800) << false << QSize(1280, 1024);
    QTest::addRow("1600 wide") << QSize(1600, 1200) << false << QSize(1280, 1024);
    // One pixel below the limit of 1280 the window falls back to 800 by 600.
    QTest::addRow("1279 wide") << QSize(1279, 1024) << false << QSize(800, 600);
    QTest::addRow("stored geometry on a wide screen") << QSize(1600, 1200) << true << QSize(700, 500);
}

void TestHbMainWindow::firstRunSize()
{
    QFETCH(QSize, screen);
    QFETCH(bool, storedGeometry);
    QFETCH(QSize, expected);

    // The screen is fixed for a process: each row runs this binary again on an X server of its own.
    VirtualScreen display(screen);
    QVERIFY2(display.isRunning(), "Xvfb did not start");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child has to use the X server started above, whatever platform plugin this process runs
    // with.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display.display());
    // Packs the row into three numbers, the stored flag, width and height: "0 1280 1024" for the
    // first row, "1 700 500" for the last.
    environment.insert(QStringLiteral("TESSARO_TEST_WINDOW"),
                       QStringLiteral("%1 %2 %3").arg(int(storedGeometry)).arg(expected.width()).arg(expected.height()));
    child.setProcessEnvironment(environment);
    // Both streams end in one text, which is printed in full when a check below fails.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A test function's name as argument makes the program run that one alone, so the child does
    // not start children of its own.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("firstRunSizeInChild")});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    // A skipped test also exits with code 0. Only the PASS line proves that the child compared the
    // size.
    QVERIFY2(output.contains(QLatin1String("PASS   : TestHbMainWindow::firstRunSizeInChild()")), qPrintable(output));
}

void TestHbMainWindow::firstRunSizeInChild()
{
    // Without the variable the split yields a single empty part, so the test skips when it is run
    // directly.
    const QStringList values = qEnvironmentVariable("TESSARO_TEST_WINDOW").split(QLatin1Char(' '));
    if (values.size() != 3)
        QSKIP("runs in a child process started by firstRunSize");

    // init has already removed any stored geometry in this process, so the flag alone decides
    // whether the window finds one. A plain QMainWindow of 700 by 500 supplies the data in the
    // format that Qt restores.
    if (values.at(0) == QLatin1String("1")) {
        QMainWindow earlier;
        earlier.resize(700, 500);
        TestClientContext::instance()->settings->setValue(QLatin1String(geometryKey), earlier.saveGeometry());
    }
    HbMainWindow *mainWindow = createWindow(false);
    // Checked before the window is shown, so this is the size the window chose itself and not one
    // that the window system changed.
    QCOMPARE(mainWindow->size(), QSize(values.at(1).toInt(), values.at(2).toInt()));
}

HB_TEST_GUI_MAIN(TestHbMainWindow)
#include "tst_hbmainwindow.moc"
