// Session start and stop through the session manager, side by side with the stand-in
// x2goclient started directly. Prints one line per figure: name, measured, baseline, and the
// difference or ratio against its target. Figures go to standard error; standard output
// (the session logs) is discarded.
//
// Stop: a 50-process tree against the system's own end of the same tree (one SIGKILL to its
// process group, until every process has exited), in alternating order; then once among the
// machine's usual processes and once with 500 more unrelated processes running, in
// alternating order: the stop must not grow with them.
// Start: the time startClient() holds the page (the caller's thread) in a process of the
// real client's size, a note against its bound (one frame, 16 ms) with posix_spawn of the
// same program beside it (the floor of any start). A second note takes the process part
// alone (the session's child object starting the same program), with no session running and
// with sessionsRunning of them: it must not grow with the number of sessions.
//
//   bench_sessions [runs]

#include "SessionBenchHost.h"
#include "core/Paths.h"
#include "platform/Platform.h"
#include "sessions/HbX2GoClientManager.h"
#include "sessions/HbX2GoClientProcess.h"
#include "sessions/ProcessTree.h"
#include "sessions/SessionChildProcess.h"
#include "sessions/SessionProgram.h"
#include "sessions/SubreaperScope.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const QString password = QStringLiteral("bench password");
const QString key = QStringLiteral("-----BEGIN KEY-----\nnot a real key\n-----END KEY-----\n");

QString config(const QString &extra = QString())
{
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
    return QStringLiteral("[bench]\nname=Bench\ncommand=RDP\nlayout=us\ntype=pc105/us\nwidth=800\nheight=600\n"
                          "key=%SESSION_KEY%\nstandinPasswordSha256=%1\nstandinTreeLifetimeMs=120000\n%2")
        .arg(hash, extra);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the event loop until `done` holds; false after 20 s.
bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

QList<platform::ProcessId> reportedDescendants(const QString &output)
{
    static const QRegularExpression line(QStringLiteral("^descendant (\\d+) "), QRegularExpression::MultilineOption);
    QList<platform::ProcessId> pids;
    auto it = line.globalMatch(output);
    while (it.hasNext())
        pids << it.next().captured(1).toUInt();
    return pids;
}

int running(const QList<platform::ProcessId> &pids)
{
    int count = 0;
    for (const platform::ProcessEntry &entry : platform::processSnapshot()) {
        if (pids.contains(entry.pid) && entry.state != platform::ProcessState::Ended)
            ++count;
    }
    return count;
}

// The stand-in started directly, as the client would start it, with its files written beforehand.
struct DirectRun {
    double started = 0;
    double sessionUp = 0;
    double stop = 0;
    QString output;
};

// Starts the stand-in directly with its files written beforehand, answers its password and
// waits for its session line; false when it did not come.
bool startDirect(QProcess &child, const QString &directory, const QString &configText, DirectRun &run)
{
    const QStringList arguments = SessionBenchHost::writeDirectSession(directory, key, configText);
    child.setReadChannel(QProcess::StandardError);
    child.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    bool up = false;
    QObject::connect(&child, &QProcess::started, [&] { run.started = msSince(timer); });
    QObject::connect(&child, &QProcess::readyRead, [&] {
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine());
            run.output += line;
            if (line.contains(QStringLiteral("x2go-INFO-11>")))
                child.write((password + QLatin1Char('\n')).toLocal8Bit());
            if (line.contains(QStringLiteral("x2go-INFO-3>")) && !up) {
                up = true;
                run.sessionUp = msSince(timer);
            }
        }
    });
    timer.start();
    child.start(Paths::applicationDirPath() + QStringLiteral("/x2goclient"), arguments, QIODevice::ReadWrite);
    waitFor([&] { return up || child.state() == QProcess::NotRunning; });
    QObject::disconnect(&child, nullptr, nullptr, nullptr);
    if (!up)
        std::fprintf(stderr, "direct start failed: %s\n", qPrintable(run.output + child.readAllStandardError()));
    return up;
}

