/*
 * Checks which certificate authorities the client's HTTPS requests accept: one registered as a Qt
 * resource, and one found in the system's certificate directory. main generates certificates,
 * registers the CA and then builds the client application, so the order of those steps matters.
 * The tests fetch from a TLS loopback server and look at the reply and the client's log. Two of
 * them start this same executable again, with an extra option or an environment variable, and
 * judge that child by its exit code and QtTest output.
 */
#include "app/HbClientApp.h"
#include "core/MessageHandler.h"
#include "core/Paths.h"
#include "browser/HbNetworkManager.h"
#include "support/HbTestMain.h"
#include "support/TestCertificates.h"
#include "support/TestHome.h"
#include "support/LoopbackHttpServer.h"

#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QResource>
#include <QSignalSpy>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

// Filled by main before the application exists. Its members are file paths, not PEM text:
// registerCaAsBrandCertificate() hands the CA path to rcc, and request() gives the server pair to
// the loopback server.
TestCertificates certificates;

// Adds the test CA to the client's trusted CA resource folder, as a brand's CA would be.
bool registerCaAsBrandCertificate(const QString &directory)
{
    const QString qrc = directory + QStringLiteral("/testca.qrc");
    const QString rcc = directory + QStringLiteral("/testca.rcc");
    QFile file(qrc);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The alias fixes the resource path whatever the generated file is called, so the CA ends up
    // at :/Certificates/certs/trusted_cas/TestRootCA.pem.
    file.write("<RCC><qresource prefix=\"/Certificates/certs/trusted_cas\"><file alias=\"TestRootCA.pem\">"
               + certificates.caCertificate.toUtf8() + "</file></qresource></RCC>");
    file.close();
    // execute() blocks until rcc ends. It returns a negative number when the program cannot be
    // started or crashes, so the comparison with 0 covers those cases as well as a failing exit
    // code.
    if (QProcess::execute(QStringLiteral(TESSARO_RCC), {QStringLiteral("-binary"), qrc, QStringLiteral("-o"), rcc}) != 0)
        return false;
    return QResource::registerResource(rcc);
}

} // namespace

class TestTrustedCa : public QObject
{
    Q_OBJECT

private slots:
    // qExec installs QtTest's own message handler over the one main has set, so logging has to be
    // arranged from inside the run, before request() reads the client log.
    void initTestCase() { logTestMessagesToClientLog(); }
    void request();
    void requestWithoutSslOptionFails();
    void systemCasStayTrusted();
};

// Runs in both processes: trusted with the CA installed, refused under --no-ssl.
void TestTrustedCa::request()
{
    LoopbackHttpServer server;
    QVERIFY(server.useTls(certificates.serverCertificate, certificates.serverKey));
    server.route(QStringLiteral("/"), QByteArray("ok"), "text/plain");
    HbClientApp *app = HbClientApp::instance();

    QNetworkReply *reply = app->networkManager->get(QNetworkRequest(server.url(QStringLiteral("/"), QStringLiteral("localhost"))));
    // The reply reports its end from the event loop, which does not run between get() and this
    // line, so a spy attached now cannot miss the signal.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));

    // The log is read after the reply has finished, because errors of the handshake are written
    // while the request is running.
    QFile log(Paths::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(log.readAll());
    if (app->sslEnabled) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("ok"));
        QVERIFY(!logText.contains(QLatin1String("ssl errors occured")));
    } else {
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY2(logText.contains(QLatin1String("[WARNI]: ssl errors occured: ")), qPrintable(logText));
        QVERIFY2(logText.contains(QLatin1String("[WARNI]: \t ")), qPrintable(logText));
    }
    delete reply;
}

void TestTrustedCa::requestWithoutSslOptionFails()
{
    // Guards a run in which somebody passes --no-ssl to the whole test program; the child started
    // below selects just request().
    if (!HbClientApp::instance()->sslEnabled)
        QSKIP("this is the --no-ssl run itself");
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // --no-ssl reaches the client application in the child, while main filters it out of the
    // arguments for QtTest. The word "request" is left for QtTest and picks the one function to
    // run.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--no-ssl"), QStringLiteral("request")});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    QVERIFY2(child.exitCode() == 0, out.constData());
    // The exit code is the number of failures, so it is 0 for a skipped test too. The PASS line
    // proves that request() ran to its end.
    QVERIFY(out.contains("PASS   : TestTrustedCa::request()"));
    QVERIFY2(!err.contains("installing additional CA by file"), err.constData());
}

