/*
 * Checks how the client answers help and version requests given on the command line. Two
 * table-driven tests call InfoOptions in this process: one on argument lists, one on the version
 * text for helper files made in a temporary directory. The third starts the built executable and
 * examines its output, exit code and side effects. Each slot named with a _data suffix fills the
 * rows that the slot of the same name fetches by column name, so names and types must agree
 * between the two.
 */
#include "app/HbClientApp.h"
#include "app/InfoOptions.h"
#include "core/BrandProfile.h"
#include "support/ClientRunner.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>

class TestInfoOptions : public QObject
{
    Q_OBJECT

private slots:
    void requested_data();
    void requested();
    void versionTextFindsHelpers_data();
    void versionTextFindsHelpers();
    void realExecutableAnswers_data();
    void realExecutableAnswers();
};

using InfoOptions::Request;
// QTest stores column values as QVariant, so the enum must be a known metatype before addColumn
// and QFETCH can use it.
Q_DECLARE_METATYPE(InfoOptions::Request)

void TestInfoOptions::requested_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Request>("expected");

    // The lists have the shape of QCoreApplication::arguments(), with the program's own name at
    // index 0.
    const QString program = QStringLiteral("TessaroClient");
    QTest::addRow("none") << QStringList{program} << Request::None;
    QTest::addRow("client options only") << QStringList{program, "--debug", "--multiple"} << Request::None;
    QTest::addRow("help") << QStringList{program, "--help"} << Request::Help;
    QTest::addRow("version") << QStringList{program, "--version"} << Request::Version;
    QTest::addRow("among other options") << QStringList{program, "--debug", "--version", "--no-ssl"} << Request::Version;
    // The order on the command line does not decide: --version stands first here and Help is still
    // expected.
    QTest::addRow("help wins over version") << QStringList{program, "--version", "--help"} << Request::Help;
    QTest::addRow("other letter case ignored") << QStringList{program, "--Help", "--VERSION"} << Request::None;
    QTest::addRow("part of an argument ignored") << QStringList{program, "--help=1", "x--version"} << Request::None;
    // The option stands at index 0, the place of the program name, so a search that began there
    // would wrongly report Help.
    QTest::addRow("program name is no option") << QStringList{QStringLiteral("--help")} << Request::None;
}

void TestInfoOptions::requested()
{
    QFETCH(QStringList, arguments);
    QFETCH(Request, expected);
    QCOMPARE(InfoOptions::requested(arguments), expected);
}

void TestInfoOptions::versionTextFindsHelpers_data()
{
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<QStringList>("plainFiles");
    QTest::addColumn<bool>("sessionProgramFound");
    QTest::addColumn<bool>("launcherFound");

    QTest::addRow("both beside the client") << QStringList{"x2goclient", "TessaroClientUninstaller"} << QStringList{}
                                            << true << true;
    QTest::addRow("neither") << QStringList{} << QStringList{} << false << false;
    QTest::addRow("launcher only") << QStringList{"TessaroClientUninstaller"} << QStringList{} << false << true;
    // x2goclient exists here but lacks the execute bit, and the text must still call it missing.
    // This tells a test for existence from a test for being executable.
    QTest::addRow("not executable") << QStringList{"TessaroClientUninstaller"} << QStringList{"x2goclient"} << false
                                    << true;
}

void TestInfoOptions::versionTextFindsHelpers()
{
    QFETCH(QStringList, executables);
    QFETCH(QStringList, plainFiles);
    QFETCH(bool, sessionProgramFound);
    QFETCH(bool, launcherFound);

    QTemporaryDir dir;
    for (const QString &name : executables + plainFiles) {
        // A file created by QFile starts without execute permission, so the names in plainFiles
        // stay as they are and the others get the owner's bit added.
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        if (executables.contains(name))
            QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }

    const QStringList lines = InfoOptions::versionText(dir.filePath(QStringLiteral("x2goclient")),
                                                       dir.filePath(QStringLiteral("TessaroClientUninstaller")))
                                  .split('\n');
    // value() gives an empty string for a line that is not there, so a text that is too short
    // fails the comparison instead of reading out of range.
    QCOMPARE(lines.value(0), BrandProfile::displayName + QStringLiteral(" 1.1.8"));
    QVERIFY2(lines.value(1).startsWith(QLatin1String("build ")), qPrintable(lines.value(1)));
    const QString session = QStringLiteral("session program: ") + dir.filePath(QStringLiteral("x2goclient"));
    const QString launcher = QStringLiteral("launcher: ") + dir.filePath(QStringLiteral("TessaroClientUninstaller"));
    QCOMPARE(lines.value(2), sessionProgramFound ? session : session + QStringLiteral(" (missing)"));
    QCOMPARE(lines.value(3), launcherFound ? launcher : launcher + QStringLiteral(" (missing)"));
}

void TestInfoOptions::realExecutableAnswers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");

    QTest::addRow("help") << QStringList{"--help"} << QStringLiteral("Usage: TessaroClient [options]");
    QTest::addRow("version") << QStringList{ "--version" } << BrandProfile::displayName + QStringLiteral(" 1.1.8");
    QTest::addRow("version with client options")
        << QStringList{ "--debug", "--version", "--multiple" } << BrandProfile::displayName + QStringLiteral(" 1.1.8");
}

// What users type first: the answer comes on standard output with exit code 0, without a window,
// without a file in the home directory and without a knock at the running client's server.
void TestInfoOptions::realExecutableAnswers()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);

    TestHome home;
    QLocalServer runningClient;
    // The test takes the server name itself, so a client that tried to reach a running instance
    // would leave a connection waiting here.
    QVERIFY(runningClient.listen(HbClientApp::singletonServerName()));

    ClientRunner client(home.path());
    // processEnvironment() returns a copy, so the changes count only once they are set back, and
    // that must happen before start().
    QProcessEnvironment env = client.process().processEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    // Qt aborts a GUI application whose platform plugin cannot be found. A normal exit therefore
    // shows that the answer came before any GUI application object was made.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    client.process().setProcessEnvironment(env);
    client.start(arguments);
    QVERIFY(client.waitForFinished());
    QCOMPARE(client.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.process().exitCode(), 0);

    const QString out = QString::fromLocal8Bit(client.process().readAllStandardOutput());
    QCOMPARE(out.section(QLatin1Char('\n'), 0, 0), firstLine);
    if (firstLine.startsWith(BrandProfile::displayName)) {
        // Both helpers are looked up beside the client, where the build puts them.
        const QString dir = QFileInfo(ClientRunner::executable()).absolutePath();
        // Sections 2 to 3 are the third and fourth lines with the newline between them. Comparing
        // them whole also rules out a " (missing)" suffix.
        QCOMPARE(out.section(QLatin1Char('\n'), 2, 3),
                 QStringLiteral("session program: %1/x2goclient\nlauncher: %1/TessaroClientUninstaller").arg(dir));
    }
    QVERIFY2(client.process().readAllStandardError().isEmpty(), "nothing on the error output");
    QVERIFY(!QFileInfo::exists(home.clientHome()));

    bool timedOut = false;
    // The client has already exited, so a knock would be in the queue by now and a timeout of 0 is
    // enough to pick it up.
    runningClient.waitForNewConnection(0, &timedOut);
    QVERIFY(!runningClient.hasPendingConnections());
}

QTEST_MAIN(TestInfoOptions)
#include "tst_infooptions.moc"
