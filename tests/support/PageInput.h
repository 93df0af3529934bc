#pragma once

#include <QString>
#include <Qt>

class QWebFrame;
class QWebView;

// Input as a user gives it: events from the window system to the view, which page script
// can neither make nor tell apart from the user's. The view must be shown.
//
//     clickElement(view, "#link");                              // in the main frame
//     clickElement(view, "#link", view->page()->mainFrame()->childFrames().first());
//     pressKeyOn(view, "#link", Qt::Key_Return);                // focused first, then the key
//
// Returns false when no element matches or it has no area on the screen.
bool clickElement(QWebView *view, const QString &selector, QWebFrame *frame = nullptr);
bool pressKeyOn(QWebView *view, const QString &selector, Qt::Key key);
