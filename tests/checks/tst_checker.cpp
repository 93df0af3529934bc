/*
 * Pins down when a checker reports its start and finish, and which entry changes it passes on.
 * Entries settle either inside doCheck() or when the test calls finish(), so each order of events
 * can be staged without timers. Signals arrive by direct call, which is why the tests compare
 * right after performCheck() and run no event loop.
 */
#include "checks/HbChecker.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

// An entry whose outcome the test decides: at once inside doCheck(), or later by hand.
class ManualEntry : public HbCheckEntry
{
public:
    // Later leaves the entry in the Checking state that check() gave it, until finish() is called.
    enum Outcome { Later, FailAtOnce, SucceedAtOnce };

    ManualEntry(const QString &name, Outcome outcome)
        : HbCheckEntry(name)
        , outcome(outcome)
    {
    }

    QString label() const override { return name(); }
    QString failureHint() const override { return QStringLiteral("hint"); }
    // Lets a test drive the state from outside; passing the current state is allowed and must have
    // no effect.
    void finish(State state) { setState(state); }

    Outcome outcome;
    // Counts runs of doCheck(), not calls of check(): a call on an entry that is still checking
    // leaves it unchanged.
    int checks = 0;

protected:
    void doCheck() override
    {
        ++checks;
        if (outcome == FailAtOnce)
            setState(Failed);
        else if (outcome == SucceedAtOnce)
            setState(Succeeded);
    }
};

// Records the checker's start and finish signals in the order they came.
struct SignalLog {
    // The lambdas hold a pointer to this log, so it must stay in place for as long as the checker
    // can signal.
    explicit SignalLog(HbChecker &checker)
    {
        QObject::connect(&checker, &HbChecker::checkStarted, [this] { events << QStringLiteral("started"); });
        QObject::connect(&checker, &HbChecker::checkFinished, [this] { events << QStringLiteral("finished"); });
    }
    QStringList events;
};

} // namespace

class TestChecker : public QObject
{
    Q_OBJECT

private slots:
    void withoutEntriesFinishesAtOnce();
    void failureInsideDoCheckWaitsForTheOthers();
    void allFailingInsideDoCheckFinishDuringPerformCheck();
    void rerunWhileRunningSkipsCheckingEntries();
    void unchangedStateEmitsNothing();
    void reEmittedChangesNameTheEntry();
    void checkerDeletesItsEntries();
};

// With no entry there is no later state change to trigger the finish, so performCheck() has to
// report it itself.
void TestChecker::withoutEntriesFinishesAtOnce()
{
    HbChecker checker;
    SignalLog log(checker);
    checker.performCheck();
    QCOMPARE(log.events, QStringList({"started", "finished"}));
}

// A failure neither ends the run nor stops later entries from starting. The first entry fails
// while the other two are still to come, the second success leaves one open, and the third result
// brings the finish.
void TestChecker::failureInsideDoCheckWaitsForTheOthers()
{
    HbChecker checker;
    auto *first = new ManualEntry("first", ManualEntry::FailAtOnce);
    auto *second = new ManualEntry("second", ManualEntry::Later);
    auto *third = new ManualEntry("third", ManualEntry::Later);
    checker.addEntry(first);
    checker.addEntry(second);
    checker.addEntry(third);
    SignalLog log(checker);

    checker.performCheck();
    QCOMPARE(first->state(), HbCheckEntry::Failed);
    QCOMPARE(second->state(), HbCheckEntry::Checking);
    QCOMPARE(log.events, QStringList({"started"}));

    second->finish(HbCheckEntry::Succeeded);
    QCOMPARE(log.events, QStringList({"started"}));
    third->finish(HbCheckEntry::Failed);
    QCOMPARE(log.events, QStringList({"started", "finished"}));
}

// Each entry settles before the next one starts, so a finish decided after each result would be
// logged three times. Exactly one is expected, after the last.
void TestChecker::allFailingInsideDoCheckFinishDuringPerformCheck()
{
    HbChecker checker;
    for (const char *name : {"a", "b", "c"})
        checker.addEntry(new ManualEntry(name, ManualEntry::FailAtOnce));
    SignalLog log(checker);

    checker.performCheck();
    QCOMPARE(log.events, QStringList({"started", "finished"}));
}

