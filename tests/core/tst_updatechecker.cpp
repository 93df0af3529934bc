/*
 * Checks the version arithmetic, the launcher name and complete update checks over HTTP. The pure
 * functions are driven by tables. The network tests create an UpdateChecker, point the network
 * manager found among its children at a loopback proxy, start the check and wait for
 * updateCheckFinished, which carries an availability flag and a version. The local version and the
 * skip flag come from the shared context, which init() sets again before each test and each data
 * row. Expected log messages have to be announced before the check starts.
 */
#include "core/BrandProfile.h"
#include "core/ClientContext.h"
#include "core/UpdateChecker.h"
#include "support/CoreTestMain.h"
#include "support/LoopbackProxyServer.h"
#include "support/ScriptedHttpServer.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

// Serves as the installed version, and is also the version reported when a reply gives no usable
// number, ends in an error or is skipped.
const QString localVersion = QStringLiteral("1.1.8");

// A request sent through a proxy names the full address, not only the path, so this is what the
// server records.
QString versionRequest()
{
    return QStringLiteral("GET ") + UpdateChecker::versionFileUrl();
}

// What the update check reads of the program around it: the version and the flags.
class TestContext : public ClientContext
{
public:
    // Tests change this field directly. startupConfig() returns a copy, so a change is seen from
    // the next call on.
    StartupConfig config;

    StartupConfig startupConfig() const override { return config; }
    // The check has to manage without the objects behind these three null pointers; it uses a
    // network manager of its own.
    QSettings *settingsStore() const override { return nullptr; }
    QNetworkAccessManager *sharedNetworkManager() const override { return nullptr; }
    HbX2GoClientManager *sessionManager() const override { return nullptr; }
};

} // namespace

class TestUpdateChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void versionOrder_data();
    void versionOrder();
    void parseVersion_data();
    void parseVersion();
    void launcherFileName_data();
    void launcherFileName();

    void reply_data();
    void reply();
    void skipUpdateStillRequests();
    void replyWithoutBounds_data();
    void replyWithoutBounds();

private:
    // Runs one check against the loopback server and returns the one report it made.
    QList<QVariant> runCheck();

    // Shared by the tests, so its list of requests keeps growing; runCheck() therefore looks only
    // at the new ones.
    LoopbackProxyServer server;
    TestContext context;
};

void TestUpdateChecker::initTestCase()
{
    QVERIFY(server.listen());
    // The brand's address: an answer from anyone on the way could end every session.
    const QUrl url(UpdateChecker::versionFileUrl());
    QCOMPARE(url.toString(), BrandProfile::updateUrl);
    // QHostAddress understands numeric addresses only, so the name "localhost" needs its own
    // comparison. Plain HTTP is accepted for loopback hosts alone.
    const bool loopback = url.host() == QStringLiteral("localhost") || QHostAddress(url.host()).isLoopback();
    QVERIFY2(url.scheme() == QStringLiteral("https") || (url.scheme() == QStringLiteral("http") && loopback),
             qPrintable(url.toString()));
}

void TestUpdateChecker::init()
{
    context.config.version = localVersion;
    context.config.skipUpdate = false;
}

void TestUpdateChecker::cleanup()
{
    context.config.skipUpdate = true;
}

// The expected value is the difference of the first parts that differ, not merely a sign. For
// "1.5" and "1.1.8" that is 5 - 1 = 4; for "1.1" and "1.1.8" the missing third part counts as 0,
// which gives 0 - 8 = -8.
void TestUpdateChecker::versionOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");

    QTest::addRow("next patch") << "1.1.9" << "1.1.8" << 1;
    QTest::addRow("equal") << "1.1.8" << "1.1.8" << 0;
    QTest::addRow("next minor") << "1.2" << "1.1.8" << 1;
    QTest::addRow("shorter is older") << "1.1" << "1.1.8" << -8;
    QTest::addRow("missing counts as zero") << "1.1" << "1.1.0" << 0;
    QTest::addRow("longer is newer") << "1.1.8.1" << "1.1.8" << 1;
    // The second part decides with 0 - 1 = -1; 20 against 8 is not looked at any more.
    QTest::addRow("older minor, bigger patch") << "1.0.20" << "1.1.8" << -1;
    // As text "1.10" would sort before "1.9"; as numbers it is 10 - 9 = 1.
    QTest::addRow("numeric, not text order") << "1.10" << "1.9" << 1;
    QTest::addRow("difference as size") << "1.5" << "1.1.8" << 4;
    QTest::addRow("one word") << "1" << "1.1.8" << -1;
    // The gap is removed rather than read as zero, otherwise this would compare 1.0.2 with 1.2.
    QTest::addRow("empty parts dropped") << "1..2" << "1.2" << 0;
    QTest::addRow("line end ignored") << "1.1.8\n" << "1.1.8" << 0;
}

void TestUpdateChecker::versionOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);

    QCOMPARE(UpdateChecker::compareVersions(a, b), expected);
    // Swapping the arguments must give the exact negative, so each row covers both directions.
    QCOMPARE(UpdateChecker::compareVersions(b, a), -expected);
}

