#pragma once

#include <QElapsedTimer>

class QEvent;

// What a real click or key press lets a page do: one thing that needs the user (hand an
// address to the system, open a finished download), within a few seconds. Page script
// cannot make one: its clicks and key events never pass through the widget's input.
class UserActivation
{
public:
    static constexpr int lifetimeMs = 5000;

    // Counts event if it is input a user gives on purpose (a button pressed or released,
    // a key other than Escape or a lone modifier, a finished touch).
    void noteInput(const QEvent *event);
    // A user action outside the page (a menu entry, the address bar, a button of the program).
    void note();
    // True when a user action lies less than lifetimeMs back; it is used up by this call.
    bool consume();
    void clear();
    // Moves what is left of this activation to other (a window the page opens).
    void passTo(UserActivation &other);

private:
    bool isActive() const;

    QElapsedTimer since;
};