// The second run signals its start again and repeats the entry that had settled, giving 2 checks,
// but leaves the slow one at 1. Both runs then share one finish, sent when the slow entry settles.
void TestChecker::rerunWhileRunningSkipsCheckingEntries()
{
    HbChecker checker;
    auto *slow = new ManualEntry("slow", ManualEntry::Later);
    auto *fast = new ManualEntry("fast", ManualEntry::SucceedAtOnce);
    checker.addEntry(slow);
    checker.addEntry(fast);
    SignalLog log(checker);

    checker.performCheck();
    checker.performCheck();
    QCOMPARE(slow->checks, 1);
    QCOMPARE(fast->checks, 2);
    QCOMPARE(slow->state(), HbCheckEntry::Checking);
    QCOMPARE(log.events, QStringList({"started", "started"}));

    slow->finish(HbCheckEntry::Succeeded);
    QCOMPARE(log.events, QStringList({"started", "started", "finished"}));
}

// Of five calls two change the state: the first check() moves to Checking and the first
// finish(Failed) moves to Failed. The repeated check(), the finish(Checking) and the second
// finish(Failed) stay silent.
void TestChecker::unchangedStateEmitsNothing()
{
    HbChecker checker;
    auto *entry = new ManualEntry("entry", ManualEntry::Later);
    checker.addEntry(entry);
    QSignalSpy entrySpy(entry, &HbCheckEntry::stateChanged);
    QSignalSpy checkerSpy(&checker, &HbChecker::stateChanged);

    entry->check();
    QCOMPARE(entrySpy.count(), 1);
    entry->check();
    entry->finish(HbCheckEntry::Checking);
    QCOMPARE(entrySpy.count(), 1);
    QCOMPARE(checkerSpy.count(), 1);
    QCOMPARE(entry->checks, 1);

    entry->finish(HbCheckEntry::Failed);
    entry->finish(HbCheckEntry::Failed);
    QCOMPARE(entrySpy.count(), 2);
    // The signal carries the old state first and the new one second.
    QCOMPARE(entrySpy.last().at(0).value<HbCheckEntry::State>(), HbCheckEntry::Checking);
    QCOMPARE(entrySpy.last().at(1).value<HbCheckEntry::State>(), HbCheckEntry::Failed);
}

void TestChecker::reEmittedChangesNameTheEntry()
{
    HbChecker checker;
    auto *first = new ManualEntry("first", ManualEntry::SucceedAtOnce);
    auto *second = new ManualEntry("second", ManualEntry::FailAtOnce);
    checker.addEntry(first);
    checker.addEntry(second);
    QSignalSpy spy(&checker, &HbChecker::stateChanged);

    checker.performCheck();
    // Two entries with two changes each make 4. Both settle inside doCheck(), so the changes of
    // the first entry come before those of the second.
    QCOMPARE(spy.count(), 4);
    const QList<HbCheckEntry *> expectedEntries = {first, first, second, second};
    const QList<HbCheckEntry::State> expectedNew = {HbCheckEntry::Checking, HbCheckEntry::Succeeded,
                                                    HbCheckEntry::Checking, HbCheckEntry::Failed};
    for (int i = 0; i < spy.count(); ++i) {
        // The checker's signal puts the entry in front, which moves the new state to index 2.
        QCOMPARE(spy.at(i).at(0).value<HbCheckEntry *>(), expectedEntries.at(i));
        QCOMPARE(spy.at(i).at(2).value<HbCheckEntry::State>(), expectedNew.at(i));
    }
}

void TestChecker::checkerDeletesItsEntries()
{
    QObject owner;
    auto *checker = new HbChecker(&owner);
    QPointer<HbCheckEntry> entry = new ManualEntry("entry", ManualEntry::Later);
    // The entry starts with another parent that outlives the checker, so its deletion can come
    // only from the checker. The QPointer turns null when that happens.
    entry->setParent(&owner);
    checker->addEntry(entry);
    delete checker;
    QVERIFY(entry.isNull());
}

QTEST_GUILESS_MAIN(TestChecker)
#include "tst_checker.moc"
