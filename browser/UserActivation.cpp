/*
 * Keeps one short-lived record of a user's action: a timer and the frames it counts for. noteIn()
 * starts it, consume() uses it up and passTo() moves it to another object. Timer and frames are
 * dropped together in clear(), while a record that has merely expired stays stored and is ruled
 * out by isActive().
 */
#include "browser/UserActivation.h"

#include <QEvent>
#include <QKeyEvent>
#include <QUrl>

bool UserActivation::isDeliberateInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchEnd:
        return true;
    case QEvent::KeyPress: {
        const int key = static_cast<const QKeyEvent *>(event)->key();
        const bool modifierOnly = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt
            || key == Qt::Key_Meta || key == Qt::Key_AltGr;
        // For Shift+A the Shift press does not count, the A press does.
        return key != Qt::Key_Escape && !modifierOnly;
    }
    default:
        return false;
    }
}

void UserActivation::noteIn(QWebFrame *frame)
{
    clear();
    // Innermost first: a click in C, inside B, inside A, stores C, B, A. A null frame stores
    // nothing and leaves the timer invalid.
    for (QWebFrame *holder = frame; holder; holder = holder->parentFrame())
        frames << holder;
    if (!frames.isEmpty())
        since.start();
}

bool UserActivation::isActive() const
{
    return since.isValid() && since.elapsed() < lifetimeMs;
}

bool UserActivation::consume(const QWebFrame *frame)
{
    // Null must be refused here, since the guarded pointer of a deleted frame is null too and
    // would match it.
    if (!frame || !isActive())
        return false;
    for (const QPointer<QWebFrame> &holder : frames) {
        if (holder == frame) {
            clear();
            return true;
        }
    }
    return false;
}

QWebFrame *UserActivation::frameWithDocument(const QUrl &document) const
{
    if (!isActive() || document.isEmpty())
        return nullptr;
    // Applied to both sides, so host/a#top and host/a compare equal.
    const auto plain = [](const QUrl &url) {return url.adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo); };
    const QUrl wanted = plain(document);
    for (const QPointer<QWebFrame> &holder : frames) {
        if (!holder)
            continue;
        // The engine tells a frame's address in parts: url() stays empty in frames inside the
        // page, the requested one misses a redirect, the base one may be moved by the document.
        for (const QUrl &address : {holder->url(), holder->requestedUrl(), holder->baseUrl()}) {
            if (!address.isEmpty() && plain(address) == wanted)
                return holder;
        }
    }
    return nullptr;
}

void UserActivation::clear()
{
    since.invalidate();
    frames.clear();
}

void UserActivation::passTo(UserActivation &other)
{
    other.clear();
    if (isActive()) {
        // The copied timer keeps its starting point: after 3 s here, 2 s remain there.
        other.since = since;
        other.frames = frames;
    }
    clear();
}
