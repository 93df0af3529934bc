#pragma once

#include "checks/HbCheckEntry.h"

#include <QListWidgetItem>
#include <QObject>

// One line of the connection test's list: follows the state of the entry it shows.
class HbCheckListItem : public QObject, public QListWidgetItem
{
    Q_OBJECT

public:
    // The entry is not owned; the item shows its current state at once.
    HbCheckListItem(HbCheckEntry *entry, QObject *parent);
    ~HbCheckListItem() override;

private slots:
    void slotStateChanged(HbCheckEntry::State oldState, HbCheckEntry::State newState);

private:
    HbCheckEntry *entry;
};
