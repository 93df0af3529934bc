// Real X2Go sessions on a private local server (x2gosession/testing/local-x2go-server.sh):
// startClient -> clientStarted with the shipped session program, side by side with
// pyhoca-cli (Debian's command-line client over the same library) on the same server, for a
// resume of the same suspended session and for a new session, in pairs of alternating order
// (A B, B A, ...), the median of the pair ratios; against the floor measured in the same run
// (plain ssh, one listing for a resume, the server's own command as the server timed it with
// bench/server-clock), and from "connecting" to the server's resume command; and stopClient of
// a real session: time until the local process tree is gone. Needs root (it adds a user and runs an sshd) and an X display.
// Figures go to standard error.
//
//   bench_realsession [pairs]

#include "SessionBenchHost.h"
#include "core/Paths.h"
#include "platform/Platform.h"
#include "sessions/HbX2GoClientManager.h"
#include "sessions/ProcessTree.h"
#include "sessions/SubreaperScope.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

QString runProgram(const QString &program, const QStringList &arguments, int *code = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (code)
        *code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool waitFor(const std::function<bool()> &done, int timeoutMs = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

double wallMs()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch());
}

// Runs of the server's own command `name` as the server timed them (bench/server-clock):
// start and end in milliseconds since the epoch.
std::vector<std::pair<double, double>> serverCommandRuns(const QString &home, const QString &name)
{
    std::vector<std::pair<double, double>> runs;
    QFile file(home + QStringLiteral("/.server-command-times"));
    if (!file.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && QString::fromUtf8(fields.at(0)) == name)
            runs.emplace_back(fields.at(1).toDouble() / 1e6, fields.at(2).toDouble() / 1e6);
    }
    return runs;
}

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

QList<platform::ProcessId> descendantsOf(platform::ProcessId root)
{
    const auto snapshot = platform::processSnapshot();
    QList<platform::ProcessId> found{root};
    for (int i = 0; i < found.size(); ++i) {
        for (const platform::ProcessEntry &entry : snapshot) {
            if (entry.parentPid == found.at(i) && entry.state != platform::ProcessState::Ended && !found.contains(entry.pid))
                found.append(entry.pid);
        }
    }
    found.removeFirst();
    return found;
}

