/*
 * Starts real children through SessionChildProcess, mostly short shell scripts, and checks the
 * notifications, output and process state that the owner sees. Run connects to the child before it
 * starts and gathers events and error output in order; each test starts a script, lets the event
 * loop or a blocking wait bring the end, and compares what was gathered. Checks with waitid look
 * past the class at the kernel's view of the children. The program also serves as its own child:
 * main looks for childStateOption first and then only prints the process attributes it was started
 * with.
 */
#include "sessions/SessionChildProcess.h"
#include "sessions/SessionProgram.h"
#include "support/TestHome.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int waitMs = 20000;
// Passed as the sole argument by childLeadsItsGroupAndHearsOfTheClientsEnd and recognised by main
// before Qt sees the command line.
const char childStateOption[] = "--print-child-state";

// Started as a session child, this test program prints what the child was given and ends.
int printChildState()
{
    int deathSignal = 0;
    prctl(PR_GET_PDEATHSIG, &deathSignal, 0, 0, 0);
    sigset_t mask;
    // With no new set given, the call changes nothing and only fills in the current mask.
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    int blocked = 0;
    // Stops below SIGRTMIN, so real-time signals are not counted. The comparison with 1 keeps an
    // error result of -1 out of the sum.
    for (int signalNumber = 1; signalNumber < SIGRTMIN; ++signalNumber)
        blocked += sigismember(&mask, signalNumber) == 1;
    struct sigaction pipeAction;
    sigaction(SIGPIPE, nullptr, &pipeAction);
    // Six labels and six values in turn, separated by single blanks. The test splits the line at
    // the blanks and picks values by position, so pid is field 1, pgid field 3 and sigpipe field
    // 11; a changed label count or a blank inside a value would shift them.
    std::fprintf(stderr, "pid %d pgid %d ppid %d deathsig %d blocked %d sigpipe %s\n", int(getpid()), int(getpgid(0)),
        int(getppid()), deathSignal, blocked, pipeAction.sa_handler == SIG_DFL ? "default" : "changed");
    return 0;
}

// Everything the child wrote to its error output, read as the session reads it, and the
// notifications in order.
struct Run {
    SessionChildProcess child;
    QStringList events;
    QByteArray output;
    QList<qint64> pieceSizes;
    // Set when a piece read as line-less holds a line end after all, which would mean that
    // canReadLine had missed a complete line.
    bool lineEndInLineLessPiece = false;
    qint64 cap = 64 * 1024;

    Run()
    {
        QObject::connect(&child, &QProcess::started, [this] { events << QStringLiteral("started"); });
        QObject::connect(&child, &QProcess::errorOccurred,
            [this](QProcess::ProcessError error) { events << QStringLiteral("error %1").arg(int(error)); });
        QObject::connect(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), [this](int code, QProcess::ExitStatus status) {
            // The rest is drained before the event is noted, so a last line without a line end is
            // in output by the time a test sees "finished".
            readAll(true);
            events << QStringLiteral("finished %1 %2").arg(code).arg(status == QProcess::NormalExit ? "normal" : "crash");
        });
        // While the child runs, an incomplete line shorter than cap stays in the buffer for the
        // next call.
        QObject::connect(&child, &QProcess::readyRead, [this] { readAll(false); });
        // canReadLine, readLine, read and bytesAvailable all work on the current read channel, so
        // this must be error output before readAll runs. Standard output goes to the null device
        // and cannot fill a pipe that nobody empties.
        child.setReadChannel(QProcess::StandardError);
        child.setStandardOutputFile(QProcess::nullDevice());
    }

    // Lines at most `cap` long, a line-less stretch in pieces of `cap`; at the end the rest.
    void readAll(bool atEnd)
    {
        for (;;) {
            QByteArray piece;
            if (child.canReadLine()) {
                // The limit includes a byte for the terminating zero, so the piece holds at most
                // cap bytes. A line of 204801 bytes comes as three pieces of 65536 and one of
                // 8193; only the last ends in a line end.
                piece = child.readLine(cap + 1);
            } else if (child.bytesAvailable() >= cap || (atEnd && child.bytesAvailable() > 0)) {
                // Reached only when no complete line is buffered. A stretch of 3145745 bytes gives
                // 48 pieces of 65536 while it arrives, and the last 17 bytes wait until atEnd is
                // true.
                piece = child.read(cap);
                lineEndInLineLessPiece = lineEndInLineLessPiece || piece.contains('\n');
            } else {
                break;
            }
            pieceSizes << piece.size();
            output += piece;
        }
    }

    // The list is passed on as the program's arguments, so a script needs "-c" in front of it.
    void start(const QStringList &shellCommand, const QString &program = QStringLiteral("/bin/sh"))
    {
        child.start(program, shellCommand, QIODevice::ReadWrite);
    }

    bool waitForEnd()
    {
        // The spy counts from here on, so this has to be called before the event loop can report
        // the end. The callers do so directly after start, or after writing the input that the
        // child is waiting for.
        QSignalSpy finished(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
        return finished.count() > 0 || finished.wait(waitMs);
    }
};

