// Cost of a session's error output on the program's own thread, side by side with a plain
// QProcess reader of the same child and the same lines, from the first line to the child's end
// (writing the session files before the start is not output). Prints, per figure: ours, baseline,
// ratio or figure, and its target:
//   - CPU time per line (GUI thread), median of the per-pair ratios, pairs in ABBA order;
//   - the longest time the event loop was held while the output came;
//   - loggedOutput at the end of the flood.
//
//   bench_output [lines] [pairs]

#include "SessionBenchHost.h"
#include "core/Paths.h"
#include "platform/Platform.h"
#include "sessions/HbX2GoClientManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace {

const QString key = QStringLiteral("-----BEGIN KEY-----\nnot a real key\n-----END KEY-----\n");

QString config(int lines)
{
    QString extra;
    extra.reserve(lines * 48);
    for (int i = 0; i < lines; ++i)
        extra += QStringLiteral("[line %1 of the session program's debug output]\\n").arg(i, 7, 10, QLatin1Char('0'));
    extra.chop(2);
    return QStringLiteral("[bench]\nname=Bench\ncommand=RDP\nlayout=us\ntype=pc105/us\nwidth=800\nheight=600\n"
                          "key=%SESSION_KEY%\nstandinExitCode=0\nstandinExtraLines=\"%1\"\n")
        .arg(extra);
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 120000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The longest gap between two turns of the event loop while it lives.
struct TurnWatch {
    QTimer timer;
    QElapsedTimer clock;
    double longest = 0;

    TurnWatch()
    {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longest = std::max(longest, clock.nsecsElapsed() / 1e6);
            clock.restart();
        });
        clock.start();
        timer.start();
    }
};

struct Run {
    double cpuMs = 0;
    double longestTurnMs = 0;
    int lines = 0;
    double loggedOutputMs = 0;
};

// The plain reader: the stand-in started with files written beforehand, every line read
// and decoded, nothing else.
Run runPlain(const QString &directory, const QString &configText)
{
    const QStringList arguments = SessionBenchHost::writeDirectSession(directory, key, configText);

    Run run;
    QProcess child;
    child.setReadChannel(QProcess::StandardError);
    child.setStandardOutputFile(QProcess::nullDevice());
    TurnWatch watch;
    QObject::connect(&child, &QProcess::readyRead, [&] {
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine());
            if (!line.isEmpty() && run.lines++ == 0) {
                watch.longest = 0;
                run.cpuMs = threadCpuMs();
            }
        }
    });
    child.start(Paths::applicationDirPath() + QStringLiteral("/x2goclient"), arguments, QIODevice::ReadWrite);
    waitFor([&] { return child.state() == QProcess::NotRunning; });
    run.cpuMs = threadCpuMs() - run.cpuMs;
    run.longestTurnMs = watch.longest;
    return run;
}

Run runClient(HbX2GoClientManager &manager, const QString &id, const QString &configText)
{
    Run run;
    manager.createClient(id, QStringLiteral("Bench"), configText, key, QString());
    bool finished = false;
    TurnWatch *watching = nullptr;
    const auto a
        = QObject::connect(&manager, &HbX2GoClientManager::clientOutput, [&](const QString &which, const QString &) {
              if (which != id)
                  return;
              // Held turns count from the first line on; starting (writing the session files) is
              // not output.
              if (run.lines++ == 0 && watching) {
                  watching->longest = 0;
                  run.cpuMs = threadCpuMs();
              }
          });
    const auto b = QObject::connect(&manager, &HbX2GoClientManager::clientStarted, [&](const QString &which) {
        if (which != id)
            return;
        std::vector<double> calls;
        for (int i = 0; i < 21; ++i) {
            QElapsedTimer timer;
            timer.start();
            const QString output = manager.loggedOutput(id);
            // Touch the text as a caller would: the copy the page gets.
            volatile int size = QString(output.constData(), output.size()).size();
            (void)size;
            calls.push_back(timer.nsecsElapsed() / 1e6);
        }
        run.loggedOutputMs = median(calls);
    });
    const auto c = QObject::connect(&manager, &HbX2GoClientManager::clientProcessFinished, [&](const QString &which) {
        if (which == id)
            finished = true;
    });
    TurnWatch watch;
    watching = &watch;
    manager.startClient(id);
    waitFor([&] { return finished; });
    run.cpuMs = threadCpuMs() - run.cpuMs;
    run.longestTurnMs = watch.longest;
    QObject::disconnect(a);
    QObject::disconnect(b);
    QObject::disconnect(c);
    return run;
}

void report(const char *name, double ours, double baseline, double figure, const char *target, bool ok)
{
    std::fprintf(
        stderr, "%s: %.3f, %.3f, %.2f (target %s) %s\n", name, ours, baseline, figure, target, ok ? "ok" : "MISSED");
}

} // namespace

int main(int argc, char *argv[])
{
    const int lines = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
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
    const QString text = config(lines);

    runPlain(directDirectory, config(1000));
    runClient(manager, QStringLiteral("warm-up"), config(1000));

    std::vector<double> ratios, oursPerLine, plainPerLine, longestOurs, longestPlain, logged;
    int run = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        // ABBA: neither side always runs first.
        Run plain, ours;
        if (pair % 2 == 0) {
            plain = runPlain(directDirectory, text);
            ours = runClient(manager, QStringLiteral("flood-%1").arg(run++), text);
        } else {
            ours = runClient(manager, QStringLiteral("flood-%1").arg(run++), text);
            plain = runPlain(directDirectory, text);
        }
        if (ours.lines < lines || plain.lines < lines) {
            std::fprintf(stderr, "flood incomplete: %d and %d of %d lines\n", ours.lines, plain.lines, lines);
            return 1;
        }
        const double o = ours.cpuMs * 1000 / ours.lines;
        const double p = plain.cpuMs * 1000 / plain.lines;
        oursPerLine.push_back(o);
        plainPerLine.push_back(p);
        ratios.push_back(o / p);
        longestOurs.push_back(ours.longestTurnMs);
        longestPlain.push_back(plain.longestTurnMs);
        logged.push_back(ours.loggedOutputMs);
    }

    std::fprintf(stderr, "session output, %d lines, %d pairs (GUI-thread CPU, microseconds per line):\n", lines, pairs);
    const double ratio = median(ratios);
    report("output cost per line (us)", median(oursPerLine), median(plainPerLine), ratio, "<= 3.0 x plain reader",
        ratio <= 3.0);
    const double longest = *std::max_element(longestOurs.begin(), longestOurs.end());
    report("longest event-loop turn during output (ms)", longest,
        *std::max_element(longestPlain.begin(), longestPlain.end()), longest, "<= 50 ms", longest <= 50);
    const double loggedMs = *std::max_element(logged.begin(), logged.end());
    report("loggedOutput after the flood (ms)", loggedMs, 0, loggedMs, "<= 1 ms", loggedMs <= 1);
    return 0;
}
