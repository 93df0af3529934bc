/*
 * Starts the built client in temporary home directories and judges it from outside, by its log
 * file, terminal output, exit status and the files it leaves. Most tests wait for a log line that
 * marks a finished start before they look at anything, because the client runs alongside the test.
 * Some prepare the home directory first, with an old log, another brand's settings or a file in
 * the way. Each test has a home of its own, so no state passes from one to the next.
 */
#include "core/BrandProfile.h"
#include "support/ClientRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The real executable, started the way a user starts it.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void firstStartCreatesTreeAndReport();
    void certificateTextOnlyInDebugMode_data();
    void certificateTextOnlyInDebugMode();
    void secondInstanceIsRefused();
    void restartStartsFreshLogAndRecreatesSessions();
    void unwritableLogPathIsFatal();
    void otherBrandKeepsToItsOwnProfile();
};

void TestStartup::firstStartCreatesTreeAndReport()
{
    QTemporaryDir home;
    ClientRunner client(home.path());
    client.start();
    QVERIFY2(client.waitForLog(QStringLiteral("checking for updates")), qPrintable(client.clientLog()));

    const QStringList lines = client.clientLog().split(QLatin1Char('\n'));
    // The pattern is anchored at both ends, so this must be the first line and nothing may follow
    // it, as in [12:34:56] [DEBUG]: starting app "1.1.8" debug false ssl true. split() returns at
    // least one element even for an empty log, so first() is valid.
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\] \[DEBUG\]: starting app "1\.1\.8" debug false ssl true$)"))
                 .match(lines.first()).hasMatch(),
             qPrintable(lines.first()));
    // Nothing from construction reaches the file: the handler comes after it.
    QVERIFY(!client.clientLog().contains(QLatin1String("initializing")));

    // homeSubdir begins with a slash, so it can be appended to the home path as it is.
    const QString base = home.path() + BrandProfile::homeSubdir;
    // The empty entry stands for the profile directory itself.
    for (const char *dir : {"", "/logs", "/x2go/home", "/x2go/sessions"})
        QVERIFY2(QFileInfo(base + QLatin1String(dir)).isDir(), dir);
    // None of the three masked bits may be set. Mode 0700 leaves nothing and passes, while 0755
    // would leave all three.
    QCOMPARE(QFileInfo(base).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
             QFileDevice::Permissions());
    QVERIFY(client.clientLog().contains(QStringLiteral("[DEBUG]: using x2go session path \"%1/x2go/sessions\"").arg(base)));
    QVERIFY(client.clientLog().contains(QStringLiteral("[DEBUG]: whitelisted urls (\"")));
}

void TestStartup::certificateTextOnlyInDebugMode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("shown");
    QTest::addRow("plain start") << QStringList() << false;
    QTest::addRow("debug") << QStringList{QStringLiteral("--debug")} << true;
}

// Every line of the log also goes to the terminal: the brand's CA is named, and printed
// whole only when debugging.
void TestStartup::certificateTextOnlyInDebugMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, shown);
    QTemporaryDir home;
    ClientRunner client(home.path());
    client.start(arguments);
    // The line is expected with and without --debug, so both rows can wait for it.
    QVERIFY2(client.waitForLog(QStringLiteral("installing additional CA by file")), qPrintable(client.clientLog()));
    client.kill();
    const QString terminal = QString::fromUtf8(client.process().readAllStandardOutput());
    // The path begins with ":/", which means that the certificate comes from the program's Qt
    // resources and not from the disk.
    QVERIFY(terminal.contains(QStringLiteral("installing additional CA by file \":/Certificates/certs/trusted_cas/")));
    // These words belong to the full text form of a certificate and stand for it here. The
    // terminal and the log file must agree in each row.
    QCOMPARE(terminal.contains(QStringLiteral("Signature Algorithm")), shown);
    QCOMPARE(client.clientLog().contains(QStringLiteral("Signature Algorithm")), shown);
}

void TestStartup::secondInstanceIsRefused()
{
    QTemporaryDir home;
    ClientRunner first(home.path());
    first.start();
    QVERIFY(first.waitForLog(QStringLiteral("checking for updates")));

    ClientRunner second(home.path());
    second.start();
    QVERIFY(second.waitForFinished());
    // A refused start is a normal end with code 0, not a failure, so the message on the error
    // output is what tells it from other quick exits.
    QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process().exitCode(), 0);
    QVERIFY(second.process().readAllStandardError().contains("another instance already running"));
    QVERIFY2(first.waitForLog(QStringLiteral("another instance started, bringing window to front")), qPrintable(first.clientLog()));
    QCOMPARE(first.process().state(), QProcess::Running);

    // With --multiple both run.
    ClientRunner third(home.path());
    // The first client is still running here, so the option is tried against a server that would
    // otherwise refuse this start.
    third.start({QStringLiteral("--multiple")});
    QVERIFY(third.waitForLog(QStringLiteral("checking for updates")));
    QCOMPARE(third.process().state(), QProcess::Running);
}

