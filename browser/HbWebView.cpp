/*
 * Turns key, wheel, show and resize events into zoom steps and find bar changes, and opens pop-ups
 * for the page. Zoom starts at the screen's DPI over referenceDpi whenever the view is shown or
 * its window changes screen; later key and wheel steps add to the current factor through
 * applyZoom. The page is an HbWebPage set in the constructor, and the casts further down depend on
 * that. Pop-ups are built by createWindow from the same class and share the network manager.
 */
#include "browser/HbWebView.h"

#include "browser/FindBar.h"
#include "browser/HbWebPage.h"

#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QResizeEvent>
#include <QRegion>
#include <QScreen>
#include <QStyle>
#include <QWebFrame>
#include <QWheelEvent>
#include <QWindow>

HbWebView::HbWebView(QNetworkAccessManager *manager, HbX2GoClientManager *clientManager, QWidget *parent)
    : QWebView(parent)
    , networkManager(manager)
{
    // Has to come before the find bar and the connections below, which take whatever page()
    // returns at that moment.
    setPage(new HbWebPage(manager, clientManager, this));
    findBar = new FindBar(page(), this);
    findBar->hide();

    connect(findBar, &FindBar::findFinished, this, &HbWebView::slotFindFinished);
    connect(page(), &QWebPage::scrollRequested, this, &HbWebView::slotPageScrolled);
    connect(this, &QWebView::titleChanged, this, &QWidget::setWindowTitle);
}

HbWebView::~HbWebView() = default;

void HbWebView::toggleFindBar()
{
    // Closing goes through the bar's finishFind; the hiding itself happens in slotFindFinished, on
    // the bar's findFinished signal.
    if (findBar->isVisible()) {
        findBar->finishFind();
    } else {
        findBar->show();
        findBar->startFind();
    }
}

void HbWebView::loadForUser(const QUrl &url)
{
    static_cast<HbWebPage *>(page())->loadForUser(url);
}

void HbWebView::slotPageScrolled(int dx, int dy, const QRect &scrolled)
{
    // The engine scrolls by moving the pixels of the scrolled area, and the bars laid over
    // the page (notice bar, find bar) are part of them though they stay where they are: both
    // the place their pixels went to and their own place are drawn again, once the move is
    // done (a region marked before it would be moved along with the pixels).
    QRegion stale;
    for (QWidget *overlay : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!overlay->isVisible() || overlay->isWindow())
            continue;
        // A bar covering y 0 to 40 with dy 50 left its pixels at y 50 to 90; the part outside the
        // scrolled area was not moved and is cut off.
        stale += overlay->geometry().translated(dx, dy) & scrolled;
        stale += overlay->geometry();
    }
    // The region is captured by value because the queued call runs after this function has
    // returned.
    if (!stale.isEmpty())
        QMetaObject::invokeMethod(this, [this, stale] { update(stale); }, Qt::QueuedConnection);
}

void HbWebView::slotFindFinished()
{
    findBar->hide();
}

void HbWebView::applyZoom(double factor)
{
    // Holds every key or wheel step within the limits: 2.45 plus a step of 0.1 gives 2.55 and is
    // set as 2.5.
    const double zoom = qMin(qMax(factor, minimumZoom), maximumZoom);
    qDebug() << "zoom" << zoom;
    setZoomFactor(zoom);
}

void HbWebView::setInitialZoom(QScreen *screen)
{
    const float dpi = static_cast<float>(screen->logicalDotsPerInch());
    qDebug() << "dpi: " << dpi;
    // 96 dpi gives 1.0 and 144 dpi gives 1.5.
    const float zoom = dpi / referenceDpi;
    qDebug() << "setInitialZoom: " << zoom;
    setZoomFactor(zoom);
}