// Whether this process has a child that ended and was not collected.
bool hasUncollectedChild()
{
    siginfo_t info;
    // With WNOHANG, waitid also returns 0 when children exist but none has ended. The zeroed
    // si_pid then tells that case from a found child.
    std::memset(&info, 0, sizeof info);
    // WNOWAIT leaves an ended child as it is, so looking does not collect it. Without any child
    // the call fails and the answer is false.
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

} // namespace

class TestSessionChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void programThatCannotRun_data();
    void programThatCannotRun();
    void exitCodeAndCrash_data();
    void exitCodeAndCrash();
    void killAndWaitReportTheEndInside();
    void inputLineReachesTheChild();
    void sessionEnvironment();
    void floodIsReadInCappedPieces_data();
    void floodIsReadInCappedPieces();
    void endIsCollectedBesideOtherChildren();
    void childLeadsItsGroupAndHearsOfTheClientsEnd();
};

void TestSessionChildProcess::programThatCannotRun_data()
{
    QTest::addColumn<QString>("program");

    // Three ways for the start to fail: no such path, a path that is a directory, and a file
    // without execute permission.
    QTest::addRow("missing") << QStringLiteral("/nonexistent/x2goclient");
    QTest::addRow("directory") << QStringLiteral("/");
    QTest::addRow("not executable") << QStringLiteral("/dev/null");
}

void TestSessionChildProcess::programThatCannotRun()
{
    QFETCH(QString, program);
    Run run;
    run.start({}, program);
    // Reported from the event loop, as the start itself.
    QCOMPARE(run.child.state(), QProcess::Starting);
    QVERIFY(run.events.isEmpty());
    // Error 0 is QProcess::FailedToStart. It must be the only event, without "started" before it.
    QTRY_COMPARE_WITH_TIMEOUT(run.events, QStringList{QStringLiteral("error 0")}, waitMs);
    QCOMPARE(run.child.state(), QProcess::NotRunning);
    QCOMPARE(run.child.processId(), qint64(0));
    QVERIFY(!run.child.errorString().isEmpty());
    // A process forked for the failed start has to be collected too, although no "finished" is
    // reported for it.
    QVERIFY(!hasUncollectedChild());
    // Nothing follows, and the object can start again.
    QTest::qWait(50);
    // The wait ran the event loop for 50 ms, time enough for a stray "finished" to be noted.
    QCOMPARE(run.events.size(), 1);
    run.start({QStringLiteral("-c"), QStringLiteral("exit 0")});
    QVERIFY(run.waitForEnd());
    // The events of both starts are in one list; mid(1) drops the error of the first.
    QCOMPARE(run.events.mid(1), (QStringList{QStringLiteral("started"), QStringLiteral("finished 0 normal")}));
}

void TestSessionChildProcess::exitCodeAndCrash_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("events");

    QTest::addRow("exit 0") << QStringLiteral("echo last >&2; exit 0")
                            << QStringList{QStringLiteral("started"), QStringLiteral("finished 0 normal")};
    QTest::addRow("exit 3") << QStringLiteral("echo last >&2; exit 3")
                            << QStringList{QStringLiteral("started"), QStringLiteral("finished 3 normal")};
    // The shell sends SIGTERM to itself. The crash error, 1, comes before "finished", and the code
    // reported is the signal number, 15.
    QTest::addRow("terminated") << QStringLiteral("echo last >&2; kill -TERM $$")
                                << QStringList{QStringLiteral("started"), QStringLiteral("error 1"),
                                       QStringLiteral("finished 15 crash")};
}

