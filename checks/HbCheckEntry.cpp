/*
 * Drives the states of a check: check() announces Checking and calls the subclass's doCheck(),
 * which reports back through setState().
 */
#include "checks/HbCheckEntry.h"

HbCheckEntry::HbCheckEntry(const QString &name, QObject *parent)
    : QObject(parent)
    , entryName(name)
{
    // Spies and queued connections need the types of the state signals registered.
    qRegisterMetaType<HbCheckEntry::State>();
    qRegisterMetaType<HbCheckEntry *>();
}

void HbCheckEntry::check()
{
    if (currentState == Checking)
        return;
    const State oldState = currentState;
    // Set before doCheck(), so that an outcome reported inside that call follows Checking and is
    // not overwritten by it.
    currentState = Checking;
    emit stateChanged(oldState, Checking);
    doCheck();
}

void HbCheckEntry::setState(HbCheckEntry::State newState)
{
    if (newState == currentState)
        return;
    const State oldState = currentState;
    currentState = newState;
    emit stateChanged(oldState, newState);
}