void TestUpdateChecker::parseVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("expected");

    QTest::addRow("three parts") << "1.1.8" << QList<int>{1, 1, 8};
    QTest::addRow("line end and blanks") << " 1.1.8\r\n" << QList<int>{1, 1, 8};
    QTest::addRow("empty part") << "1..2" << QList<int>{1, 2};
    // No text gives no parts at all, not a single zero.
    QTest::addRow("empty") << "" << QList<int>{};
    // A part that is no number becomes 0 and keeps its place, so the 3 stays in third position.
    // Empty parts, in contrast, are removed.
    QTest::addRow("not a number") << "1.x.3" << QList<int>{1, 0, 3};
}

void TestUpdateChecker::parseVersion()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, expected);

    QCOMPARE(UpdateChecker::parseVersion(text), expected);
}

void TestUpdateChecker::launcherFileName_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("launcher");

    // Each ".exe" becomes "Uninstaller.exe". A name without it gets "Uninstaller" at its end, and
    // ".EXE" falls under that rule too, because the case must match.
    QTest::addRow("windows") << "TessaroClient.exe" << "TessaroClientUninstaller.exe";
    QTest::addRow("every occurrence") << "a.exe.b.exe" << "aUninstaller.exe.bUninstaller.exe";
    QTest::addRow("posix") << "TessaroClient" << "TessaroClientUninstaller";
    QTest::addRow("other letter case") << "TessaroClient.EXE" << "TessaroClient.EXEUninstaller";
}

void TestUpdateChecker::launcherFileName()
{
    QFETCH(QString, client);
    QFETCH(QString, launcher);

    QCOMPARE(UpdateChecker::launcherFileName(client), launcher);
}

// Any failure gives an empty list: no manager, no report within ten seconds, more than one report,
// or requests other than exactly one for the version file. The callers' check for two values
// covers all of these.
QList<QVariant> TestUpdateChecker::runCheck()
{
    const int requestsBefore = server.requests().size();
    UpdateChecker checker;
    // Qt never asks a proxy for loopback hosts, and the brand's update server may well be
    // one: the checker's own manager is pointed at the test server explicitly.
    auto *manager = checker.findChild<QNetworkAccessManager *>();
    if (!manager)
        return {};
    manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));

    // Connected before the check starts, so that no report can be missed.
    QSignalSpy spy(&checker, &UpdateChecker::updateCheckFinished);
    checker.check();
    if (!spy.wait(10000))
        return {};
    // Deferred deletions and waiting events are handled before counting, so a second report caused
    // by either would still be noticed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    if (spy.size() != 1 || server.requests().mid(requestsBefore) != QStringList{versionRequest()})
        return {};
    return spy.takeFirst();
}

void TestUpdateChecker::reply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("newVersion");
    QTest::addColumn<int>("logType");
    QTest::addColumn<QString>("logPattern");

    // "%1" is filled in by each row. The two blanks before the version belong to the expected
    // message.
    const QString found = QStringLiteral("^Found update on \".*/versions/version-win\" update available:  \"%1\"$");
    const QString none = QStringLiteral("^No update found on \"http://.*/versions/version-win\"$");
    const QString noNumber = QStringLiteral("^no version number found on \".*/versions/version-win\"");
    const QString error = QStringLiteral("^An error occured while trying to update \".+\"$");

    QTest::addRow("newer patch") << 200 << QByteArray("1.1.9") << true << "1.1.9" << int(QtDebugMsg) << found.arg("1.1.9");
    QTest::addRow("same with line end") << 200 << QByteArray("1.1.8\n") << false << "1.1.8" << int(QtDebugMsg) << none;
    QTest::addRow("same with CRLF") << 200 << QByteArray("1.1.8\r\n") << false << "1.1.8" << int(QtDebugMsg) << none;
    QTest::addRow("newer minor") << 200 << QByteArray("1.2") << true << "1.2" << int(QtDebugMsg) << found.arg("1.2");
    QTest::addRow("shorter") << 200 << QByteArray("1.1") << false << "1.1" << int(QtDebugMsg) << none;
    QTest::addRow("one more part") << 200 << QByteArray("1.1.8.1\n") << true << "1.1.8.1" << int(QtDebugMsg)
                                   << found.arg("1.1.8.1");
    QTest::addRow("older") << 200 << QByteArray("1.0.20") << false << "1.0.20" << int(QtDebugMsg) << none;
    QTest::addRow("one word") << 200 << QByteArray("1") << false << "1" << int(QtDebugMsg) << none;
    // The length is given because the body goes on after the zero byte: 3 + 1 + 4 = 8 bytes. Only
    // "2.0" may be read as the version.
    QTest::addRow("up to a zero byte") << 200 << QByteArray("2.0\0junk", 8) << true << "2.0" << int(QtDebugMsg)
                                       << found.arg("2.0");
    // A page delivered with status 200 is no version: the local one is reported, with a warning
    // instead of a debug message.
    QTest::addRow("html page") << 200 << QByteArray("<html><body><h1>Welcome</h1></body></html>") << false
                               << localVersion << int(QtWarningMsg) << noNumber;
    QTest::addRow("empty body") << 200 << QByteArray() << false << localVersion << int(QtWarningMsg) << noNumber;
    QTest::addRow("blanks only") << 200 << QByteArray(" \r\n") << false << localVersion << int(QtWarningMsg)
                                 << noNumber;
    // The body would be a newer version, so the row shows that the error status wins over what was
    // sent.
    QTest::addRow("not found") << 404 << QByteArray("9.9.9") << false << localVersion << int(QtDebugMsg) << error;
    QTest::addRow("server error") << 500 << QByteArray("9.9.9") << false << localVersion << int(QtDebugMsg) << error;
}

