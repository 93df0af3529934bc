/*
 * Runs HbNetworkManager against servers on this machine and judges it from outside: by the
 * replies, by what the server received and by the client log. initTestCase() has to come first,
 * since it sends log messages to the client log that the TLS case reads back, and generates the
 * certificates its server uses. The TLS and pipelining cases load pages through an HbWebView built
 * on the manager under test, while the held-response case calls get() directly. Each case builds
 * its own server and manager, so connections are not carried from one to the next.
 */
#include "browser/HbNetworkManager.h"
#include "browser/HbWebView.h"
#include "support/ClientLogText.h"
#include "support/GuiTestMain.h"
#include "support/LoopbackHttpServer.h"
#include "support/PageLoading.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestCertificates.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Hands out every request it creates, as the base manager received it.
class RecordingManager : public HbNetworkManager
{
public:
    using HbNetworkManager::HbNetworkManager;
    QList<QNetworkRequest> requests;
    QList<qint64> readBufferSizes; // as each reply left the manager

protected:
    // Reads the request back from the finished reply instead of the argument, because only the
    // reply shows what the manager changed on the way.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        QNetworkReply *reply = HbNetworkManager::createRequest(op, request, outgoingData);
        requests.append(reply->request());
        readBufferSizes.append(reply->readBufferSize());
        return reply;
    }
};

// The lines that follow the "ssl errors occured" line in the log, without time stamp and level.
QStringList sslErrorReport(const QString &log)
{
    const QStringList lines = log.split(QLatin1Char('\n'));
    static const QRegularExpression prefix(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] \\[WARNI\\]: "));
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).contains(QLatin1String("ssl errors occured: ")))
            continue;
        QStringList report;
        // Starts at the heading itself, so that line is entry 0, and stops at the first line
        // without the warning prefix. Only the first report in the log is returned.
        for (int j = i; j < lines.size() && prefix.match(lines.at(j)).hasMatch(); ++j) {
            QString text = lines.at(j);
            report.append(text.remove(prefix));
        }
        return report;
    }
    // Without a heading the list is empty, which is what the trusted row expects.
    return {};
}
} // namespace

class TestHbNetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void untrustedCertificateFailsTheLoad_data();
    void untrustedCertificateFailsTheLoad();
    void noRequestIsPipelined();
    void requestDoesNotWaitBehindAHeldResponse();

private:
    std::unique_ptr<QTemporaryDir> dir;
    TestCertificates certificates;
};

void TestHbNetworkManager::initTestCase()
{
    // QSignalSpy keeps signal arguments as QVariants, so the reply pointer carried by sslErrors
    // needs a registered type.
    qRegisterMetaType<QNetworkReply *>();
    logTestMessagesToClientLog();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY2(certificates.generate(dir->path()), "openssl could not make the test certificates");
    TestClientContext::instance()->config.whitelist = QStringList{QStringLiteral("127.0.0.1")};
}

void TestHbNetworkManager::untrustedCertificateFailsTheLoad_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addRow("CA unknown") << false;
    QTest::addRow("CA trusted") << true;
}

void TestHbNetworkManager::untrustedCertificateFailsTheLoad()
{
    QFETCH(bool, trusted);

    LoopbackHttpServer server;
    QVERIFY(server.useTls(certificates.serverCertificate, certificates.serverKey));
    server.route(QStringLiteral("/"), "<html><body>secure</body></html>");

    // The default configuration holds for the whole process. It is kept here and put back after
    // the load, so the added CA does not reach later tests.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    if (trusted) {
        QSslConfiguration configuration = original;
        configuration.setCaCertificates(configuration.caCertificates()
                                        + QSslCertificate::fromPath(certificates.caCertificate));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    // Each row has a manager of its own, so no connection or TLS session is shared.
    HbNetworkManager manager;
    QSignalSpy sslErrors(&manager, &QNetworkAccessManager::sslErrors);
    HbWebView view(&manager, nullptr, nullptr);
    QSignalSpy loaded(view.page(), &QWebPage::loadFinished);
    // The log grows across rows; this offset limits the report to the present load.
    const int logBefore = clientLogText().size();
    view.load(server.url());
    QVERIFY(loaded.wait(20000));
    QSslConfiguration::setDefaultConfiguration(original);

    const QStringList report = sslErrorReport(clientLogText().mid(logBefore));
    if (trusted) {
        QCOMPARE(loaded.first().first().toBool(), true);
        QCOMPARE(server.requestedPaths(), QStringList{"/"});
        QCOMPARE(sslErrors.size(), 0);
        QCOMPARE(report, QStringList());
        return;
    }

    QCOMPARE(loaded.first().first().toBool(), false);
    // The handshake fails before any HTTP is sent, so the server sees no path at all.
    QCOMPARE(server.requestedPaths(), QStringList());
    QCOMPARE(sslErrors.size(), 1);
    const auto errors = sslErrors.first().at(1).value<QList<QSslError>>();
    QVERIFY(!errors.isEmpty());
    // The heading carries the count and each error adds a line of its own: two errors make three
    // entries, the heading ending in 2 and two lines starting with a tab.
    QStringList expected = {QStringLiteral("ssl errors occured: %1").arg(errors.size())};
    for (const QSslError &error : errors)
        expected.append(QStringLiteral("\t ") + error.errorString());
    QCOMPARE(report, expected);
}