void TestStartup::restartStartsFreshLogAndRecreatesSessions()
{
    QTemporaryDir home;
    {
        ClientRunner client(home.path());
        client.start();
        QVERIFY(client.waitForLog(QStringLiteral("checking for updates")));
    }
    const QString sessions = home.path() + BrandProfile::homeSubdir + QStringLiteral("/x2go/sessions");
    QVERIFY(QDir(sessions).removeRecursively());
    QFile log(home.path() + BrandProfile::homeSubdir + QStringLiteral("/logs/client.log"));
    // WriteOnly truncates the file, so the log holds nothing but the marker line when the second
    // run begins.
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("line of the earlier run\n");
    log.close();

    ClientRunner client(home.path());
    client.start();
    QVERIFY(client.waitForLog(QStringLiteral("checking for updates")));
    QVERIFY(!client.clientLog().contains(QLatin1String("line of the earlier run")));
    // One start line and no marker together show that the log was begun anew, not appended to.
    QCOMPARE(client.clientLog().count(QLatin1String("starting app")), 1);
    QVERIFY(QFileInfo(sessions).isDir());
    client.kill();
    // The message about the new directory is looked for on the error output, not in the log file.
    QVERIFY(client.process().readAllStandardError().contains("created x2go session path"));
}

void TestStartup::otherBrandKeepsToItsOwnProfile()
{
    // The installed program's profile, as the default brand keeps it.
    const QString installed = QStringLiteral("/.harbent");
    // On the default brand both profiles are the same directory, so there would be nothing to keep
    // apart.
    if (BrandProfile::homeSubdir == installed)
        QSKIP("built on the default brand");
    // The two names must differ as well: a shared instance name would let one brand's client
    // refuse the start of the other.
    QVERIFY(BrandProfile::displayName != QLatin1String("Harbent TessaroClient"));
    QVERIFY(BrandProfile::instanceName != QLatin1String("SingletonTessaroClientApp"));

    QTemporaryDir home;
    // mid(1) drops the leading slash. With it, mkpath would take the path as absolute and leave
    // the temporary home.
    QVERIFY(QDir(home.path()).mkpath(installed.mid(1)));
    const QByteArray settings = "[General]\nfirstUse=false\n\n[mainWindow]\ngeometry=@ByteArray(kept)\n";
    QFile file(home.path() + installed + QStringLiteral("/settings.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings);
    file.close();

    ClientRunner client(home.path());
    client.start();
    QVERIFY2(client.waitForLog(QStringLiteral("checking for updates")), qPrintable(client.clientLog()));
    client.kill();

    QVERIFY(file.open(QIODevice::ReadOnly));
    // The settings must be unchanged byte for byte, so even rewriting them with the same values in
    // another order would fail.
    QCOMPARE(file.readAll(), settings);
    // Hidden entries are listed too, so a lock file or a dot file left by the client would show
    // up.
    QCOMPARE(QDir(home.path() + installed).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{ QStringLiteral("settings.ini") });
    // This shows that the client did write a profile during the run, only in its own place.
    QVERIFY(QFileInfo(home.path() + BrandProfile::homeSubdir + QStringLiteral("/logs/client.log")).isFile());
}

void TestStartup::unwritableLogPathIsFatal()
{
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath(BrandProfile::homeSubdir.mid(1)));
    // A plain file takes the place of the log directory, so creating that directory fails even for
    // root, whom missing write permission would not stop.
    QFile blocker(home.path() + BrandProfile::homeSubdir + QStringLiteral("/logs"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    ClientRunner client(home.path());
    client.start();
    QVERIFY(client.waitForFinished());
    // A fatal Qt message normally aborts the process, which counts as a crash exit. An ordinary
    // exit with a code other than 0 is accepted too.
    QVERIFY(client.process().exitStatus() == QProcess::CrashExit || client.process().exitCode() != 0);
    const QByteArray err = client.process().readAllStandardError();
    // The message must name the full path, so that a user can see which entry is in the way.
    QVERIFY2(
        err.contains("unable to create log path "
            + QDir(home.path()).absoluteFilePath(BrandProfile::homeSubdir.mid(1) + QStringLiteral("/logs")).toUtf8()),
        err.constData());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
