/*
 * Checks every 10 ms for a visible active modal widget and passes the first one found to the
 * handler.
 */
#include "support/ModalWidgetHandler.h"

#include <QApplication>
#include <QWidget>

ModalWidgetHandler::ModalWidgetHandler(Handler handler)
    : handler(std::move(handler))
{
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, &ModalWidgetHandler::poll);
    timer.start();
}

void ModalWidgetHandler::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    // Stopped first, because the handler may run an event loop in which poll() would fire again.
    timer.stop();
    done = true;
    handler(modal);
}
