/*
 * Starts real child processes through the check entry and follows what becomes of their exit
 * status, error output and environment. An exit code of 0 means success; another code, a crash or
 * a program that cannot start means failure. Most commands are small shell scripts, and the last
 * test runs the session program against a local port. Each entry belongs to a local owner object,
 * through which its process can be found as well.
 */
#include "core/Paths.h"
#include "checks/HbProcessCheckEntry.h"
#include "sessions/SessionProgram.h"
#include "support/CheckEntryStates.h"
#include "support/MessageRecorder.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

class TestProcessCheckEntry : public QObject
{
    Q_OBJECT

private slots:
    void labelAndHint();
    void outcomeFollowsTheExit_data();
    void outcomeFollowsTheExit();
    void errorOutputReachesTheDebugLogOnly();
    void environmentReplacesTheInheritedOne();
    void logNamesOnlyWhatTheClientAdds();
    void sessionProgramsSshTest_data();
    void sessionProgramsSshTest();
};

// The command "x" is never started, since no check runs.
void TestProcessCheckEntry::labelAndHint()
{
    HbProcessCheckEntry entry("host:443 (ssh)", "x", {}, "host:443 (ssh)", "please contact the support");
    QCOMPARE(entry.label(), QStringLiteral("host:443 (ssh)"));
    QCOMPARE(entry.failureHint(), QStringLiteral("please contact the support"));
}

void TestProcessCheckEntry::outcomeFollowsTheExit_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<HbCheckEntry::State>("outcome");

    QTest::addRow("exit 0") << R"(/bin/sh -c "exit 0")" << HbCheckEntry::Succeeded;
    QTest::addRow("exit 3") << R"(/bin/sh -c "exit 3")" << HbCheckEntry::Failed;
    // The program path contains a blank, so its quotes must be honoured when the line is split. As
    // nothing starts, the failure has to come from the start error and not from an exit code.
    QTest::addRow("missing program") << R"("/nonexistent dir/x2goclient"  --test-ssh-connection="127.0.0.1:1")"
                                     << HbCheckEntry::Failed;
    // The shell sends the signal to itself, so the process ends without a normal exit.
    QTest::addRow("crash") << R"(/bin/sh -c "kill -SEGV $$")" << HbCheckEntry::Failed;
}

void TestProcessCheckEntry::outcomeFollowsTheExit()
{
    QFETCH(QString, commandLine);
    QFETCH(HbCheckEntry::State, outcome);

    QObject owner;
    auto *entry = new HbProcessCheckEntry("check", commandLine, {"PATH=/usr/bin:/bin"}, "check", "hint", &owner);
    QSignalSpy spy(entry, &HbCheckEntry::stateChanged);
    entry->check();
    QTRY_COMPARE(entry->state(), outcome);
    // The process is released once it has ended; a crash reports its failure only once.
    QTRY_VERIFY(owner.findChildren<QProcess *>().isEmpty());
    // QProcess announces a crash both as an error and as a finish, yet the entry may change state
    // just once after Checking.
    QCOMPARE(newStates(spy), States({HbCheckEntry::Checking, outcome}));

    // Every check starts a new process.
    entry->check();
    // Two changes per check make 4 after the second one.
    QTRY_COMPARE(spy.count(), 4);
    QCOMPARE(entry->state(), outcome);
}

// Traces the trimming of three lines. "[first line]" loses its first and last character; "
// <padded>  " loses the outer blanks first, then the brackets; "xab", NUL, "junk" is cut to "xab"
// and then loses both ends, leaving "a". The raw string passes the backslashes on, so printf
// produces the line feeds and the NUL.
void TestProcessCheckEntry::errorOutputReachesTheDebugLogOnly()
{
    QObject owner;
    // Each error line loses its framing characters; bytes after a NUL are dropped.
    const QString commandLine = R"(/bin/sh -c "printf '[first line]\n  <padded>  \nxab\000junk\n' >&2")";
    auto *entry = new HbProcessCheckEntry("ssh", commandLine, {"PATH=/usr/bin:/bin"}, "ssh", "hint", &owner);

    // Each expected message must really arrive, or QTest fails the test at its end.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(R"(^"ssh" ->commandLine: "/bin/sh -c )"));
    // The one entry counted here is PATH; nothing inherited is added to it.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(R"(^"ssh" ->environment: 1 entries, added or changed: \(.*\)$)"));
    QTest::ignoreMessage(QtDebugMsg, R"("ssh": "first line")");
    QTest::ignoreMessage(QtDebugMsg, R"("ssh": "padded")");
    QTest::ignoreMessage(QtDebugMsg, R"("ssh": "a")");
    entry->check();
    QTRY_COMPARE(entry->state(), HbCheckEntry::Succeeded);
}

