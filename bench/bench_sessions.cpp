// Session start and stop through the session manager, side by side with the stand-in
// x2goclient started directly. Prints one line per figure: name, measured, baseline, and the
// difference or ratio against its target. Figures go to standard error; standard output
// (the session logs) is discarded.
//
//   bench_sessions [runs]

#include "app/HbClientApp.h"
#include "core/Paths.h"
#include "platform/Platform.h"
#include "sessions/HbX2GoClientManager.h"
#include "sessions/HbX2GoClientProcess.h"
#include "sessions/ProcessTree.h"
#include "sessions/SubreaperScope.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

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

DirectRun runDirect(const QString &directory, const QString &configText)
{
    const QString keyPath = directory + QStringLiteral("/session.key");
    const QString configPath = directory + QStringLiteral("/session.conf");
    platform::createOwnerOnlyFile(keyPath.toStdString());
    QFile keyFile(keyPath);
    if (keyFile.open(QIODevice::WriteOnly))
        keyFile.write(key.toUtf8());
    keyFile.close();
    QFile configFile(configPath);
    if (configFile.open(QIODevice::WriteOnly))
        configFile.write(QString(configText).replace(QStringLiteral("%SESSION_KEY%"), keyPath).toUtf8());
    configFile.close();

    DirectRun run;
    QProcess child;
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
    child.start(Paths::applicationDirPath() + QStringLiteral("/x2goclient"),
        {QStringLiteral("--hide"), QStringLiteral("--debug"), QStringLiteral("--add-to-known-hosts"),
            QStringLiteral("--ppid=%1").arg(platform::currentProcessId()), QStringLiteral("--ssh-key=") + keyPath,
            QStringLiteral("--session-conf=") + configPath, QStringLiteral("--session=Bench"),
            QStringLiteral("--fontsize=14"), QStringLiteral("--home=") + Paths::x2goHomePath()},
        QIODevice::ReadWrite);
    waitFor([&] { return up || child.state() == QProcess::NotRunning; });
    if (!up)
        std::fprintf(stderr, "direct start failed: %s\n", qPrintable(run.output + child.readAllStandardError()));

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
    std::vector<char *> args{argv[0]};
    char multiple[] = "--multiple";
    char skipUpdate[] = "--skip-update";
    args.push_back(multiple);
    args.push_back(skipUpdate);
    int appArgc = static_cast<int>(args.size());
    args.push_back(nullptr);
    HbClientApp app(appArgc, args.data());

    HbX2GoClientManager manager;
    // Each start merges the settings as in the client.
    manager.setSessionSettings(app.settings, {});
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
    std::vector<double> naiveStop, clientStop;
    int survivors = 0;
    int descendants = 0;
    for (int i = 0; i < std::max(3, runs / 2); ++i) {
        const DirectRun direct = runDirect(directDirectory, config(tree));
        const ClientRun client = runClient(manager, QStringLiteral("stop-%1").arg(i), config(tree));
        naiveStop.push_back(direct.stop);
        clientStop.push_back(client.stop);
        survivors += client.survivors;
        descendants = client.descendants;
    }

    std::fprintf(stderr, "session start and stop, median of %d runs\n", runs);
    report("startClient -> clientProcessStarted", median(clientProcessStarted), "direct start -> started",
        median(directStarted), overhead(median(clientProcessStarted), median(directStarted), 10));
    report("startClient -> clientStarted", median(clientStarted), "direct start -> session up", median(directUp),
        overhead(median(clientStarted), median(directUp), 10));
    const double stop = median(clientStop);
    report(qPrintable(QStringLiteral("stopClient, tree of %1 descendants").arg(descendants)), stop,
        "kill of the child alone", median(naiveStop),
        QStringLiteral("x%1 (target < 100 ms, no survivor: %2 survivors) %3")
            .arg(stop / std::max(0.001, median(naiveStop)), 0, 'f', 1)
            .arg(survivors)
            .arg(stop < 100 && survivors == 0 ? QStringLiteral("ok") : QStringLiteral("MISSED")));
    return 0;
}