void TestUpdateChecker::reply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, available);
    QFETCH(QString, newVersion);
    QFETCH(int, logType);
    QFETCH(QString, logPattern);

    server.serve(QStringLiteral("/versions/version-win"), status, body);
    // Qt Test also fails the row when an announced message does not arrive, so this checks the log
    // line as well as hiding it.
    QTest::ignoreMessage(static_cast<QtMsgType>(logType), QRegularExpression(logPattern));

    const QList<QVariant> report = runCheck();
    QCOMPARE(report.size(), 2);
    QCOMPARE(report.at(0).toBool(), available);
    QCOMPARE(report.at(1).toString(), newVersion);
}

void TestUpdateChecker::skipUpdateStillRequests()
{
    // Replaces what init() has set. Version 9.0 is newer than 1.1.8, so only the flag can turn the
    // report into "not available", and runCheck() still demands that the request was sent.
    context.config.skipUpdate = true;
    server.serve(QStringLiteral("/versions/version-win"), 200, "9.0");
    QTest::ignoreMessage(QtWarningMsg, "skipping update, debug is enabled");

    const QList<QVariant> report = runCheck();
    QCOMPARE(report.size(), 2);
    QCOMPARE(report.at(0).toBool(), false);
    QCOMPARE(report.at(1).toString(), localVersion);
}

void TestUpdateChecker::replyWithoutBounds_data()
{
    QTest::addColumn<int>("size"); // of the body; -1: a server that never answers
    QTest::addColumn<int>("sent"); // bytes of the body sent before the server stalls; -1: all
    QTest::addColumn<QString>("logPattern");
    // The size rows must not race the timer on a busy machine: their time-out is long.
    QTest::addColumn<int>("timeout");

    const QString tooLarge =
        QStringLiteral("^update reply too large, more than 65536 bytes from \".*/versions/version-win\"$");
    const QString timedOut = QStringLiteral("^update check timed out after 500 ms on \".*/versions/version-win\"$");
    // 16 MiB are 16777216 bytes, far above the limit of 65536 named in the message.
    QTest::addRow("16 MiB body") << 16 * 1024 * 1024 << -1 << tooLarge << 20000;
    // The rest of the body does not come, so the check has to end because of the size and not by
    // waiting for the end of the reply.
    QTest::addRow("1 MiB of 32 MiB, then stalls") << 32 * 1024 * 1024 << 1024 * 1024 << tooLarge << 20000;
    // Nothing of the five-byte body is sent, which leaves only the timer to end the check.
    QTest::addRow("head, then silence") << 5 << 0 << timedOut << 500;
    QTest::addRow("no answer at all") << -1 << 0 << timedOut << 500;
}

void TestUpdateChecker::replyWithoutBounds()
{
    QFETCH(int, size);
    QFETCH(int, sent);
    QFETCH(QString, logPattern);
    QFETCH(int, timeout);

    // Both servers are declared before the checker and so are destroyed after it.
    ScriptedHttpServer stalling;
    QVERIFY(stalling.listen());
    QTcpServer silent; // accepts connections and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // The handler uses size and sent by reference, which works because they outlive the server
    // that calls it.
    stalling.setHandler(UpdateChecker::versionFileUrl().toUtf8(), [&](const ScriptedHttpRequest &) {
        ScriptedHttpResponse response;
        response.body = QByteArray(size, '1');
        response.holdAfter = sent;
        return response;
    });

    UpdateChecker checker;
    checker.setTimeout(timeout);
    auto *manager = checker.findChild<QNetworkAccessManager *>();
    QVERIFY(manager);
    // A negative size selects the server that accepts and stays silent; the handler above is then
    // not used.
    const quint16 port = size < 0 ? silent.serverPort() : stalling.port();
    manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logPattern));
    QSignalSpy spy(&checker, &UpdateChecker::updateCheckFinished);
    checker.check();
    // Waits longer than the checker's own limit, so that the checker and not the test ends the
    // wait: up to 20.5 seconds for the rows with 500 ms.
    QVERIFY(spy.wait(timeout + 20000));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().at(0).toBool(), false);
    QCOMPARE(spy.first().at(1).toString(), localVersion);
}

HB_TEST_CORE_MAIN(TestUpdateChecker)
#include "tst_updatechecker.moc"
