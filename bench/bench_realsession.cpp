// Real X2Go sessions on a private local server (x2gosession/testing/local-x2go-server.sh):
// startClient -> clientStarted with the shipped session program, side by side with
// pyhoca-cli (Debian's command-line client over the same library) starting the same session
// on the same server; and stopClient of a real session: time until the local process tree is
// gone. Needs root (it adds a user and runs an sshd) and an X display. Figures go to
// standard error.
//
//   bench_realsession [runs]

#include "SessionBenchHost.h"
#include "core/Paths.h"
#include "platform/Platform.h"
#include "sessions/HbX2GoClientManager.h"
#include "sessions/ProcessTree.h"
#include "sessions/SubreaperScope.h"

#include <QApplication>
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
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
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

    std::vector<double> ours, theirs, stops;
    int survivors = 0;
    int treeSize = 0;
    // The state of the bench session on the server ("S", "R" or "").
    QString sessionName;
    const auto serverState = [&] {
        for (const QString &line : runProgram(QStringLiteral("x2golistsessions_root"), {}).split(QLatin1Char('\n'))) {
            if (!sessionName.isEmpty() && line.section(QLatin1Char('|'), 1, 1) == sessionName)
                return line.section(QLatin1Char('|'), 4, 4);
        }
        return QString();
    };
    // Both programs resume the same suspended session, so both do the same work on the server.
    for (int i = -1; i < runs; ++i) {
        const QString id = QStringLiteral("run-%1").arg(i);
        bool up = false;
        bool finished = false;
        double started = 0;
        const auto a = QObject::connect(&manager, &HbX2GoClientManager::clientStarted, [&](const QString &which) {
            up = up || which == id;
        });
        const auto b = QObject::connect(&manager, &HbX2GoClientManager::clientProcessFinished, [&](const QString &which) {
            finished = finished || which == id;
        });
        manager.createClient(id, QStringLiteral("bench"), config, key, QString());
        QElapsedTimer timer;
        timer.start();
        manager.startClient(id);
        waitFor([&] { return up || finished; });
        started = msSince(timer);
        if (!up) {
            std::fprintf(stderr, "session program start failed:\n%s\n", qPrintable(manager.loggedOutput(id)));
        } else {
            if (i >= 0)
                ours.push_back(started);
            const QRegularExpressionMatch name = QRegularExpression(QStringLiteral("session (\\S+) is up")).match(manager.loggedOutput(id));
            sessionName = name.captured(1);
            const QList<platform::ProcessId> tree = descendantsOf(platform::currentProcessId());
            treeSize = tree.size();
            QElapsedTimer stopTimer;
            stopTimer.start();
            manager.stopClient(id);
            waitFor([&] { return alive(tree) == 0; }, 5000);
            if (i >= 0) {
                stops.push_back(msSince(stopTimer));
                survivors += alive(tree);
            }
        }
        QObject::disconnect(a);
        QObject::disconnect(b);

        if (i < 0 || sessionName.isEmpty())
            continue; // the first run only creates the session
        waitFor([&] { return serverState() == QStringLiteral("S"); }, 20000);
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
                // Its line once the session runs.
                pyhocaUp = pyhocaUp || line.contains(QStringLiteral("Press CTRL+C to suspend"));
            }
        });
        QElapsedTimer pyhocaTimer;
        pyhocaTimer.start();
        pyhoca.start(QStringLiteral("pyhoca-cli"),
                     {QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), server.value(QStringLiteral("PORT")),
                      QStringLiteral("-l"), user, QStringLiteral("--add-to-known-hosts"), QStringLiteral("-c"), QStringLiteral("xterm"),
                      QStringLiteral("-g"), QStringLiteral("800x600"), QStringLiteral("-t"), QStringLiteral("desktop"),
                      QStringLiteral("--sound"), QStringLiteral("none"), QStringLiteral("-R"), sessionName});
        waitFor([&] { return pyhocaUp || pyhoca.state() == QProcess::NotRunning; });
        if (pyhocaUp)
            theirs.push_back(msSince(pyhocaTimer));
        else
            std::fprintf(stderr, "pyhoca-cli start failed:\n%s\n", qPrintable(pyhocaOutput));
        SubreaperScope collectOrphans;
        const ProcessTree tree = ProcessTree::hold(static_cast<platform::ProcessId>(pyhoca.processId()));
        pyhoca.kill();
        pyhoca.waitForFinished(-1);
        tree.terminate();
        waitFor([&] { return serverState() == QStringLiteral("S"); }, 20000);
    }
    endServerSessions();
    runProgram(serverScript, {QStringLiteral("down"), serverDir});

    std::fprintf(stderr, "real X2Go session on a local server, resume of the same suspended session, median of %d runs\n", runs);
    const double ratio = median(ours) / std::max(0.001, median(theirs));
    std::fprintf(stderr, "startClient -> clientStarted (real session) %9.1f ms   pyhoca-cli start -> session up %9.1f ms   "
                         "ratio %.2f (target <= 1.0) %s\n",
                 median(ours), median(theirs), ratio,
                 ours.size() == size_t(runs) && theirs.size() == size_t(runs) && ratio <= 1.0 ? "ok" : "MISSED");
    std::fprintf(stderr, "stopClient of a real session, %d local processes  %9.1f ms   survivors %d (target < 100 ms) %s\n",
                 treeSize, median(stops), survivors,
                 !stops.empty() && median(stops) < 100 && survivors == 0 ? "ok" : "MISSED");
    return 0;
}