QScreen *HbWebView::currentScreen() const
{
    // A window has no native handle until it is created, so the primary screen stands in for it.
    const QWindow *handle = window()->windowHandle();
    QScreen *screen = handle ? handle->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

void HbWebView::slotScreenChanged(QScreen *screen)
{
    qDebug() << "screen changed to " << screen->name() << screen->logicalDotsPerInch();
    setInitialZoom(screen);
}

void HbWebView::showEvent(QShowEvent *event)
{
    QWebView::showEvent(event);
    // Every show connects again, so the old connection goes first; otherwise one screen change
    // would run the slot once for each earlier show.
    disconnect(screenConnection);
    if (QWindow *handle = window()->windowHandle())
        screenConnection = connect(handle, &QWindow::screenChanged, this, &HbWebView::slotScreenChanged);
    setInitialZoom(currentScreen());
}

void HbWebView::keyPressEvent(QKeyEvent *event)
{
    // Keypad keys carry a modifier of their own; without removing it, Ctrl with the keypad's plus
    // would not count as plain Ctrl.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::ControlModifier) {
        QWebView::keyPressEvent(event);
        return;
    }
    qDebug() << "keys pressed:" << QKeySequence(static_cast<int>(modifiers) | event->key()).toString(QKeySequence::NativeText);

    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_BracketRight:
        qDebug() << "zoom in";
        applyZoom(zoomFactor() + keyStep);
        break;
    case Qt::Key_Minus:
        qDebug() << "zoom out";
        applyZoom(zoomFactor() - keyStep);
        break;
    case Qt::Key_0:
    case Qt::Key_D:
        qDebug() << "zoom reset";
        applyZoom(currentScreen()->logicalDotsPerInch() / referenceDpi);
        break;
    case Qt::Key_F:
        toggleFindBar();
        break;
    case Qt::Key_Escape:
        findBar->finishFind();
        break;
    default:
        // Other Ctrl combinations belong to the page, and the return leaves the event accepted or
        // ignored as the base class decided.
        QWebView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void HbWebView::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QWebView::wheelEvent(event);
        return;
    }
    const QPoint angle = event->angleDelta();
    // The larger movement counts, since some systems report a wheel turned with a modifier on the
    // x axis.
    const int delta = qAbs(angle.x()) > qAbs(angle.y()) ? angle.x() : angle.y();
    // One notch is 120 units and changes the zoom by 0.1; a fine wheel sending 30 changes it by
    // 0.025.
    applyZoom(zoomFactor() + delta / 120.0 / 10.0);
    event->accept();
}

void HbWebView::resizeEvent(QResizeEvent *event)
{
    // Keeps the bar in the top right corner: a 300 wide bar in a 1000 wide view starts at x 700.
    findBar->move(event->size().width() - findBar->width(), 0);
    QWebView::resizeEvent(event);
}

void HbWebView::closeEvent(QCloseEvent *event)
{
    qDebug() << "window close";
    // The leave handler is not run: closing never waits for the page.
    if (!page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.onbeforeunload===null")).toBool())
        qDebug() << "onbeforeunload...";
    event->accept();
}

QWebView *HbWebView::createWindow(QWebPage::WebWindowType type)
{
    // Without a parent the view is a window of its own, so the delete-on-close attribute below is
    // what frees it.
    auto *view = new HbWebView(networkManager, nullptr, nullptr);
    view->setAttribute(Qt::WA_DeleteOnClose);
    // A window opened on a click may open what the click asked for; what it is refused is
    // told where this page tells it.
    auto *opener = static_cast<HbWebPage *>(page());
    auto *opened = static_cast<HbWebPage *>(view->page());
    // Done before the view is returned, because the engine loads the requested address into it
    // only afterwards.
    opener->passUserActivationTo(opened);
    connect(opened, &HbWebPage::addressRefused, opener, &HbWebPage::addressRefused);
    if (type == QWebPage::WebModalDialog) {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        view->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, view->size(), available));
    }
    view->show();
    qDebug() << "created view of type" << static_cast<int>(type) << view;
    return view;
}
