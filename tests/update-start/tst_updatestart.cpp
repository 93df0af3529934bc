#include "core/BrandProfile.h"
#include "core/UpdateChecker.h"
#include "support/FileContents.h"
#include "support/LoopbackProxyServer.h"
#include "support/TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// The installed client (a copy of the real executable in a directory of its own, with the
// real launcher and a double of the maintenance program beside it) finds a newer release on
// the update server, shows its prompt, and a key press on the prompt lets it hand over to
// the launcher, or to the browser when no launcher is installed. The client is started
// from a directory of someone else's choosing, which holds a planted maintenance program.

namespace {

const QByteArray newerRelease = "999.0\n";

QString xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Qt never sends requests for a loopback host through a proxy: a brand whose update
// server is on loopback is served on that very port, any other through http_proxy.
quint16 portToServeOn()
{
    const QUrl url(UpdateChecker::versionFileUrl());
    const bool loopback = url.host() == QStringLiteral("localhost") || QHostAddress(url.host()).isLoopback();
    return loopback ? static_cast<quint16>(url.port(80)) : 0;
}

// One installation of the client and one start of it in a temporary home.
class Installation
{
public:
    explicit Installation(bool withLauncher)
    {
        installDir = QDir(home.path()).filePath(QStringLiteral("install"));
        workDir = QDir(home.path()).filePath(QStringLiteral("work"));
        toolDir = QDir(home.path()).filePath(QStringLiteral("tools"));
        for (const QString &dir : {installDir, workDir, toolDir, home.clientHome()})
            QDir().mkpath(dir);

        const QString bin = QCoreApplication::applicationDirPath();
        ok = copyProgram(bin + QStringLiteral("/TessaroClient"), installDir + QStringLiteral("/TessaroClient"));
        if (withLauncher) {
            ok = ok && copyProgram(bin + QStringLiteral("/TessaroClientUninstaller"), launcherPath())
                && copyProgram(bin + QStringLiteral("/UninstallerCoreDouble"), maintenancePath(installDir));
        }
        // Planted where the client is started from: it must never run.
        ok = ok && copyProgram(bin + QStringLiteral("/UninstallerCoreDouble"), maintenancePath(workDir));

        // Stands in for the desktop's URL handler, which Qt looks up on PATH.
        QFile opener(toolDir + QStringLiteral("/xdg-open"));
        ok = ok && opener.open(QIODevice::WriteOnly);
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + openedUrlPath().toUtf8() + ".partial'\nmv '"
                     + openedUrlPath().toUtf8() + ".partial' '" + openedUrlPath().toUtf8() + "'\n");
        opener.close();
        opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner);

        QFile settings(home.clientHome() + QStringLiteral("/settings.ini"));
        ok = ok && settings.open(QIODevice::WriteOnly);
        settings.write("[General]\nfirstUse=false\n");
    }

    ~Installation()
    {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
    }

    void start(const QString &proxyUrl, const QStringList &arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("PATH"), toolDir + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("http_proxy"), proxyUrl);
        env.remove(QStringLiteral("no_proxy"));
        env.remove(QStringLiteral("NO_PROXY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(workDir);
        client.start(installDir + QStringLiteral("/TessaroClient"), arguments);
    }

    QString launcherPath() const { return installDir + QStringLiteral("/TessaroClientUninstaller"); }
    static QString maintenancePath(const QString &dir) { return dir + QStringLiteral("/TessaroClientUninstallerCore"); }
    // What the maintenance program beside the launcher records, and what the planted one would.
    QString maintenanceRecord() const { return installDir + QStringLiteral("/recorded-arguments"); }
    QString plantedRecord() const { return workDir + QStringLiteral("/recorded-arguments"); }
    QString openedUrlPath() const { return workDir + QStringLiteral("/opened-url"); }
    QString clientLog() const { return readText(home.clientLog()); }
    QString diagnostics()
    {
        return QStringLiteral("client state %1, exit code %2, log:\n%3")
            .arg(client.state())
            .arg(client.exitCode())
            .arg(clientLog().right(700));
    }

    TestHome home;
    QString installDir;
    QString workDir;
    QString toolDir;
    QProcess client;
    bool ok = false;

private:
    static bool copyProgram(const QString &from, const QString &to)
    {
        return QFile::copy(from, to)
            && QFile::setPermissions(to, QFile::permissions(from) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    }
};

} // namespace

class TestUpdateStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void launcherStarted();
    void browserOpenedWithoutLauncher();
    void debugIgnoresTheRelease();

private:
    // Waits for the update request and the prompt, then presses Return on the prompt.
    void confirmPrompt(Installation &installation);

    LoopbackProxyServer server;
    QString versionRequest;
};

void TestUpdateStart::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs under xvfb-run");

    // Another program may hold the port for a while (a demo portal, say): wait for it.
    QTRY_VERIFY2_WITH_TIMEOUT(server.listen(portToServeOn()), "the update server's port stays in use", 60000);
    server.serve(QStringLiteral("/versions/version-win"), 200, newerRelease);
    versionRequest = QStringLiteral("GET ") + UpdateChecker::versionFileUrl();
}

void TestUpdateStart::confirmPrompt(Installation &installation)
{
    QTRY_VERIFY2_WITH_TIMEOUT(server.requests().contains(versionRequest), qPrintable(installation.diagnostics()), 30000);
    QString prompt;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(prompt = xdotool({"search", "--name", "^Software Update$"}).section(QLatin1Char('\n'), 0, 0)).isEmpty(),
        20000);
    // Until the prompt is answered, nothing is started and the client keeps running.
    QCOMPARE(installation.client.state(), QProcess::Running);
    QVERIFY(!QFile::exists(installation.maintenanceRecord()));
    QVERIFY(!QFile::exists(installation.openedUrlPath()));

    xdotool({"windowfocus", "--sync", prompt, "key", "Return"});
    QVERIFY(installation.client.waitForFinished(20000));
    QCOMPARE(installation.client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installation.client.exitCode(), 0);
}

void TestUpdateStart::launcherStarted()
{
    Installation installation(true);
    QVERIFY(installation.ok);
    installation.start(server.proxyUrl());
    confirmPrompt(installation);
    if (QTest::currentTestFailed())
        return;

    // The launcher runs detached in its own directory and outlives the client: it starts the
    // maintenance program beside it, never the one of the directory the client came from.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(installation.maintenanceRecord()), 10000);
    QCOMPARE(readRecord(installation.maintenanceRecord()),
             QStringList({Installation::maintenancePath(installation.installDir), QStringLiteral("--updater")}));
    QVERIFY(!QFile::exists(installation.plantedRecord()));
    QVERIFY(!QFile::exists(installation.openedUrlPath()));
    const QString log = installation.clientLog();
    QVERIFY2(log.contains(QStringLiteral("[DEBUG]: Found update on \"") + UpdateChecker::versionFileUrl()
                          + QStringLiteral("\" update available:  \"999.0\"")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("[DEBUG]: Starting \"") + installation.launcherPath()
                          + QStringLiteral("\" \"--updater\" for update \"999.0\"")),
             qPrintable(log));
}

void TestUpdateStart::browserOpenedWithoutLauncher()
{
    Installation installation(false);
    QVERIFY(installation.ok);
    installation.start(server.proxyUrl());
    confirmPrompt(installation);
    if (QTest::currentTestFailed())
        return;

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(installation.openedUrlPath()), 10000);
    QCOMPARE(readText(installation.openedUrlPath()).trimmed(), BrandProfile::webSite);
    QVERIFY(!QFile::exists(installation.maintenanceRecord()));
    QVERIFY(!QFile::exists(installation.plantedRecord()));
    QVERIFY(installation.clientLog().contains(
        QStringLiteral("[DEBUG]: No Uninstaller found, starting browser for update \"999.0\"")));
}

void TestUpdateStart::debugIgnoresTheRelease()
{
    Installation installation(true);
    QVERIFY(installation.ok);
    const int requestsBefore = server.requests().count(versionRequest);
    installation.start(server.proxyUrl(), {QStringLiteral("--debug")});

    QTRY_VERIFY_WITH_TIMEOUT(server.requests().count(versionRequest) > requestsBefore, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(installation.clientLog().contains(QStringLiteral("[WARNI]: skipping update, debug is enabled")),
                             10000);
    QCOMPARE(installation.client.state(), QProcess::Running);
    QVERIFY(!installation.clientLog().contains(QStringLiteral("Found update on")));
}

QTEST_GUILESS_MAIN(TestUpdateStart)
#include "tst_updatestart.moc"