void TestSessionChildProcess::exitCodeAndCrash()
{
    QFETCH(QString, script);
    QFETCH(QStringList, events);
    Run run;
    QByteArray outputAtEnd;
    // Slots run in the order they were connected, so this copy is taken after Run's own handler
    // has drained the child. It shows what a later listener finds when the end is reported.
    QObject::connect(&run.child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), [&] { outputAtEnd = run.output; });
    run.start({QStringLiteral("-c"), script});
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.events, events);
    // The last output is read before the end is reported.
    QCOMPARE(outputAtEnd, QByteArray("last\n"));
    QCOMPARE(run.child.state(), QProcess::NotRunning);
    QVERIFY(!hasUncollectedChild());
}

void TestSessionChildProcess::killAndWaitReportTheEndInside()
{
    Run run;
    // exec puts sleep in the shell's place, so the kill hits the process that holds the error pipe
    // and leaves no grandchild behind. Waiting for "up" makes sure that the start is over.
    run.start({QStringLiteral("-c"), QStringLiteral("echo up >&2; exec sleep 60")});
    QTRY_VERIFY_WITH_TIMEOUT(run.output.contains("up\n"), waitMs);
    run.child.kill();
    QVERIFY(run.child.waitForFinished(-1));
    // Compared without a return to the event loop: error and end were both reported inside
    // waitForFinished. 9 is SIGKILL.
    QCOMPARE(run.events,
        (QStringList{QStringLiteral("started"), QStringLiteral("error 1"), QStringLiteral("finished 9 crash")}));
    QCOMPARE(run.child.state(), QProcess::NotRunning);
    // With nothing running the wait has nothing to wait for and returns false at once, even
    // without a time limit.
    QVERIFY(!run.child.waitForFinished(-1));
    QVERIFY(!hasUncollectedChild());
}

void TestSessionChildProcess::inputLineReachesTheChild()
{
    Run run;
    run.start({QStringLiteral("-c"), QStringLiteral("echo prompt >&2; read line; echo \"got <$line>\" >&2")});
    QTRY_VERIFY_WITH_TIMEOUT(run.output.contains("prompt\n"), waitMs);
    // 18 characters and the line end that lets the shell's read return.
    QCOMPARE(run.child.write("secret with blanks\n"), qint64(19));
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.output, QByteArray("prompt\ngot <secret with blanks>\n"));
    QCOMPARE(run.events.last(), QStringLiteral("finished 0 normal"));
}

void TestSessionChildProcess::sessionEnvironment()
{
    // The session program's environment: this program's own, bytes as they are, plus the plug-in path.
    qputenv("HB_TEST_INHERITED", "inherited \xff bytes");
    // The old value must be replaced, not joined by a second entry: the script counts the
    // variable's lines in env and has to print 1.
    qputenv(SessionProgram::pluginPathVariable().toLatin1().constData(), "old");
    Run run;
    run.child.setProcessEnvironment(SessionProgram::environment());
    // Removed again before the start, so the child can have it only from the environment that was
    // set on it.
    qunsetenv("HB_TEST_INHERITED");
    run.start({QStringLiteral("-c"),
        QStringLiteral("printf '%s|%s|%s\\n' \"$HB_TEST_INHERITED\" \"$QT_QPA_PLATFORM_PLUGIN_PATH\" "
                       "\"$(env | grep -c '^QT_QPA_PLATFORM_PLUGIN_PATH=')\" >&2")});
    QVERIFY(run.waitForEnd());
    qunsetenv(SessionProgram::pluginPathVariable().toLatin1().constData());
    QCOMPARE(run.output, QByteArray("inherited \xff bytes|") + SessionProgram::pluginPath().toLocal8Bit() + "|1\n");
}