void TestHbNetworkManager::noRequestIsPipelined()
{
    LoopbackHttpServer server;
    server.route(QStringLiteral("/"), R"(<html><head><link rel="stylesheet" href="/style.css"></head>
<body><img src="/picture"></body></html>)");
    server.route(QStringLiteral("/style.css"), "body { color: black; }", "text/css");
    server.route(QStringLiteral("/picture"), "not a picture", "application/octet-stream");

    RecordingManager manager;
    HbWebView view(&manager, nullptr, nullptr);
    QVERIFY(loadAndWait(&view, server.url()));
    QTRY_COMPARE(manager.requests.size(), 3);
    for (const QNetworkRequest &request : qAsConst(manager.requests))
        QCOMPARE(request.attribute(QNetworkRequest::HttpPipeliningAllowedAttribute).toBool(), false);
    // Any of them may become a download: unread data is bounded from the start.
    for (const qint64 size : qAsConst(manager.readBufferSizes))
        QVERIFY(size > 0 && size <= (4 << 20));

    // A caller's other attributes and headers pass unchanged.
    QNetworkRequest request(server.url());
    // An attribute left unset would also read as false below. Setting it to true shows that the
    // manager really turns it off.
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("X-Tessaro-Test", "kept");
    QNetworkReply *reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait());
    const QNetworkRequest sent = manager.requests.last();
    QCOMPARE(sent.attribute(QNetworkRequest::HttpPipeliningAllowedAttribute).toBool(), false);
    QCOMPARE(sent.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(), int(QNetworkRequest::AlwaysNetwork));
    QCOMPARE(sent.rawHeader("X-Tessaro-Test"), QByteArray("kept"));
    QCOMPARE(server.lastRequestHeaders().value("x-tessaro-test"), QByteArray("kept"));
    delete reply;
}

void TestHbNetworkManager::requestDoesNotWaitBehindAHeldResponse()
{
    // A keep-alive connection that served one reply, then a download that stalls on it:
    // the next request must take another connection instead of queueing behind the download.
    ScriptedHttpServer server;
    server.setKeepAlive(true);
    QVERIFY(server.listen());
    server.setHandler("/page", [](const ScriptedHttpRequest &) {
        ScriptedHttpResponse response;
        response.body = "page";
        return response;
    });
    server.setHandler("/download", [](const ScriptedHttpRequest &) {
        ScriptedHttpResponse response;
        response.addHeader("Content-Type", "application/octet-stream");
        response.body = QByteArray(1 << 20, 'x');
        // The body has 1 << 20 = 1048576 bytes, far more than 1000, so the client gets some data
        // while the response stays unfinished.
        response.holdAfter = 1000;
        return response;
    });

    HbNetworkManager manager;
    // The replies are declared after the manager and so are deleted before it. In the other order
    // the manager, as their parent, would delete them first and the pointers would do it a second
    // time.
    std::unique_ptr<QNetworkReply> page(manager.get(QNetworkRequest(server.url(QStringLiteral("/page")))));
    QSignalSpy pageFinished(page.get(), &QNetworkReply::finished);
    QVERIFY(pageFinished.wait());
    std::unique_ptr<QNetworkReply> download(manager.get(QNetworkRequest(server.url(QStringLiteral("/download")))));
    QTRY_COMPARE(server.heldCount(), 1);
    QTRY_VERIFY(download->bytesAvailable() > 0);

    std::unique_ptr<QNetworkReply> again(manager.get(QNetworkRequest(server.url(QStringLiteral("/page")))));
    QSignalSpy againFinished(again.get(), &QNetworkReply::finished);
    // The download is released only at the end, so a request queued behind it could not finish and
    // this wait would time out.
    QVERIFY(againFinished.wait());
    QCOMPARE(again->error(), QNetworkReply::NoError);
    QCOMPARE(again->readAll(), QByteArray("page"));
    QCOMPARE(server.heldCount(), 1); // the download is still held
    server.releaseHeld();
}

// Q_OBJECT is used in a .cpp here, so the moc file must be included after the class.
HB_TEST_GUI_MAIN(TestHbNetworkManager)
#include "tst_hbnetworkmanager.moc"
