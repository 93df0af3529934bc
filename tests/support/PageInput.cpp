/*
 * Turns a CSS selector into mouse or key events on the view. clickElement() aims at the point that
 * centreOf() computes, in whichever frame it is given; pressKeyOn() works through focus and
 * searches the main frame only.
 */
#include "support/PageInput.h"

#include <QTest>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

namespace {

// The element's centre in the view's coordinates, through the frames it sits in.
bool centreOf(QWebView *view, const QString &selector, QWebFrame *frame, QPoint *centre)
{
    if (!frame)
        frame = view->page()->mainFrame();
    const QWebElement element = frame->findFirstElement(selector);
    if (element.isNull() || element.geometry().isEmpty())
        return false;
    // Geometry is relative to the document, so scrolling is subtracted. A centre at y 500 in a
    // frame scrolled by 300 lies at 200; if that frame sits at y 50 in an unscrolled parent, the
    // result is 250.
    QPoint point = element.geometry().center() - frame->scrollPosition();
    for (QWebFrame *inner = frame; inner->parentFrame(); inner = inner->parentFrame())
        point += inner->geometry().topLeft() - inner->parentFrame()->scrollPosition();
    *centre = point;
    return view->rect().contains(point);
}

} // namespace

bool clickElement(QWebView *view, const QString &selector, QWebFrame *frame)
{
    QPoint centre;
    if (!centreOf(view, selector, frame, &centre))
        return false;
    QTest::mouseMove(view, centre);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre);
    return true;
}

bool pressKeyOn(QWebView *view, const QString &selector, Qt::Key key)
{
    QWebFrame *frame = view->page()->mainFrame();
    QWebElement element = frame->findFirstElement(selector);
    if (element.isNull())
        return false;
    view->setFocus();
    element.setFocus();
    // An element that cannot take focus ends here, so the key does not go elsewhere.
    if (!element.hasFocus())
        return false;
    QTest::keyClick(view, key);
    return true;
}