void TestSessionChildProcess::floodIsReadInCappedPieces_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("expected");

    // 17 bytes more than 48 times the cap, so a short rest is left for the end.
    const QByteArray lineLess(3 * 1024 * 1024 + 17, 'x');
    QTest::addRow("line-less") << QStringLiteral("head -c %1 /dev/zero | tr '\\0' x >&2").arg(lineLess.size()) << lineLess;
    QByteArray lines;
    for (int i = 1; i <= 20000; ++i)
        lines += QByteArray::number(i) + '\n';
    QTest::addRow("many lines") << QStringLiteral("seq 1 20000 >&2") << lines;
    // More than three times the cap before the line end, then a short line that must not be joined
    // to a piece of the long one.
    const QByteArray longLine = QByteArray(200 * 1024, 'y') + "\nshort\n";
    QTest::addRow("one long line")
        << QStringLiteral("head -c %1 /dev/zero | tr '\\0' y >&2; printf '\\nshort\\n' >&2").arg(200 * 1024) << longLine;
}

void TestSessionChildProcess::floodIsReadInCappedPieces()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, expected);
    Run run;
    run.start({QStringLiteral("-c"), script});
    QVERIFY(run.waitForEnd());
    // A lost or doubled byte shows here as two numbers, before the contents are compared.
    QCOMPARE(run.output.size(), expected.size());
    QVERIFY(run.output == expected);
    QVERIFY(!run.lineEndInLineLessPiece);
    for (qint64 size : run.pieceSizes)
        QVERIFY2(size <= run.cap, qPrintable(QString::number(size)));
    QCOMPARE(run.child.bytesAvailable(), qint64(0));
}

void TestSessionChildProcess::endIsCollectedBesideOtherChildren()
{
    sigset_t maskBefore;
    // Only reads the mask; it is compared at the end to show that running children leaves no
    // signal blocked or unblocked in this thread.
    pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);

    Run run;
    // The script waits for a line, so this child is sure to outlive the other one.
    run.start({QStringLiteral("-c"), QStringLiteral("read line; exit 7")});
    QTRY_VERIFY_WITH_TIMEOUT(run.events.contains(QStringLiteral("started")), waitMs);
    // Taken while the child runs, because the check after its end needs the number.
    const qint64 pid = run.child.processId();
    QVERIFY(pid > 0);

    // Other children of this program go on meanwhile, with their own notifications.
    QProcess other;
    other.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 5")});
    // Waits for the other child alone. Its exit code 5 must arrive here and not be taken by the
    // collecting of the session child.
    QVERIFY(other.waitForFinished(waitMs));
    QCOMPARE(other.exitCode(), 5);

    run.child.write("\n");
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.events.last(), QStringLiteral("finished 7 normal"));
    // Collected here: no longer a child of this process, not even a zombie.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // waitid fails with ECHILD only when the number is no child of this process. A zombie would
    // still be found and give 0.
    QCOMPARE(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), -1);
    QCOMPARE(errno, ECHILD);

    sigset_t maskAfter;
    pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
    for (int signalNumber = 1; signalNumber < SIGRTMIN; ++signalNumber)
        QCOMPARE(sigismember(&maskAfter, signalNumber), sigismember(&maskBefore, signalNumber));
}

void TestSessionChildProcess::childLeadsItsGroupAndHearsOfTheClientsEnd()
{
    Run run;
    // Starts this test program again, which takes the printChildState branch in main.
    run.start({QString::fromLatin1(childStateOption)}, QCoreApplication::applicationFilePath());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.events.last(), QStringLiteral("finished 0 normal"));
    const QList<QByteArray> fields = run.output.trimmed().split(' ');
    QCOMPARE(fields.size(), 12);
    // Leader of its own group, still this program's child, SIGTERM when this program ends,
    // no signal blocked and SIGPIPE back to its default.
    QCOMPARE(fields[3], fields[1]);
    QCOMPARE(fields[5].toLongLong(), qint64(getpid()));
    QCOMPARE(fields[7].toInt(), int(SIGTERM));
    QCOMPARE(fields[9].toInt(), 0);
    // main ignores SIGPIPE, and an ignored signal stays ignored across exec, so "default" shows
    // that it was reset for the child.
    QCOMPARE(fields[11], QByteArray("default"));
}

int main(int argc, char *argv[])
{
    // Comes before the test home and the application are set up; otherwise the child would go on
    // to run the tests itself.
    if (argc > 1 && std::strcmp(argv[1], childStateOption) == 0)
        return printChildState();
    TestHome home;
    QCoreApplication app(argc, argv);
    // The client ignores SIGPIPE for its own writes; the child must not inherit that.
    std::signal(SIGPIPE, SIG_IGN);
    TestSessionChildProcess tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_sessionchildprocess.moc"