DirectRun runDirect(const QString &directory, const QString &configText)
{
    DirectRun run;
    QProcess child;
    startDirect(child, directory, configText, run);

    // The naive stop: the child alone. Its orphans are ended afterwards, untimed.
    SubreaperScope collectOrphans;
    const ProcessTree tree = ProcessTree::hold(static_cast<platform::ProcessId>(child.processId()));
    QElapsedTimer stopTimer;
    stopTimer.start();
    child.kill();
    child.waitForFinished(-1);
    run.stop = msSince(stopTimer);
    tree.terminate();
    return run;
}

// Every process below `root`, found through the children lists.
std::vector<pid_t> processesBelow(pid_t root)
{
    std::vector<pid_t> found;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        for (platform::ProcessId child : platform::childProcesses(static_cast<platform::ProcessId>(parent))) {
            found.push_back(static_cast<pid_t>(child));
            pending.push_back(static_cast<pid_t>(child));
        }
    }
    return found;
}

// The floor of any stop of the same tree: the system's own end of it. The stand-in started
// directly in a process group of its own, as the session manager starts it; then one SIGKILL
// to the whole group and the time until every process of the tree has exited, watched through
// process descriptors (no polling). Negative where the system has no process descriptors.
double floorStop(const QString &directory, const QString &configText)
{
    DirectRun run;
    SessionChildProcess child;
    if (!startDirect(child, directory, configText, run))
        return -1;
    SubreaperScope collectOrphans;
    const pid_t root = static_cast<pid_t>(child.processId());
    std::vector<pid_t> tree = processesBelow(root);
    tree.push_back(root);
    std::vector<pollfd> watched;
    for (pid_t pid : tree) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0)
            watched.push_back({fd, POLLIN, 0});
    }
    double ms = -1;
    if (watched.size() == tree.size()) {
        QElapsedTimer stopTimer;
        stopTimer.start();
        ::kill(-root, SIGKILL);
        // A process descriptor becomes readable when its process has exited.
        size_t open = watched.size();
        while (open > 0 && stopTimer.elapsed() < 5000) {
            if (poll(watched.data(), watched.size(), 1000) <= 0)
                continue;
            for (pollfd &entry : watched) {
                if (entry.fd >= 0 && entry.revents != 0) {
                    ::close(entry.fd);
                    entry.fd = -1;
                    --open;
                }
            }
        }
        ms = open == 0 ? msSince(stopTimer) : -1;
    }
    for (const pollfd &entry : watched) {
        if (entry.fd >= 0)
            ::close(entry.fd);
    }
    // Untimed: the rest of the tree ended and collected.
    ::kill(-root, SIGKILL);
    for (pid_t pid : tree) {
        if (pid > 1)
            ::kill(pid, SIGKILL);
    }
    child.waitForFinished(-1);
    for (pid_t pid : tree) {
        if (pid != root)
            waitpid(pid, nullptr, 0);
    }
    return ms;
}

struct ClientRun {
    double processStarted = 0;
    double started = 0;
    double stop = 0;
    int survivors = 0;
    int descendants = 0;
};

ClientRun runClient(HbX2GoClientManager &manager, const QString &id, const QString &configText)
{
    ClientRun run;
    manager.createClient(id, QStringLiteral("Bench"), configText, key, password);
    QElapsedTimer timer;
    bool up = false;
    bool finished = false;
    const auto a = QObject::connect(&manager, &HbX2GoClientManager::clientProcessStarted, [&](const QString &which) {
        if (which == id)
            run.processStarted = msSince(timer);
    });
    const auto b = QObject::connect(&manager, &HbX2GoClientManager::clientStarted, [&](const QString &which) {
        if (which == id && !up) {
            up = true;
            run.started = msSince(timer);
        }
    });
    const auto c = QObject::connect(&manager, &HbX2GoClientManager::clientProcessFinished, [&](const QString &which) {
        if (which == id)
            finished = true;
    });
    timer.start();
    manager.startClient(id);
    waitFor([&] { return up || finished; });
    if (!up)
        std::fprintf(stderr, "client start failed: %s\n", qPrintable(manager.loggedOutput(id)));

    const QList<platform::ProcessId> tree = reportedDescendants(manager.loggedOutput(id));
    run.descendants = tree.size();
    QElapsedTimer stopTimer;
    stopTimer.start();
    manager.stopClient(id);
    run.stop = msSince(stopTimer);
    run.survivors = running(tree);
    QObject::disconnect(a);
    QObject::disconnect(b);
    QObject::disconnect(c);
    return run;
}

