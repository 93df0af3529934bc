/*
 * Runs a TCP connection check against loopback listeners that accept, refuse or stay silent, and
 * against a name that does not resolve. A check moves to Checking at once and settles from the
 * event loop, so results are awaited with a time limit. The entry's socket is looked up among its
 * child objects to tell whether a check reused or replaced it.
 */
#include "checks/HbHostCheckEntry.h"
#include "support/CheckEntryStates.h"
#include "support/ClosedPort.h"
#include "support/FullBacklogListener.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

class TestHostCheckEntry : public QObject
{
    Q_OBJECT

private slots:
    void labelAndHint();
    void acceptingHostSucceedsAgainOnTheSameSocket();
    void refusingHostFailsWithoutWaiting();
    void unknownNameSaysSo();
    void silentHostFailsAfterTimeoutAndRetriesOnAFreshSocket();
};

// The label is put together from host and port, not taken from the name. No check runs here, so
// the state is still Unknown.
void TestHostCheckEntry::labelAndHint()
{
    HbHostCheckEntry entry("portal:443", "portal.example", 443, "please check network settings");
    QCOMPARE(entry.label(), QStringLiteral("portal.example:443"));
    QCOMPARE(entry.failureHint(), QStringLiteral("please check network settings"));
    QCOMPARE(entry.name(), QStringLiteral("portal:443"));
    QCOMPARE(entry.state(), HbCheckEntry::Unknown);
}

void TestHostCheckEntry::acceptingHostSucceedsAgainOnTheSameSocket()
{
    QTcpServer server;
    // Without a port argument the system picks a free one, so parallel runs do not clash.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QSignalSpy accepted(&server, &QTcpServer::newConnection);
    HbHostCheckEntry entry("local", "127.0.0.1", server.serverPort(), "hint");
    QSignalSpy spy(&entry, &HbCheckEntry::stateChanged);
    // The socket exists before the first check; the QPointer would turn null if the entry replaced
    // it.
    const QPointer<QTcpSocket> socket = entry.findChild<QTcpSocket *>();
    QVERIFY(socket);

    entry.check();
    QCOMPARE(entry.state(), HbCheckEntry::Checking);
    QTRY_COMPARE(entry.state(), HbCheckEntry::Succeeded);

    // The state is Checking again when this returns, so the wait below cannot pass on the earlier
    // success.
    entry.check();
    QTRY_COMPARE(entry.state(), HbCheckEntry::Succeeded);
    QCOMPARE(newStates(spy), States({HbCheckEntry::Checking, HbCheckEntry::Succeeded, HbCheckEntry::Checking,
                                     HbCheckEntry::Succeeded}));
    // The server takes connections in its own turn of the event loop, possibly after the entry has
    // already succeeded.
    QTRY_COMPARE(accepted.count(), 2);
    QCOMPARE(entry.findChildren<QTcpSocket *>(), QList<QTcpSocket *>({socket.data()}));
    QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
}

// The limit of 2 s lies below the entry's 3 s time-out, so a pass proves that the refusal itself
// ended the check.
void TestHostCheckEntry::refusingHostFailsWithoutWaiting()
{
    const quint16 port = closedPort();
    QVERIFY(port != 0);
    HbHostCheckEntry entry("closed", "127.0.0.1", port, "hint");
    QSignalSpy spy(&entry, &HbCheckEntry::stateChanged);
    QElapsedTimer clock;
    clock.start();

    entry.check();
    QTRY_COMPARE_WITH_TIMEOUT(entry.state(), HbCheckEntry::Failed, 2000);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(newStates(spy), States({HbCheckEntry::Checking, HbCheckEntry::Failed}));
    QCOMPARE(entry.failureReason(), QStringLiteral("connection refused"));
}

void TestHostCheckEntry::unknownNameSaysSo()
{
    // The .invalid domain is reserved, so the lookup fails everywhere. The reason must differ from
    // the one for a refused connection.
    HbHostCheckEntry entry("unknown", "portal.invalid", 443, "hint");
    entry.check();
    QTRY_COMPARE_WITH_TIMEOUT(entry.state(), HbCheckEntry::Failed, 6000);
    QCOMPARE(entry.failureReason(), QStringLiteral("name not found"));
}

// The listener's queue is full, so a connection attempt gets neither acceptance nor refusal and
// the time-out has to end it. The entry then drops the stuck socket and has an unused one ready
// for the next check.
void TestHostCheckEntry::silentHostFailsAfterTimeoutAndRetriesOnAFreshSocket()
{
    FullBacklogListener listener;
    QVERIFY(listener.isValid());
    HbHostCheckEntry entry("silent", "127.0.0.1", listener.port(), "hint");
    QSignalSpy spy(&entry, &HbCheckEntry::stateChanged);
    const QPointer<QTcpSocket> firstSocket = entry.findChild<QTcpSocket *>();
    // Started before check(), so the measured time covers the whole wait. Of 3000 ms, 5 % is 150,
    // so the timer may fire at 2850; the bound of 2800 leaves 50 ms more.
    QElapsedTimer clock;
    clock.start();

    entry.check();
    QTRY_COMPARE_WITH_TIMEOUT(entry.state(), HbCheckEntry::Failed, 6000);
    // The time-out timer is coarse: it may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= 2800, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(newStates(spy), States({HbCheckEntry::Checking, HbCheckEntry::Failed}));
    QVERIFY(firstSocket.isNull());
    QCOMPARE(entry.failureReason(), QStringLiteral("no answer in 3 s"));
    const QList<QTcpSocket *> sockets = entry.findChildren<QTcpSocket *>();
    // The replacement must be the sole socket, or each time-out would leave one behind.
    QCOMPARE(sockets.size(), 1);
    QCOMPARE(sockets.first()->state(), QAbstractSocket::UnconnectedState);

    // Once the host answers again, the fresh socket connects.
    listener.acceptPending();
    entry.check();
    // The limit is shorter than the 3 s time-out, and a success must also clear the earlier
    // failure reason.
    QTRY_COMPARE_WITH_TIMEOUT(entry.state(), HbCheckEntry::Succeeded, 2500);
    QVERIFY(entry.failureReason().isEmpty());
}

QTEST_GUILESS_MAIN(TestHostCheckEntry)
#include "tst_hostcheckentry.moc"
