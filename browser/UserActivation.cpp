#include "browser/UserActivation.h"

#include <QEvent>
#include <QKeyEvent>

void UserActivation::noteInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchEnd:
        note();
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<const QKeyEvent *>(event)->key();
        const bool modifierOnly = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt
            || key == Qt::Key_Meta || key == Qt::Key_AltGr;
        if (key != Qt::Key_Escape && !modifierOnly)
            note();
        break;
    }
    default:
        break;
    }
}

void UserActivation::note()
{
    since.start();
}

bool UserActivation::isActive() const
{
    return since.isValid() && since.elapsed() < lifetimeMs;
}

bool UserActivation::consume()
{
    const bool active = isActive();
    clear();
    return active;
}

void UserActivation::clear()
{
    since.invalidate();
}

void UserActivation::passTo(UserActivation &other)
{
    if (isActive())
        other.since = since;
    clear();
}
