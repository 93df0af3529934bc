#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QWidget;

// Hands the next modal widget that opens to a handler, once, from the event loop. Lets a
// test drive a dialog that the code under test runs with exec(); the handler closes it.
class ModalWidgetHandler : public QObject
{
public:
    using Handler = std::function<void(QWidget *modal)>;

    explicit ModalWidgetHandler(Handler handler);

    bool handled() const { return done; }

private:
    void poll();

    Handler handler;
    QTimer timer;
    bool done = false;
};
