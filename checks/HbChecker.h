#pragma once

#include "checks/HbCheckEntry.h"

#include <QList>
#include <QObject>

// Runs a list of check entries and reports their progress. The test counts as finished
// once every entry has an outcome, whichever run produced it.
class HbChecker : public QObject
{
    Q_OBJECT

public:
    explicit HbChecker(QObject *parent = nullptr);
    ~HbChecker() override;

    // The checker owns the entry from now on.
    void addEntry(HbCheckEntry *entry);
    const QList<HbCheckEntry *> &entries() const { return entryList; }

signals:
    void checkStarted();
    void checkFinished();
    void stateChanged(HbCheckEntry *entry, HbCheckEntry::State oldState, HbCheckEntry::State newState);

public slots:
    void performCheck();

private slots:
    void slotStateChanged(HbCheckEntry::State oldState, HbCheckEntry::State newState);

private:
    QList<HbCheckEntry *> entryList;
};
