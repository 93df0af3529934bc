/*
 * Starts its entries together and listens to their state changes, passing each one on with the
 * entry it came from. The end of the test is worked out afresh from the entries' states at every
 * change, with no counter kept.
 */
#include "checks/HbChecker.h"

#include <algorithm>

HbChecker::HbChecker(QObject *parent)
    : QObject(parent)
{
}

HbChecker::~HbChecker()
{
    qDeleteAll(entryList);
}

void HbChecker::addEntry(HbCheckEntry *entry)
{
    connect(entry, &HbCheckEntry::stateChanged, this, &HbChecker::slotStateChanged);
    entryList.append(entry);
}

void HbChecker::performCheck()
{
    emit checkStarted();
    if (entryList.isEmpty()) {
        emit checkFinished();
        return;
    }
    // An entry may finish inside check(), which can end the test while this loop still runs.
    const QList<HbCheckEntry *> current = entryList;
    for (HbCheckEntry *entry : current)
        entry->check();
}

void HbChecker::slotStateChanged(HbCheckEntry::State oldState, HbCheckEntry::State newState)
{
    emit stateChanged(qobject_cast<HbCheckEntry *>(sender()), oldState, newState);
    // With three entries, two done and one Checking give false; the third outcome gives true.
    const bool allDone = std::all_of(entryList.cbegin(), entryList.cend(), [](const HbCheckEntry *entry) {
        return entry->isDone();
    });
    if (allDone)
        emit checkFinished();
}