void report(const char *name, double measured, const char *baselineName, double baseline, const QString &verdict)
{
    std::fprintf(stderr, "%-40s %9.2f ms   %-34s %9.2f ms   %s\n", name, measured, baselineName, baseline,
        qPrintable(verdict));
}

QString overhead(double measured, double baseline, double targetMs)
{
    const double added = measured - baseline;
    return QStringLiteral("%1%2 ms (target < +%3 ms) %4")
        .arg(added >= 0 ? QStringLiteral("+") : QString())
        .arg(added, 0, 'f', 2)
        .arg(targetMs, 0, 'f', 0)
        .arg(added < targetMs ? QStringLiteral("ok") : QStringLiteral("MISSED"));
}


// Unrelated processes that only wait, as a busy desktop has them.
struct Crowd {
    std::vector<pid_t> pids;

    explicit Crowd(int count)
    {
        char sleep[] = "sleep";
        char seconds[] = "600";
        char *arguments[] = {sleep, seconds, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (posix_spawnp(&pid, "sleep", nullptr, nullptr, arguments, environ) == 0)
                pids.push_back(pid);
        }
    }

    ~Crowd()
    {
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : pids)
            waitpid(pid, nullptr, 0);
    }
};

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Brings this process to the resident size of the real client with a page loaded (heap in
// small blocks, as a browser engine has it), so that starting a child costs what it costs there.
std::vector<char *> ballast(double targetMiB)
{
    std::vector<char *> blocks;
    const size_t blockSize = 64 * 1024;
    while (residentMiB() < targetMiB) {
        for (int i = 0; i < 64; ++i) {
            char *block = static_cast<char *>(std::malloc(blockSize));
            std::memset(block, 1, blockSize);
            blocks.push_back(block);
        }
    }
    return blocks;
}

// The floor of any start: posix_spawn returns once the program runs in the new process.
double spawnFloor(const QString &program)
{
    const QByteArray path = program.toLocal8Bit();
    QByteArray target = "--test-ssh-connection=127.0.0.1:1";
    char *arguments[] = {const_cast<char *>(path.constData()), target.data(), nullptr};
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int result = posix_spawn(&pid, path.constData(), nullptr, nullptr, arguments, environ);
    const double ms = msSince(timer);
    if (result == 0)
        waitpid(pid, nullptr, 0);
    return ms;
}

// The process part of a start alone: the session's child object starting the same program
// as the floor, with the session's environment; it is collected afterwards, untimed.
double childStart(const QString &program)
{
    SessionChildProcess child;
    child.setReadChannel(QProcess::StandardError);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setProcessEnvironment(SessionProgram::environment());
    QElapsedTimer timer;
    timer.start();
    child.start(program, {QStringLiteral("--test-ssh-connection=127.0.0.1:1")}, QIODevice::ReadWrite);
    const double ms = msSince(timer);
    child.waitForFinished(-1);
    return ms;
}

// Sessions that stay up until they are stopped; their ids.
QStringList startSessions(HbX2GoClientManager &manager, int count)
{
    QStringList ids;
    int up = 0;
    const auto connection = QObject::connect(&manager, &HbX2GoClientManager::clientStarted, [&] { ++up; });
    for (int i = 0; i < count; ++i) {
        ids << QStringLiteral("running-%1").arg(i);
        manager.createClient(ids.last(), QStringLiteral("Bench"), config(), key, password);
        manager.startClient(ids.last());
    }
    waitFor([&] { return up >= count; });
    QObject::disconnect(connection);
    return ids;
}

// How long startClient() holds its caller; the session is stopped afterwards, untimed.
double startHold(HbX2GoClientManager &manager, const QString &id)
{
    manager.createClient(id, QStringLiteral("Bench"), config(), key, password);
    bool up = false;
    bool finished = false;
    const auto a = QObject::connect(&manager, &HbX2GoClientManager::clientStarted, [&](const QString &which) {
        up = up || which == id;
    });
    const auto b = QObject::connect(&manager, &HbX2GoClientManager::clientProcessFinished, [&](const QString &which) {
        finished = finished || which == id;
    });
    QElapsedTimer timer;
    timer.start();
    manager.startClient(id);
    const double ms = msSince(timer);
    waitFor([&] { return up || finished; });
    manager.stopClient(id);
    QObject::disconnect(a);
    QObject::disconnect(b);
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("TMPDIR", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::fflush(stdout);
    if (!std::freopen(qPrintable(QProcess::nullDevice()), "w", stdout))
        return 1;

    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    SessionBenchHost host(argv[0]);
    HbX2GoClientManager &manager = host.manager();
    const QString directDirectory = Paths::x2goSessionPath() + QStringLiteral("/direct");
    QDir().mkpath(directDirectory);

    // Warm-up: the first runs pay for loading the program and its libraries.
    runDirect(directDirectory, config());
    runClient(manager, QStringLiteral("warm-up"), config());

    std::vector<double> directStarted, directUp, clientProcessStarted, clientStarted;
    for (int i = 0; i < runs; ++i) {
        const DirectRun direct = runDirect(directDirectory, config());
        const ClientRun client = runClient(manager, QStringLiteral("start-%1").arg(i), config());
        directStarted.push_back(direct.started);
        directUp.push_back(direct.sessionUp);
        clientProcessStarted.push_back(client.processStarted);
        clientStarted.push_back(client.started);
    }

    const QString tree = QStringLiteral("standinTreeDepth=2\nstandinTreeBreadth=\"5,9\"\n");
    std::vector<double> naiveStop, clientStop, floorStops;
    int survivors = 0;
    int descendants = 0;
    for (int i = 0; i < std::max(3, runs / 2); ++i) {
        // The floor before or after the client's stop, in alternating order.
        const double floorFirst = i % 2 == 0 ? floorStop(directDirectory, config(tree)) : -1;
        const DirectRun direct = runDirect(directDirectory, config(tree));
        const ClientRun client = runClient(manager, QStringLiteral("stop-%1").arg(i), config(tree));
        const double floor = i % 2 == 0 ? floorFirst : floorStop(directDirectory, config(tree));
        naiveStop.push_back(direct.stop);
        clientStop.push_back(client.stop);
        if (floor >= 0)
            floorStops.push_back(floor);
        survivors += client.survivors;
        descendants = client.descendants;
    }

    // The same stop with many unrelated processes running, in alternating order.
    std::vector<double> quietStop, crowdedStop;
    const int crowdSize = 500;
    for (int i = 0; i < std::max(3, runs / 2); ++i) {
        const ClientRun quiet = runClient(manager, QStringLiteral("quiet-%1").arg(i), config(tree));
        double crowded = 0;
        {
            Crowd crowd(crowdSize);
            const ClientRun run = runClient(manager, QStringLiteral("crowded-%1").arg(i), config(tree));
            crowded = run.stop;
            survivors += run.survivors;
        }
        quietStop.push_back(quiet.stop);
        crowdedStop.push_back(crowded);
        survivors += quiet.survivors;
    }

    // Start hold against the spawn floor, in a process of the real client's size; pairs in
    // alternating order (ABBA), the median of the pair ratios.
    const double sizeMiB = 140;
    constexpr double frameMs = 16;
    constexpr int sessionsRunning = 20;
    const std::vector<char *> weight = ballast(sizeMiB);
    const QString program = Paths::applicationDirPath() + QStringLiteral("/x2goclient");
    std::vector<double> holds, floors, childStarts, childFloors, busyChildStarts;
    for (int i = 0; i < runs; ++i) {
        double hold = 0;
        double floor = 0;
        if (i % 2 == 0) {
            hold = startHold(manager, QStringLiteral("hold-%1").arg(i));
            floor = spawnFloor(program);
        } else {
            floor = spawnFloor(program);
            hold = startHold(manager, QStringLiteral("hold-%1").arg(i));
        }
        holds.push_back(hold);
        floors.push_back(floor);
        childStarts.push_back(childStart(program));
        childFloors.push_back(spawnFloor(program));
    }
    const QStringList running = startSessions(manager, sessionsRunning);
    for (int i = 0; i < runs; ++i)
        busyChildStarts.push_back(childStart(program));
    for (const QString &id : running)
        manager.stopClient(id);

    std::fprintf(stderr, "session start and stop, median of %d runs\n", runs);
    report("startClient -> clientProcessStarted", median(clientProcessStarted), "direct start -> started",
        median(directStarted), overhead(median(clientProcessStarted), median(directStarted), 10));
    report("startClient -> clientStarted", median(clientStarted), "direct start -> session up", median(directUp),
        overhead(median(clientStarted), median(directUp), 10));
    // The tree's end is bound by the system: every process of it must be scheduled and torn
    // down. The floor is the system's own end of the same tree (one SIGKILL to its group,
    // until every process has exited), measured beside it; without process descriptors the
    // absolute target stands.
    const double stop = median(clientStop);
    std::fprintf(stderr, "note: kill of the tree's top process alone %.2f ms\n", median(naiveStop));
    constexpr double stopRatioTarget = 1.25;
    if (!floorStops.empty()) {
        const double floor = median(floorStops);
        report(qPrintable(QStringLiteral("stopClient, tree of %1 descendants").arg(descendants)), stop,
            "SIGKILL to its group, until all exited", floor,
            QStringLiteral("x%1 (target <= %2, no survivor: %3 survivors) %4")
                .arg(stop / std::max(0.001, floor), 0, 'f', 2)
                .arg(stopRatioTarget, 0, 'f', 2)
                .arg(survivors)
                .arg(stop <= stopRatioTarget * floor && survivors == 0 ? QStringLiteral("ok")
                                                                       : QStringLiteral("MISSED")));
    } else {
        report(qPrintable(QStringLiteral("stopClient, tree of %1 descendants").arg(descendants)), stop,
            "kill of the child alone", median(naiveStop),
            QStringLiteral("x%1 (target < 20 ms, no survivor: %2 survivors) %3")
                .arg(stop / std::max(0.001, median(naiveStop)), 0, 'f', 1)
                .arg(survivors)
                .arg(stop < 20 && survivors == 0 ? QStringLiteral("ok") : QStringLiteral("MISSED")));
    }
    const double crowdedRatio = median(crowdedStop) / std::max(0.001, median(quietStop));
    report(qPrintable(QStringLiteral("stopClient, same tree, +%1 processes").arg(crowdSize)), median(crowdedStop),
        "stopClient, same tree, without them", median(quietStop),
        QStringLiteral("x%1 (target <= 1.5) %2")
            .arg(crowdedRatio, 0, 'f', 2)
            .arg(crowdedRatio <= 1.5 ? QStringLiteral("ok") : QStringLiteral("MISSED")));
    // A note, not a figure: the hold is what a user could feel only beyond one frame.
    const double hold = median(holds);
    std::fprintf(stderr,
        "note: startClient holds the page %.2f ms at %.0f MiB resident (bound: one frame, 16 ms: %s); "
        "posix_spawn of x2goclient %.2f ms\n",
        hold, residentMiB(), hold < frameMs ? "within" : "BEYOND", median(floors));
    // What the hold spends on the process alone, and whether running sessions make it grow.
    const double alone = median(childStarts);
    const double busy = median(busyChildStarts);
    std::fprintf(stderr,
        "note: session child start %.2f ms with no session running, %.2f ms with %d running (x%.2f); "
        "posix_spawn of x2goclient %.2f ms\n",
        alone, busy, sessionsRunning, busy / std::max(0.001, alone), median(childFloors));
    for (char *block : weight)
        std::free(block);
    return 0;
}
