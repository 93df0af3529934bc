/*
 * Sets up a throwaway wine installation once, runs the probe executable in it and compares its
 * exit code and printed lines with fixed expectations. The paths of wine and the probe found
 * during setup are kept in members for the later steps. Setup changes the test's own environment,
 * and the wine commands started afterwards inherit it. A missing probe or wine skips the tests
 * instead of failing them.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The Windows process functions, cross-compiled into a probe program and run under wine.

class TestPlatformWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void terminateEndsTheProcessWithCodeZero();

private:
    QString probe;
    QString wine;
    QTemporaryDir wineRoot;
    bool wineReady = false;
};

void TestPlatformWindows::initTestCase()
{
    probe = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../windows/ProcessProbe.exe"));
    if (!QFile::exists(probe))
        QSKIP("the Windows probe was not cross-compiled (no mingw-w64)");
    wine = QStandardPaths::findExecutable(QStringLiteral("wine64"));
    if (wine.isEmpty())
        wine = QStandardPaths::findExecutable(QStringLiteral("wine64"), {QStringLiteral("/usr/lib/wine")});
    if (wine.isEmpty())
        wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
    if (wine.isEmpty())
        QSKIP("wine64 is not installed");

    // A prefix of our own, so parallel tests do not share a wine server.
    QVERIFY(wineRoot.isValid());
    // Must be set before the first wine command, because a child process copies the environment at
    // its start.
    qputenv("WINEPREFIX", QDir(wineRoot.path()).filePath(QStringLiteral("prefix")).toUtf8());
    qputenv("WINEDEBUG", "-all");
    qputenv("WINEDLLOVERRIDES", "mscoree,mshtml=");
    qputenv("HOME", wineRoot.path().toUtf8());
    qunsetenv("DISPLAY");
    QProcess boot;
    boot.setProcessChannelMode(QProcess::MergedChannels);
    boot.start(wine, {QStringLiteral("wineboot"), QStringLiteral("--init")});
    QVERIFY2(boot.waitForFinished(180000), "wineboot did not finish");
    QVERIFY2(boot.exitCode() == 0, boot.readAll().constData());
    wineReady = true;
}

void TestPlatformWindows::cleanupTestCase()
{
    // wineReady turns true only after wineboot exited with 0, so a skipped or failed setup sends
    // no stop command.
    if (!wineReady)
        return;
    QProcess server;
    const QString wineserver = QFileInfo(wine).absolutePath() + QStringLiteral("/wineserver");
    // Acts on the server of the inherited WINEPREFIX, and runs before wineRoot removes the
    // directory that server works in.
    server.start(QFile::exists(wineserver) ? wineserver : QStringLiteral("wineserver"), {QStringLiteral("-k")});
    server.waitForFinished(30000);
}

void TestPlatformWindows::terminateEndsTheProcessWithCodeZero()
{
    QProcess run;
    run.start(wine, {probe});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    // Splitting at the newline leaves the carriage return of a Windows line end: "listed 1\r"
    // becomes "listed 1" only through trimmed().
    const QStringList lines = QString::fromLocal8Bit(run.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList trimmed;
    for (const QString &line : lines)
        trimmed << line.trimmed();
    QCOMPARE(trimmed, (QStringList{QStringLiteral("listed 1"), QStringLiteral("terminated 1"), QStringLiteral("exit 0")}));
}

QTEST_GUILESS_MAIN(TestPlatformWindows)
#include "tst_platformwindows.moc"
