/*
 * Restarts one timer at each reported change and calls the parent's "save" when it fires, or
 * directly once the oldest unsaved change has waited longer than maxWait.
 */
#include "browser/AutoSaver.h"

#include <QDebug>
#include <QMetaObject>
#include <QTimerEvent>

AutoSaver::AutoSaver(QObject *parent, int saveDelay, int maxWait)
    : QObject(parent)
    , saveDelay(saveDelay)
    , maxWait(maxWait)
{
}

AutoSaver::~AutoSaver()
{
    // An owner has to flush from its own destructor: when ~QObject deletes its children, the
    // owner's "save" can no longer be reached.
    if (timer.isActive())
        qWarning() << "AutoSaver: still active when destroyed, changes not saved.";
}

void AutoSaver::changeOccurred()
{
    // Valid only while a save is pending, so the wait counts from the first unsaved change, not
    // the latest.
    if (!firstChange.isValid())
        firstChange.start();

    if (firstChange.elapsed() > maxWait)
        saveIfNecessary();
    else
        timer.start(saveDelay, Qt::PreciseTimer, this);
}

void AutoSaver::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == timer.timerId())
        saveIfNecessary();
    else
        QObject::timerEvent(event);
}

void AutoSaver::saveIfNecessary()
{
    if (!timer.isActive())
        return;
    // Both are reset before the call, so a change reported during "save" starts a new wait.
    timer.stop();
    firstChange.invalidate();
    if (!QMetaObject::invokeMethod(parent(), "save", Qt::DirectConnection))
        qWarning() << "AutoSaver: error invoking slot save() on parent";
}
