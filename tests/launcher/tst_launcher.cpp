/*
 * Checks the launcher on two levels: its quoting and command line functions are called directly,
 * and the built program is started as a process, natively and under wine. The process tests share
 * one table of cases. Each sets up a fresh installation directory, starts the launcher there and
 * compares the arguments recorded by the double with those passed in. Wine is prepared by the
 * first Windows test that needs it, reused by later ones and shut down after the last test.
 */
#include "launcher/CommandLine.h"
#include "support/FileContents.h"
#include "support/WinePrefix.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

// The update launcher, built natively and cross-compiled for Windows (run under wine),
// started in a directory that holds a double of the maintenance program. The double
// lingers a moment before it records its argument vector, so a launcher that does not
// wait for it ends before the record exists.

namespace {

const QString coreName = QStringLiteral("TessaroClientUninstallerCore");

// Tells whether an argument reaches the command line unchanged, so that the whole line can be
// predicted by joining with blanks. Backslashes do not matter here: without quotes around them
// they stay as they are.
bool isPlain(const QString &argument)
{
    return !argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('"'));
}

// A directory with a blank in its name, holding the maintenance program double or not.
struct Installation {
    // The directory must exist before canonicalPath() is asked, which returns an empty string for
    // a missing path. The canonical form is needed because the tests compare it with the program
    // path that the double records, and a symbolic link in the temporary path would make the two
    // differ.
    Installation(const QString &doubleProgram, const QString &coreFileName, bool withCore)
    {
        directory = QDir(root.path()).filePath(QStringLiteral("install dir"));
        QDir().mkpath(directory);
        directory = QDir(directory).canonicalPath();
        if (withCore)
            copied = QFile::copy(doubleProgram, QDir(directory).filePath(coreFileName));
    }

    QString record() const { return QDir(directory).filePath(QStringLiteral("recorded-arguments")); }
    QString commandLineRecord() const { return QDir(directory).filePath(QStringLiteral("recorded-command-line")); }

    // Deletes the directory along with the Installation, so the records have to be read while that
    // object is alive.
    QTemporaryDir root;
    QString directory;
    // Stays false both when no copy was wanted and when copying failed; comparing it with withCore
    // tells the two apart.
    bool copied = false;
};

} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void quoting_data();
    void quoting();
    void commandLineCapacity();
    void posix_data() { cases(); }
    void posix();
    void windows_data() { cases(); }
    void windows();
    void windowsCommandLineLimit();

private:
    void cases();
    // Sets skipReason when wine or the cross-compiled programs are missing.
    void prepareWine(QString &skipReason);
    // Runs the Windows launcher under wine in `directory`; returns its exit code or -1.
    int runWindowsLauncher(const QString &directory, const QStringList &arguments, int coreExitCode);

    QString binDir;
    QString windowsDir;
    // Empty until prepareWine() has found the program; runWindowsLauncher() relies on it being
    // set.
    QString wine;
    WinePrefix winePrefix;
};

// A failure here keeps the test functions from running, so only the native programs are demanded.
// Missing Windows programs merely skip the Windows tests, which prepareWine() decides.
void TestLauncher::initTestCase()
{
    binDir = QCoreApplication::applicationDirPath();
    windowsDir = QDir(binDir).absoluteFilePath(QStringLiteral("../windows"));
    QVERIFY(QFile::exists(binDir + QStringLiteral("/TessaroClientUninstaller")));
    QVERIFY(QFile::exists(binDir + QStringLiteral("/UninstallerCoreDouble")));
}

void TestLauncher::cleanupTestCase()
{
    winePrefix.endServer();
}

void TestLauncher::quoting_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted");

    QTest::addRow("plain") << "--updater" << "--updater";
    // Without the pair of quotes an empty argument would vanish from the line and the ones after
    // it would move up.
    QTest::addRow("empty") << "" << "\"\"";
    QTest::addRow("blank") << "a b" << "\"a b\"";
    QTest::addRow("tab") << "a\tb" << "\"a\tb\"";
    QTest::addRow("quotes") << "say \"hi\"" << "\"say \\\"hi\\\"\"";
    QTest::addRow("backslashes alone stay") << "C:\\dir\\" << "C:\\dir\\";
    // A backslash right before the closing quote would escape it, so it is doubled. The row above
    // has no blank, gets no quotes and keeps its single backslash.
    QTest::addRow("trailing backslash in quotes") << "C:\\Program Files\\" << "\"C:\\Program Files\\\\\"";
    // Two backslashes before a quote become four, and a fifth escapes the quote itself.
    QTest::addRow("backslashes before a quote") << "a\\\\\"b" << "\"a\\\\\\\\\\\"b\"";
}

