/*
 * Plants three random secrets, drives the client through actions that handle them, and then
 * searches the logs and the exported archive for their values. The secrets are an environment
 * variable, a cookie and a session password. All actions happen in this process through the
 * HbClientApp instance, and each is awaited before the next, so its output exists when the archive
 * is written. Before the search the test also makes sure that the risky log lines were really
 * produced, since an empty log would pass too.
 */
#include "app/HbClientApp.h"
#include "browser/HbNetworkManager.h"
#include "core/Paths.h"
#include "dialogs/HbSettingsDialog.h"
#include "dialogs/LogArchiveExport.h"
#include "sessions/HbX2GoClientManager.h"
#include "support/ClientLogText.h"
#include "support/HbTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/SessionTestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// What the log archive carries to support: the client log, every session log and the zip
// itself hold neither a value of the user's environment, nor a cookie, nor a session password,
// after the client did what brings each of them near a log line.

namespace {

// Id128 gives 32 hex digits without braces or dashes. A random value cannot turn up in a log by
// chance, and the prefix tells in a failure message which secret was found.
QByteArray randomWord(const char *prefix)
{
    return prefix + QUuid::createUuid().toByteArray(QUuid::Id128);
}

} // namespace

class TestSecretsInLogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { logTestMessagesToClientLog(); }
    void noSecretReachesLogsOrArchive();
};

void TestSecretsInLogs::noSecretReachesLogsOrArchive()
{
    HbClientApp *app = HbClientApp::instance();
    const QByteArray token = randomWord("env-");
    const QByteArray cookie = randomWord("cookie-");
    const QByteArray password = randomWord("pw-");
    // The variable stays set until the session has been stopped, so the dialog, the page load and
    // the session all run while it is present.
    qputenv("TESSARO_TEST_ACCESS_TOKEN", token);

    // The connection test's ssh check runs the session program in the user's environment.
    QTemporaryDir dir;
    QFile hosts(dir.filePath(QStringLiteral("hosts.json")));
    QVERIFY(hosts.open(QIODevice::WriteOnly));
    hosts.write(R"({"hosts": [{"host": "127.0.0.1", "ports": [1], "type": "ssh"}]})");
    hosts.close();
    {
        // The dialog reads its hosts from the file just written, and it must live until the ssh
        // result is in the client log. The inner scope then destroys it before the next step.
        HbSettingsDialog dialog(nullptr, hosts.fileName());
        QTRY_VERIFY_WITH_TIMEOUT(clientLogText().contains(QStringLiteral("(ssh)\": ")), 20000);
    }

    // A page that sets a cookie.
    LoopbackHttpServer server;
    LoopbackHttpServer::Response page;
    page.body = "<html><body>signed in</body></html>";
    // The lifetime of an hour keeps the cookie valid for the whole test.
    page.headers.append({"Set-Cookie", "tessaro_sid=" + cookie + "; Max-Age=3600; Path=/"});
    server.route(QStringLiteral("/"), page);
    const QUrl pageUrl = server.url(QStringLiteral("/"), QStringLiteral("localhost"));
    std::unique_ptr<QNetworkReply> reply(app->networkManager->get(QNetworkRequest(pageUrl)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    // Without a cookie in the jar, the later search for its value would prove nothing.
    QCOMPARE(app->networkManager->cookieJar()->cookiesForUrl(pageUrl).size(), 1);

    // A session that asks for its password.
    const QString id = QStringLiteral("secret-test");
    // The spy is connected before the session starts, so the signal cannot be missed.
    QSignalSpy started(app->clientManager, &HbX2GoClientManager::clientStarted);
    // The configuration carries a hash of the password, while the clear text goes to createClient
    // as an argument of its own.
    const QString config = SessionTestSupport::sessionConfig(
        QStringLiteral("Lab"), {{QStringLiteral("standinPasswordSha256"), SessionTestSupport::passwordHash(QString::fromLatin1(password))}});
    app->clientManager->createClient(id, QStringLiteral("Lab"), config, QStringLiteral("-----KEY-----\n"),
                                     QString::fromLatin1(password));
    app->clientManager->startClient(id);
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 20000);
    app->clientManager->stopClient(id);
    qunsetenv("TESSARO_TEST_ACCESS_TOKEN");

    const QString archive = dir.filePath(QStringLiteral("support.zip"));
    QVERIFY(LogArchiveExport::writeArchive(archive).writeError.isEmpty());
    QProcess unzip;
    // With -p unzip writes the contents of the members to standard output. Compressed text cannot
    // be searched in the zip itself, so both forms are examined later.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive});
    QVERIFY(unzip.waitForFinished(30000));
    const QByteArray unpacked = unzip.readAllStandardOutput();
    // These two lines show that the archive holds the environment output and the password
    // exchange, the places where a secret would most likely appear.
    QVERIFY(unpacked.contains("->environment:"));
    QVERIFY(unpacked.contains("password accepted"));

    QMap<QString, QByteArray> places{{QStringLiteral("client.log"), clientLogText().toUtf8()},
                                     {QStringLiteral("archive"), readBytes(archive)},
                                     {QStringLiteral("archive unpacked"), unpacked}};
    QDirIterator sessionLogs(Paths::x2goSessionPath(), {QStringLiteral("session.log")}, QDir::Files,
                             QDirIterator::Subdirectories);
    while (sessionLogs.hasNext()) {
        const QString path = sessionLogs.next();
        places.insert(path, readBytes(path));
    }
    // Three places are entered by hand, so a fourth means that at least one session log was found
    // on disk.
    QVERIFY(places.size() > 3);
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        for (const QByteArray &secret : {token, cookie, password})
            QVERIFY2(!it.value().contains(secret), qPrintable(it.key() + QStringLiteral(" holds ") + secret));
    }
}

HB_TEST_APP_MAIN(TestSecretsInLogs)
#include "tst_secretsinlogs.moc"
