/*
 * Takes the second argument of each recorded emission, so the spied signal must carry the new
 * state there; no emissions give an empty list.
 */
#include "support/CheckEntryStates.h"

#include <QSignalSpy>

States newStates(const QSignalSpy &spy)
{
    States states;
    for (const QList<QVariant> &arguments : spy)
        states << arguments.at(1).value<HbCheckEntry::State>();
    return states;
}