int alive(const QList<platform::ProcessId> &pids)
{
    int count = 0;
    for (const platform::ProcessEntry &entry : platform::processSnapshot()) {
        if (pids.contains(entry.pid) && entry.state != platform::ProcessState::Ended)
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char *argv[])
{
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
    if (geteuid() != 0) {
        std::fprintf(stderr, "real session start: skipped, needs root for the local X2Go server (target ratio <= 1.0)\n");
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "real session start: skipped, needs an X display (target ratio <= 1.0)\n");
        return 0;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("TMPDIR", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("SSH_AUTH_SOCK");
    std::fflush(stdout);
    if (!std::freopen(qPrintable(QProcess::nullDevice()), "w", stdout))
        return 1;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    const QString serverScript = QStringLiteral(TESSARO_SOURCE_DIR "/x2gosession/testing/local-x2go-server.sh");
    const QString serverDir = home.path() + QStringLiteral("/server");
    // The server times its own start and resume commands.
    qputenv("LOCAL_X2GO_SERVER_BIN", QByteArrayLiteral(TESSARO_SOURCE_DIR "/bench/server-clock"));
    int code = 0;
    const QString facts = runProgram(serverScript, {QStringLiteral("up"), serverDir}, &code);
    if (code != 0) {
        std::fprintf(stderr, "local X2Go server did not come up:\n%s\n", qPrintable(facts));
        return 1;
    }
    QMap<QString, QString> server;
    for (const QString &line : facts.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1Char('=')))
            server.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    const QString user = server.value(QStringLiteral("USER"));
    QFile keyFile(server.value(QStringLiteral("KEY")));
    keyFile.open(QIODevice::ReadOnly);
    const QString key = QString::fromUtf8(keyFile.readAll());
    const QString config = QStringLiteral("[bench]\nname=Bench\nhost=127.0.0.1\nsshport=%1\nuser=%2\nkey=%SESSION_KEY%\n"
                                          "command=xterm\nrootless=false\nwidth=800\nheight=600\nlayout=us\n"
                                          "type=pc105/us\nsound=false\nprint=false\n")
                               .arg(server.value(QStringLiteral("PORT")), user);

    // Every run starts a new session: the earlier ones are ended on the server first.
    const auto endServerSessions = [&] {
        for (const QString &line : runProgram(QStringLiteral("x2golistsessions_root"), {}).split(QLatin1Char('\n'))) {
            const QString name = line.section(QLatin1Char('|'), 1, 1);
            if (name.startsWith(user + QLatin1Char('-')))
                runProgram(QStringLiteral("runuser"), {QStringLiteral("-u"), user, QStringLiteral("--"),
                                                       QStringLiteral("x2goterminate-session"), name});
        }
    };

    // pyhoca-cli finds its key in ~/.ssh (given with --ssh-key it is not used here).
    const QString pyhocaHome = home.path() + QStringLiteral("/pyhoca");
    QDir().mkpath(pyhocaHome + QStringLiteral("/.ssh"));
    QFile::copy(keyFile.fileName(), pyhocaHome + QStringLiteral("/.ssh/id_rsa"));
    QFile::setPermissions(pyhocaHome + QStringLiteral("/.ssh/id_rsa"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    SessionBenchHost host(argv[0]);
    HbX2GoClientManager &manager = host.manager();

    std::vector<double> stops;
    int survivors = 0;
    int treeSize = 0;
    // The bench session on the server and its state ("S", "R" or "").
    QString sessionName;
    const auto serverState = [&] {
        for (const QString &line : runProgram(QStringLiteral("x2golistsessions_root"), {}).split(QLatin1Char('\n'))) {
            if (!sessionName.isEmpty() && line.section(QLatin1Char('|'), 1, 1) == sessionName)
                return line.section(QLatin1Char('|'), 4, 4);
        }
        return QString();
    };
    // Where the session program remembers the session to resume.
    const QString resumeRecords = Paths::x2goHomePath() + QStringLiteral("/.x2go/tessaro-resume");
    // Our runs in wall-clock time (start, session up, the "connecting" phase line), to find the
    // server's own command of each run among the times the server wrote.
    struct Window {
        double begun = 0;
        double up = 0;
        double connecting = 0;
    };
    std::vector<Window> windows;

    // Ours: startClient -> clientStarted, then stopClient until no local process is left
    // (the session stays suspended on the server).
    int runNumber = 0;
    const auto runOurs = [&](bool resume, bool keepSession = false) -> double {
        const QString id = QStringLiteral("run-%1").arg(runNumber++);
        bool up = false;
        bool finished = false;
        const auto a = QObject::connect(&manager, &HbX2GoClientManager::clientStarted, [&](const QString &which) {
            up = up || which == id;
        });
        const auto b = QObject::connect(&manager, &HbX2GoClientManager::clientProcessFinished, [&](const QString &which) {
            finished = finished || which == id;
        });
        Window window;
        const auto c = QObject::connect(&manager, &HbX2GoClientManager::clientOutput, [&](const QString &which, const QString &line) {
            if (which == id && window.connecting == 0 && line.contains(QStringLiteral("phase: connecting")))
                window.connecting = wallMs();
        });
        if (!resume)
            QDir(resumeRecords).removeRecursively();
        manager.createClient(id, QStringLiteral("bench"), config, key, QString());
        QElapsedTimer timer;
        window.begun = wallMs();
        timer.start();
        manager.startClient(id);
        waitFor([&] { return up || finished; });
        const double took = msSince(timer);
        window.up = wallMs();
        double result = -1;
        if (!up) {
            std::fprintf(stderr, "session program start failed:\n%s\n", qPrintable(manager.loggedOutput(id)));
        } else {
            result = took;
            const QString output = manager.loggedOutput(id);
            sessionName = QRegularExpression(QStringLiteral("session (\\S+) is up")).match(output).captured(1);
            windows.push_back(window);
            const QList<platform::ProcessId> tree = descendantsOf(platform::currentProcessId());
            treeSize = tree.size();
            QElapsedTimer stopTimer;
            stopTimer.start();
            manager.stopClient(id);
            waitFor([&] { return alive(tree) == 0; }, 5000);
            stops.push_back(msSince(stopTimer));
            survivors += alive(tree);
        }
        QObject::disconnect(a);
        QObject::disconnect(b);
        QObject::disconnect(c);
        waitFor([&] { return serverState() == QStringLiteral("S"); }, 20000);
        if (!resume && !keepSession)
            endServerSessions();
        return result;
    };

    // pyhoca-cli: start -> its "Press CTRL+C to suspend" line, then killed with its tree (the
    // session is suspended on the server).
    const auto runPyhoca = [&](bool resume) -> double {
        QProcess pyhoca;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), pyhocaHome);
        env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
        pyhoca.setProcessEnvironment(env);
        pyhoca.setProcessChannelMode(QProcess::MergedChannels);
        bool pyhocaUp = false;
        QString pyhocaOutput;
        QObject::connect(&pyhoca, &QProcess::readyRead, [&] {
            while (pyhoca.canReadLine()) {
                const QString line = QString::fromUtf8(pyhoca.readLine());
                pyhocaOutput += line;
                pyhocaUp = pyhocaUp || line.contains(QStringLiteral("Press CTRL+C to suspend"));
            }
        });
        QStringList arguments{QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), server.value(QStringLiteral("PORT")),
                              QStringLiteral("-l"), user, QStringLiteral("--add-to-known-hosts"), QStringLiteral("-c"), QStringLiteral("xterm"),
                              QStringLiteral("-g"), QStringLiteral("800x600"), QStringLiteral("-t"), QStringLiteral("desktop"),
                              QStringLiteral("--sound"), QStringLiteral("none")};
        if (resume)
            arguments << QStringLiteral("-R") << sessionName;
        QElapsedTimer timer;
        timer.start();
        pyhoca.start(QStringLiteral("pyhoca-cli"), arguments);
        waitFor([&] { return pyhocaUp || pyhoca.state() == QProcess::NotRunning; });
        const double took = pyhocaUp ? msSince(timer) : -1;
        if (!pyhocaUp)
            std::fprintf(stderr, "pyhoca-cli start failed (session %s, on the server: \"%s\"):\n%s\n",
                         qPrintable(sessionName), qPrintable(serverState()), qPrintable(pyhocaOutput));
        SubreaperScope collectOrphans;
        const ProcessTree tree = ProcessTree::hold(static_cast<platform::ProcessId>(pyhoca.processId()));
        pyhoca.kill();
        pyhoca.waitForFinished(-1);
        tree.terminate();
        if (resume)
            waitFor([&] { return serverState() == QStringLiteral("S"); }, 20000);
        else
            endServerSessions();
        return took;
    };

    // Pairs in alternating order (A B, B A, ...), the median of the pair ratios: drifts of
    // the shared machine's load cancel out.
    struct Figure {
        std::vector<double> ours, theirs, ratios;
        std::vector<Window> windows;
    };
    const auto measure = [&](bool resume) {
        Figure figure;
        // A pair lost to the baseline alone is run again (at most twice); a pair our run
        // failed stays lost, and too few pairs miss the target.
        int baselineRetries = 2;
        for (int pair = 0; pair < runs; ++pair) {
            double a = -1;
            double b = -1;
            if (pair % 2 == 0) {
                a = runOurs(resume);
                b = runPyhoca(resume);
            } else {
                b = runPyhoca(resume);
                a = runOurs(resume);
            }
            if (a > 0 && b <= 0 && baselineRetries > 0) {
                --baselineRetries;
                --pair;
                continue;
            }
            if (a > 0 && b > 0) {
                figure.windows.push_back(windows.back());
                figure.ours.push_back(a);
                figure.theirs.push_back(b);
                figure.ratios.push_back(a / b);
            }
        }
        return figure;
    };

    // The first run creates the session that the resume runs share; one warm-up pair.
    runOurs(false, true);
    runPyhoca(true);
    runOurs(true);
    stops.clear();
    survivors = 0;
    const Figure resumed = measure(true);
    const Figure started = measure(false);

    // The floor: plain OpenSSH logging in with the same key, and the same with one session listing.
    const QStringList ssh{QStringLiteral("-i"), server.value(QStringLiteral("KEY")), QStringLiteral("-p"), server.value(QStringLiteral("PORT")),
                          QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                          QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                          user + QStringLiteral("@127.0.0.1")};
    std::vector<double> sshTrue, sshListing;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        runProgram(QStringLiteral("ssh"), ssh + QStringList{QStringLiteral("true")});
        sshTrue.push_back(msSince(timer));
        timer.restart();
        runProgram(QStringLiteral("ssh"), ssh + QStringList{QStringLiteral("x2golistsessions")});
        sshListing.push_back(msSince(timer));
    }
    endServerSessions();
    const QString serverHome = runProgram(QStringLiteral("getent"), {QStringLiteral("passwd"), user}).section(QLatin1Char(':'), 5, 5);
    const auto resumeRuns = serverCommandRuns(serverHome, QStringLiteral("x2goresume-session"));
    const auto startRuns = serverCommandRuns(serverHome, QStringLiteral("x2gostartagent"));
    runProgram(serverScript, {QStringLiteral("down"), serverDir});

    const auto verdict = [&](const char *what, const Figure &figure, double target) {
        const double ratio = median(figure.ratios);
        std::fprintf(stderr, "%s: startClient -> clientStarted %8.1f ms   pyhoca-cli -> session up %8.1f ms   "
                             "ratio %.2f, median of %zu ABBA pairs (target <= %.2f) %s\n",
                     what, median(figure.ours), median(figure.theirs), ratio, figure.ratios.size(), target,
                     figure.ratios.size() >= 6 && ratio <= target ? "ok" : "MISSED");
    };
    verdict("resume of a suspended session", resumed, 0.70);
    verdict("new session", started, 0.85);
    const double listing = std::max(0.0, median(sshListing) - median(sshTrue));
    // Against the floor of each run: one login, one listing for a resume, and the server's own
    // command of that run as the server timed it.
    const auto toFloor = [&](const char *what, const Figure &figure, const std::vector<std::pair<double, double>> &runs,
                             double fixed) {
        std::vector<double> ratios, server, sent;
        for (size_t i = 0; i < figure.windows.size(); ++i) {
            const Window &w = figure.windows.at(i);
            for (const auto &run : runs) {
                if (run.first >= w.begun && run.first <= w.up) {
                    ratios.push_back(figure.ours.at(i) / (fixed + run.second - run.first));
                    server.push_back(run.second - run.first);
                    if (w.connecting > 0)
                        sent.push_back(run.first - w.connecting);
                }
            }
        }
        const double ratio = median(ratios);
        std::fprintf(stderr, "note: floor of a %s %.0f ms = ssh true %.0f ms%s + the server's own command %.0f ms"
                             " (timed on the server)\n",
                     what, fixed + median(server), median(sshTrue),
                     fixed > median(sshTrue) ? qPrintable(QStringLiteral(" + one listing %1 ms").arg(listing, 0, 'f', 0)) : "",
                     median(server));
        std::fprintf(stderr, "%s, to its floor: startClient -> clientStarted / floor  %.2f, median of %zu (target <= 1.15) %s\n",
                     what, ratio, ratios.size(), !ratios.empty() && ratios.size() == figure.ours.size() && ratio <= 1.15 ? "ok" : "MISSED");
        return median(sent);
    };
    const double resumeSent = toFloor("resume", resumed, resumeRuns, median(sshTrue) + listing);
    toFloor("new session", started, startRuns, median(sshTrue));
    std::fprintf(stderr, "resume: \"connecting\" -> the server's resume command started %8.1f ms   ssh true + one listing + 150 ms"
                         " %8.1f ms (target <= ssh true + listing + 150 ms) %s\n",
                 resumeSent, median(sshListing) + 150, resumeSent > 0 && resumeSent <= median(sshListing) + 150 ? "ok" : "MISSED");
    std::fprintf(stderr, "stopClient of a real session, %d local processes  %9.1f ms   survivors %d (target < 100 ms) %s\n",
                 treeSize, median(stops), survivors,
                 !stops.empty() && median(stops) < 100 && survivors == 0 ? "ok" : "MISSED");
    return 0;
}
