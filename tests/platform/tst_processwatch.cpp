#include "platform/Platform.h"

#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

// Watching processes end: a watch tells when its process has exited, and a wait on several
// returns once every one of them has, without looking again and again.

namespace {

// A child that waits until it is ended.
std::unique_ptr<QProcess> startSleeper()
{
    auto child = std::make_unique<QProcess>();
    child->start(QStringLiteral("sleep"), {QStringLiteral("600")});
    return child->waitForStarted() ? std::move(child) : nullptr;
}

} // namespace

class TestProcessWatch : public QObject
{
    Q_OBJECT

private slots:
    void waitEndsWhenTheProcessHasExited();
    void waitNeedsEveryWatchedProcess();
    void watchOutlivesTheCollection();
    void noWatchOfGroupIds_data();
    void noWatchOfGroupIds();
    void waitWithoutWatches();
};

void TestProcessWatch::waitEndsWhenTheProcessHasExited()
{
    const auto child = startSleeper();
    QVERIFY(child);
    const std::intptr_t watch = platform::watchProcess(static_cast<platform::ProcessId>(child->processId()));
    if (watch < 0)
        QSKIP("this system cannot watch processes end");
    // Still running: the wait gives up when its time is over.
    QVERIFY(!platform::waitForExits({watch}, 0));
    child->kill();
    QVERIFY(platform::waitForExits({watch}, 60000));
    // Exited, not yet collected: the process is still this one's child until it is.
    QVERIFY(child->waitForFinished());
    platform::closeProcessWatch(watch);
}

void TestProcessWatch::waitNeedsEveryWatchedProcess()
{
    const auto first = startSleeper();
    const auto second = startSleeper();
    QVERIFY(first && second);
    const std::vector<std::intptr_t> watches{
        platform::watchProcess(static_cast<platform::ProcessId>(first->processId())),
        platform::watchProcess(static_cast<platform::ProcessId>(second->processId())),
    };
    if (watches[0] < 0 || watches[1] < 0)
        QSKIP("this system cannot watch processes end");
    first->kill();
    QVERIFY(first->waitForFinished());
    QVERIFY(!platform::waitForExits(watches, 0));
    second->kill();
    QVERIFY(platform::waitForExits(watches, 60000));
    QVERIFY(second->waitForFinished());
    for (std::intptr_t watch : watches)
        platform::closeProcessWatch(watch);
}

void TestProcessWatch::watchOutlivesTheCollection()
{
    // Collected by the process library before anyone waited on the watch: the watch still
    // tells of that process's end, not of whatever gets its id next.
    const auto child = startSleeper();
    QVERIFY(child);
    const std::intptr_t watch = platform::watchProcess(static_cast<platform::ProcessId>(child->processId()));
    if (watch < 0)
        QSKIP("this system cannot watch processes end");
    child->kill();
    QVERIFY(child->waitForFinished());
    QVERIFY(platform::waitForExits({watch}, 60000));
    platform::closeProcessWatch(watch);
}

void TestProcessWatch::noWatchOfGroupIds_data()
{
    QTest::addColumn<platform::ProcessId>("pid");
    // kill() and waitpid() read these as groups or as every process; init is never ours.
    QTest::newRow("0") << platform::ProcessId(0);
    QTest::newRow("1") << platform::ProcessId(1);
    QTest::newRow("-1") << platform::ProcessId(-1);
}

void TestProcessWatch::noWatchOfGroupIds()
{
    QFETCH(platform::ProcessId, pid);
    QCOMPARE(platform::watchProcess(pid), std::intptr_t(-1));
}

void TestProcessWatch::waitWithoutWatches()
{
    // Nothing to wait for is done at once; a process that could not be watched never is.
    QVERIFY(platform::waitForExits({}, 0));
    QVERIFY(!platform::waitForExits({-1}, 0));
    platform::closeProcessWatch(-1);
}

QTEST_GUILESS_MAIN(TestProcessWatch)
#include "tst_processwatch.moc"
