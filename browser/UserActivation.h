#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QWebFrame>

class QEvent;
class QUrl;

// What a real click or key press lets a page do: one thing that needs the user (hand an
// address to the system, open a finished download), within a few seconds. It belongs to the
// frame the user acted on and to the frames above it, never to the frames beside or inside
// it. Page script cannot make one: its clicks and key events never pass through the
// widget's input.
class UserActivation
{
public:
    static constexpr int lifetimeMs = 5000;

    // True for input a user gives on purpose (a button pressed or released, a key other than
    // Escape or a lone modifier, a finished touch).
    static bool isDeliberateInput(const QEvent *event);

    // The user acted on frame: it and every frame above it hold the activation from now on
    // for lifetimeMs; whatever was held before ends.
    void noteIn(QWebFrame *frame);
    // True when frame holds an activation less than lifetimeMs old; it is then used up, for
    // every frame that held it. A frame without one uses up nothing.
    bool consume(const QWebFrame *frame);
    // The frame holding the activation whose document has the address document (the
    // address a request names as its referrer: without fragment), or null.
    QWebFrame *frameWithDocument(const QUrl &document) const;
    void clear();
    // Moves what is left of this activation to other (a window a frame of the page opens):
    // the frames that held it keep it there.
    void passTo(UserActivation &other);

private:
    bool isActive() const;

    QElapsedTimer since;
    QList<QPointer<QWebFrame>> frames;
};