// The same script runs with two environments. With the given list the first comparison is xyes =
// xyes and the inherited variable is absent, so it succeeds. With the system environment
// TESSARO_GIVEN is unset, the comparison becomes x = xyes, and the script fails. The x keeps the
// operand from vanishing when the variable is empty.
void TestProcessCheckEntry::environmentReplacesTheInheritedOne()
{
    // Must come before the entries are built, because systemEnvironment() takes a copy at the time
    // of the call.
    qputenv("TESSARO_INHERITED", "yes");
    QObject owner;
    const QString commandLine = R"(/bin/sh -c "test x$TESSARO_GIVEN = xyes && test -z $TESSARO_INHERITED")";
    auto *given = new HbProcessCheckEntry("given", commandLine, {"TESSARO_GIVEN=yes"}, "given", "hint", &owner);
    auto *inherited = new HbProcessCheckEntry("inherited", commandLine, QProcess::systemEnvironment(), "inherited",
                                              "hint", &owner);
    given->check();
    inherited->check();
    QTRY_COMPARE(given->state(), HbCheckEntry::Succeeded);
    QTRY_COMPARE(inherited->state(), HbCheckEntry::Failed);
    qunsetenv("TESSARO_INHERITED");
}

void TestProcessCheckEntry::logNamesOnlyWhatTheClientAdds()
{
    // Whatever the user's session holds stays out of the log, which goes to support.
    const QByteArray secret = "tok-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) + "-secret";
    // Set before the environment is collected, so the token really is among the entries handed to
    // the process. Its time-based part makes a chance match in the log very unlikely.
    qputenv("TESSARO_TEST_ACCESS_TOKEN", secret);
    const QStringList environment = SessionProgram::environment().toStringList();
    // Made before the entry, so that it catches what the entry logs from its creation on.
    MessageRecorder recorder;
    QObject owner;
    auto *entry = new HbProcessCheckEntry("ssh", R"(/bin/sh -c "exit 0")", environment, "ssh", "hint", &owner);
    entry->check();
    QTRY_COMPARE(entry->state(), HbCheckEntry::Succeeded);
    qunsetenv("TESSARO_TEST_ACCESS_TOKEN");

    const QString log = recorder.messages().join(QLatin1Char('\n'));
    QVERIFY2(!log.contains(QString::fromLatin1(secret)), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("TESSARO_TEST_ACCESS_TOKEN")), qPrintable(log));
    // The log gives the number of all entries but spells out just the plugin path assignment. That
    // text is inserted last, so a percent sign in it is not taken for a place marker.
    const QString expected = QStringLiteral("\"ssh\" ->environment: %1 entries, added or changed: (\"%2\")")
                                 .arg(environment.size())
                                 .arg(SessionProgram::pluginPathAssignment());
    QVERIFY2(log.contains(expected), qPrintable(log));
}

void TestProcessCheckEntry::sessionProgramsSshTest_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<HbCheckEntry::State>("outcome");

    QTest::addRow("reachable") << true << HbCheckEntry::Succeeded;
    QTest::addRow("refused") << false << HbCheckEntry::Failed;
}

// Both rows also require the program's status line naming the target. A program that failed to
// start would therefore not pass as "refused".
void TestProcessCheckEntry::sessionProgramsSshTest()
{
    QFETCH(bool, listening);
    QFETCH(HbCheckEntry::State, outcome);

    const QString program = Paths::applicationDirPath() + "/x2goclient";
    QVERIFY2(QFile::exists(program), "the stand-in session program is built with the client");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Read while the server is still listening; after close() serverPort() returns 0.
    const QString target = "127.0.0.1:" + QString::number(server.serverPort());
    if (!listening)
        server.close();

    // The command line as the connection test builds it: quoted program, two blanks, quoted target.
    const QString commandLine = '"' + program + "\"  --test-ssh-connection=\"" + target + '"';
    QObject owner;
    auto *entry = new HbProcessCheckEntry(target + " (ssh)", commandLine, QProcess::systemEnvironment(),
                                          target + " (ssh)", "hint", &owner);
    // The program's status lines reach the debug log only, without their framing.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QString(R"re(^"%1 \(ssh\)": "ssh test: %1 )re")
                                                            .arg(QRegularExpression::escape(target))));
    entry->check();
    QTRY_COMPARE(entry->state(), outcome);
}

QTEST_GUILESS_MAIN(TestProcessCheckEntry)
#include "tst_processcheckentry.moc"