// The brand's CA is trusted in addition to the system's CAs, not instead of them. A child
// run of this test sees, in a private mount namespace, a system CA directory holding a
// second test CA only, and reaches a server whose certificate chains to that CA.
void TestTrustedCa::systemCasStayTrusted()
{
    // The variable carries certificate path and key path separated by a newline, so two parts mark
    // the child run. Unset, it splits into a single part and the parent's half below is executed.
    const QStringList systemServer = QString::fromLocal8Bit(qgetenv("TESSARO_TEST_SYSTEM_SERVER")).split(QLatin1Char('\n'));
    if (systemServer.size() == 2) {
        LoopbackHttpServer server;
        QVERIFY(server.useTls(systemServer.at(0), systemServer.at(1)));
        server.route(QStringLiteral("/"), QByteArray("ok"), "text/plain");
        QNetworkReply *reply = HbClientApp::instance()->networkManager->get(
            QNetworkRequest(server.url(QStringLiteral("/"), QStringLiteral("localhost"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("ok"));
        delete reply;
        return;
    }
    if (!HbClientApp::instance()->sslEnabled)
        QSKIP("this is the --no-ssl run itself");

    QTemporaryDir dir;
    TestCertificates system;
    // Keys and certificates are generated apart from the directory that gets mounted, so that the
    // latter holds nothing but the CA.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("generated")) && QDir(dir.path()).mkpath(QStringLiteral("certs")));
    QVERIFY(system.generate(dir.filePath(QStringLiteral("generated")), QStringLiteral("Tessaro Test System CA")));
    QProcess hash;
    hash.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-hash"), QStringLiteral("-noout"),
                                           QStringLiteral("-in"), system.caCertificate});
    QVERIFY(hash.waitForFinished(20000));
    const QString certs = dir.filePath(QStringLiteral("certs"));
    // OpenSSL finds a CA in a directory by the hash of its subject plus a counter. A printed hash
    // of 1a2b3c4d, trimmed of its newline, gives the file name 1a2b3c4d.0.
    QVERIFY(QFile::copy(system.caCertificate, certs + QLatin1Char('/') + QString::fromLatin1(hash.readAll().trimmed()) + ".0"));

    // With sh -c the first argument after the script becomes $0, here the certificate directory,
    // and the rest become $@, the program to run. exec replaces the shell, so the program's exit
    // code is what QProcess sees.
    const QString mountThenRun = QStringLiteral("mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"");
    QProcess probe;
    // Runs the same command with "true" in place of the test. A missing unshare, a forbidden
    // namespace or a failing mount then leads to a skip instead of a failure of the real child.
    probe.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("sh"),
                                            QStringLiteral("-c"), mountThenRun, certs, QStringLiteral("true")});
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("no private mount namespace here");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_TEST_SYSTEM_SERVER"), system.serverCertificate + QLatin1Char('\n') + system.serverKey);
    child.setProcessEnvironment(env);
    child.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("sh"),
                                            QStringLiteral("-c"), mountThenRun, certs, QCoreApplication::applicationFilePath(),
                                            QStringLiteral("systemCasStayTrusted")});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    QVERIFY2(child.exitCode() == 0, out.constData());
    QVERIFY2(out.contains("PASS   : TestTrustedCa::systemCasStayTrusted()"), out.constData());
}

int main(int argc, char *argv[])
{
    TestHome home;
    QTemporaryDir certificateDir;
    // The CA is registered before HbClientApp is built, so it is present whenever the client first
    // reads its resources. certificateDir is declared ahead of the application and therefore
    // outlives it.
    if (!certificates.generate(certificateDir.path()) || !registerCaAsBrandCertificate(certificateDir.path())) {
        fprintf(stderr, "could not create the test certificates\n");
        return 1;
    }

    // Arguments "tst request" become "tst --multiple --skip-update request" with appArgc 4; the
    // closing null pointer is added after counting. Qt needs argc and argv to stay valid as long
    // as the application object, so both are locals declared before it.
    std::vector<char *> appArgs(argv, argv + argc);
    char multiple[] = "--multiple";
    char skipUpdate[] = "--skip-update";
    appArgs.insert(appArgs.begin() + 1, {multiple, skipUpdate});
    int appArgc = static_cast<int>(appArgs.size());
    appArgs.push_back(nullptr);
    HbClientApp app(appArgc, appArgs.data());
    qInstallMessageHandler(messageHandler);

    // QtTest must not see the client's own option.
    std::vector<char *> testArgs;
    // Filters the original argv and not appArgs, so the two options inserted above stay hidden
    // from QtTest as well. It would end the run on an option it does not know.
    for (int i = 0; i < argc; ++i) {
        if (qstrcmp(argv[i], "--no-ssl") != 0)
            testArgs.push_back(argv[i]);
    }
    TestTrustedCa test;
    return QTest::qExec(&test, static_cast<int>(testArgs.size()), testArgs.data());
}

#include "tst_trustedca.moc"
