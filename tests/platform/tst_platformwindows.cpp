/*
 * Runs the probe program once under wine and compares its printed lines with the expected results,
 * so the checks themselves happen inside the probe and this side only reads its report. The wine
 * prefix has to be booted before the probe starts and its server ended afterwards.
 */
#include "support/WinePrefix.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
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
    WinePrefix winePrefix;
};

// Skipping in this function skips the tests after it as well, so they can rely on probe and wine
// being usable.
void TestPlatformWindows::initTestCase()
{
    probe = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../windows/ProcessProbe.exe"));
    if (!QFile::exists(probe))
        QSKIP("the Windows probe was not cross-compiled (no mingw-w64)");
    wine = WinePrefix::findWine();
    if (wine.isEmpty())
        QSKIP("wine64 is not installed");
    winePrefix.boot(wine);
}

void TestPlatformWindows::cleanupTestCase()
{
    winePrefix.endServer();
}

void TestPlatformWindows::terminateEndsTheProcessWithCodeZero()
{
    QProcess run;
    run.start(wine, {probe});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    // Windows programs may end lines with a carriage return too; splitting leaves it in place, and
    // trimming each line removes it.
    const QStringList lines = QString::fromLocal8Bit(run.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList trimmed;
    for (const QString &line : lines)
        trimmed << line.trimmed();
    QCOMPARE(trimmed, (QStringList{QStringLiteral("listed 1"), QStringLiteral("terminated 1"), QStringLiteral("exit 0"),
                                   QStringLiteral("pipe peers 1 1"), QStringLiteral("not a pipe 0")}));
}

QTEST_GUILESS_MAIN(TestPlatformWindows)
#include "tst_platformwindows.moc"