void TestLauncher::quoting()
{
    QFETCH(QString, argument);
    QFETCH(QString, quoted);

    std::u16string line;
    launcher::appendArgument(line, argument.toStdU16String());
    QCOMPARE(QString::fromStdU16String(line), quoted);
}

void TestLauncher::commandLineCapacity()
{
    const std::u16string directory = u"C:\\Tessaro";
    // The program is expected in quotes even though this path has no blank.
    const std::u16string program = u"\"C:\\Tessaro\\TessaroClientUninstallerCore.exe\"";
    std::u16string line;
    QVERIFY(launcher::buildCommandLine(directory, std::vector<std::u16string>{}, line));
    QVERIFY(line == program);

    // With the terminating zero, 1024 units fit and 1025 do not.
    const std::u16string fits(launcher::commandLineCapacity - 1 - program.size() - 1, u'x');
    // The quoted program has 45 units, so with a capacity of 1024 the argument gets 1024 - 1 - 45
    // - 1 = 977, and 45 + 1 + 977 makes 1023 before the terminating zero. The line still holds the
    // program from the call before, so the size also shows that the function replaces its content.
    QVERIFY(launcher::buildCommandLine(directory, {fits}, line));
    QCOMPARE(line.size(), launcher::commandLineCapacity - 1);
    QVERIFY(!launcher::buildCommandLine(directory, {fits + u'x'}, line));
}

// Rows for both posix() and windows(). The launcher's exit code tells whether the maintenance
// program could be started, not how it fared: a double ending with 3 still gives 0, and only a
// missing one gives 1.
void TestLauncher::cases()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withCore");
    QTest::addColumn<int>("coreExitCode");
    QTest::addColumn<int>("launcherExitCode");

    QTest::addRow("updater") << QStringList{"--updater"} << true << 0 << 0;
    QTest::addRow("no arguments") << QStringList{} << true << 0 << 0;
    QTest::addRow("blanks, quotes, backslashes, empty")
        << QStringList{"--updater", "C:\\Program Files\\Tessaro\\", "say \"hi\"", "", "a\\\\\"b", "two  blanks"}
        << true << 0 << 0;
    QTest::addRow("maintenance program fails") << QStringList{"--updater"} << true << 3 << 0;
    QTest::addRow("maintenance program missing") << QStringList{"--updater"} << false << 0 << 1;
}

void TestLauncher::posix()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withCore);
    QFETCH(int, coreExitCode);
    QFETCH(int, launcherExitCode);

    Installation installation(binDir + QStringLiteral("/UninstallerCoreDouble"), coreName, withCore);
    QCOMPARE(installation.copied, withCore);

    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("UNINSTALLER_CORE_DOUBLE_EXIT_CODE"), QString::number(coreExitCode));
    launcher.setProcessEnvironment(env);
    // The launcher itself stays in binDir; the double lies only in the working directory, under
    // the name the launcher looks for.
    launcher.setWorkingDirectory(installation.directory);
    launcher.start(binDir + QStringLiteral("/TessaroClientUninstaller"), arguments);
    QVERIFY(launcher.waitForFinished(20000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), launcherExitCode);

    if (!withCore) {
        QVERIFY(!QFile::exists(installation.record()));
        return;
    }
    const QStringList recorded = readRecord(installation.record());
    // The first entry is the double's own program path, which must be absolute; value(0) gives an
    // empty string rather than failing if nothing was recorded.
    QCOMPARE(recorded.value(0), installation.directory + QLatin1Char('/') + coreName);
    QCOMPARE(recorded.mid(1), arguments);
}

void TestLauncher::prepareWine(QString &skipReason)
{
    if (!QFile::exists(windowsDir + QStringLiteral("/TessaroClientUninstaller.exe"))) {
        skipReason = QStringLiteral("the Windows launcher was not cross-compiled (no mingw-w64)");
        return;
    }
    // An earlier test has done the work: wine is already set, and skipReason stays empty.
    if (winePrefix.isBooted())
        return;
    wine = WinePrefix::findWine();
    if (wine.isEmpty()) {
        skipReason = QStringLiteral("wine64 is not installed");
        return;
    }
    // Created on first use, which takes a few seconds.
    winePrefix.boot(wine);
}

// Wine gets the launcher's path as its first argument and the launcher's own arguments after it.
// The result -1 stands for a timeout or a crash, so it cannot be mistaken for the 0 or 1 the tests
// expect.
int TestLauncher::runWindowsLauncher(const QString &directory, const QStringList &arguments, int coreExitCode)
{
    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("UNINSTALLER_CORE_DOUBLE_EXIT_CODE"), QString::number(coreExitCode));
    launcher.setProcessEnvironment(env);
    launcher.setWorkingDirectory(directory);
    launcher.start(wine, QStringList{windowsDir + QStringLiteral("/TessaroClientUninstaller.exe")} + arguments);
    if (!launcher.waitForFinished(60000) || launcher.exitStatus() != QProcess::NormalExit)
        return -1;
    if (launcher.exitCode() != 0)
        qWarning("wine: %s", launcher.readAllStandardError().constData());
    return launcher.exitCode();
}

void TestLauncher::windows()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withCore);
    QFETCH(int, coreExitCode);
    QFETCH(int, launcherExitCode);
    QString skipReason;
    prepareWine(skipReason);
    // A failed check inside a helper marks the test as failed but returns only from that helper,
    // so the caller has to ask and stop by itself.
    if (QTest::currentTestFailed())
        return;
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));

    Installation installation(windowsDir + QStringLiteral("/UninstallerCoreDouble.exe"), coreName + QStringLiteral(".exe"),
                              withCore);
    QCOMPARE(installation.copied, withCore);
    int exitCode = runWindowsLauncher(installation.directory, arguments, coreExitCode);
    // Under wine on a busy machine the launcher has ended with 1 once without the maintenance
    // program having run (in a whole suite run, never alone): then once more, wine's output
    // logged. A launcher that fails every time still fails here.
    if (exitCode == 1 && launcherExitCode != 1 && withCore && !QFile::exists(installation.record()))
        exitCode = runWindowsLauncher(installation.directory, arguments, coreExitCode);
    QCOMPARE(exitCode, launcherExitCode);

    if (!withCore) {
        QVERIFY(!QFile::exists(installation.record()));
        return;
    }
    // Wine shows the root of the file system as drive Z:, so /tmp/a/install dir becomes
    // Z:\tmp\a\install dir. The replacement works on a copy because it changes the string in
    // place.
    const QString program = QStringLiteral("Z:") + QString(installation.directory).replace(QLatin1Char('/'), QLatin1Char('\\'))
        + QLatin1Char('\\') + coreName + QStringLiteral(".exe");
    const QStringList recorded = readRecord(installation.record());
    QCOMPARE(recorded.value(0), program);
    QCOMPARE(recorded.mid(1), arguments);
    // Rows with blanks, quotes or empty arguments are judged by the parsed arguments alone. An
    // empty argument list passes this condition too and expects just the quoted program.
    if (std::all_of(arguments.begin(), arguments.end(), isPlain)) {
        const QString expected = (QStringList{QLatin1Char('"') + program + QLatin1Char('"')} + arguments).join(QLatin1Char(' '));
        QCOMPARE(readText(installation.commandLineRecord()), expected);
    }
}

void TestLauncher::windowsCommandLineLimit()
{
    QString skipReason;
    prepareWine(skipReason);
    if (QTest::currentTestFailed())
        return;
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    Installation installation(windowsDir + QStringLiteral("/UninstallerCoreDouble.exe"), coreName + QStringLiteral(".exe"), true);
    QVERIFY(installation.copied);

    QCOMPARE(runWindowsLauncher(installation.directory, {QStringLiteral("x")}, 0), 0);
    // The temporary path differs from run to run, so the program's share is measured: the recorded
    // line minus the blank and the single x. An empty record would give -2, which the next check
    // catches.
    const int quotedProgram = readText(installation.commandLineRecord()).size() - 2;
    QVERIFY(quotedProgram > 0);
    // Old records must go before each further start, or they would pass for the work of a launcher
    // that never ran the double.
    QFile::remove(installation.record());
    QFile::remove(installation.commandLineRecord());

    // The quoted program, a blank and the argument, with the terminating zero: 1024 units fit.
    const QString fits(1024 - 1 - quotedProgram - 1, QLatin1Char('x'));
    QCOMPARE(runWindowsLauncher(installation.directory, {fits}, 0), 0);
    QCOMPARE(readRecord(installation.record()).mid(1), QStringList{fits});
    QCOMPARE(readText(installation.commandLineRecord()).size(), 1023);
    QFile::remove(installation.record());
    QFile::remove(installation.commandLineRecord());

    // One unit more has to make the launcher give up with 1 before it starts anything, hence no
    // record.
    QCOMPARE(runWindowsLauncher(installation.directory, {fits + QLatin1Char('x')}, 0), 1);
    QVERIFY(!QFile::exists(installation.record()));
}

QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
