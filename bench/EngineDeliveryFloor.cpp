// The web engine's own costs of the session benchmark's page, with the stub session manager
// (same signals, nothing behind them) in a page whose script connects the same handler as the
// benchmark's page, and no session, no reading and no logging:
//   - handing one clientOutput signal to the page's handler: the same lines emitted from C++;
//   - handing the page the string of one loggedOutput call of a given size after such a flood
//     of lines, as the page asks for it at the end of a flood.
// What remains of the client's costs beyond these is the client's own.
//
//   engine_delivery_floor [lines] [rounds] [output characters]
// prints "per-line-us <median over the rounds>" (thread CPU time per emitted line) and, given a
// number of output characters, "logged-output-ms <median over the rounds>" (wall time of the call
// beyond the same call answering an empty string) and "logged-output-faults <median>" (page
// faults of the thread during the call).

#include "StubClientManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QVariant>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// Minor page faults of the calling thread so far; 0 where the system does not tell.
long threadPageFaults()
{
    QFile stat(QStringLiteral("/proc/thread-self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(7).toLong();
}

template <typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The benchmark page's handler, as it stands there, and its loggedOutput call, which keeps the
// string as the page does.
const char pageScript[] = R"(
var handlers = { "flood-0": { lines: 0 } };
x2goClientManager.clientOutput.connect(function (id, line) { var h = handlers[id]; if (h) { h.lines++; h.last = line; } });
var output = "";
function takeOutput(id) { output = String(x2goClientManager.loggedOutput(id)); return output.length; }
)";

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int outputChars = argc > 3 ? std::max(0, atoi(argv[3])) : 0;

    QWebPage page;
    StubClientManager manager;
    page.mainFrame()->setHtml(QStringLiteral("<html><body></body></html>"));
    page.mainFrame()->addToJavaScriptWindowObject(QStringLiteral("x2goClientManager"), &manager);
    page.mainFrame()->evaluateJavaScript(QString::fromLatin1(pageScript));

    // The lines as the page receives them from a session of the stand-in, and the newest part
    // of them as the client keeps it for loggedOutput.
    const QString clientId = QStringLiteral("flood-0");
    std::vector<QString> messages;
    messages.reserve(static_cast<size_t>(lines));
    QString output;
    for (int i = 0; i < lines; ++i) {
        messages.push_back(QStringLiteral("utput line %1 of a busy sessio").arg(i, 6, 10, QLatin1Char('0')));
        output += messages.back() + QLatin1Char('\n');
    }
    manager.setLoggedOutput(clientId, output.right(outputChars));
    output.clear();
    const auto flood = [&] {
        for (const QString &message : messages)
            emit manager.clientOutput(clientId, message);
    };

    std::vector<double> perLine;
    for (int round = 0; round < rounds; ++round) {
        const double begin = threadCpuMicroseconds();
        flood();
        perLine.push_back((threadCpuMicroseconds() - begin) / lines);
    }
    const int seen = page.mainFrame()->evaluateJavaScript(QStringLiteral("handlers['flood-0'].lines")).toInt();
    if (seen != lines * rounds) {
        std::fprintf(stderr, "the page saw %d lines of %d\n", seen, lines * rounds);
        return 1;
    }
    std::printf("per-line-us %.3f\n", median(perLine));
    if (outputChars == 0)
        return 0;

    // Rounds of their own: the engine's clean-up below would slow the next flood down.
    std::vector<double> outputMs;
    std::vector<long> outputFaults;
    for (int round = 0; round < rounds; ++round) {
        flood();
        // In the client the memory the engine copies the string into must be faulted in again:
        // the engine hands its free memory back to the system once the page idles (about a
        // second), and every start of a session forks the client, after which each page it
        // writes first faults. Called right after the flood, the engine here would reuse the
        // memory of the last round instead. Its own clean-up (a garbage collection, free memory
        // handed back) gives the client's state without a fork or a wait.
        QWebSettings::clearMemoryCaches();
        const long faultsBefore = threadPageFaults();
        QElapsedTimer clock;
        clock.start();
        const int taken = page.mainFrame()->evaluateJavaScript(QStringLiteral("takeOutput('flood-0')")).toInt();
        const qint64 fullNs = clock.nsecsElapsed();
        outputFaults.push_back(threadPageFaults() - faultsBefore);
        clock.start();
        page.mainFrame()->evaluateJavaScript(QStringLiteral("takeOutput('none')"));
        const qint64 emptyNs = clock.nsecsElapsed();
        if (taken != outputChars) {
            std::fprintf(stderr, "the page took %d characters of %d\n", taken, outputChars);
            return 1;
        }
        outputMs.push_back(double(std::max<qint64>(0, fullNs - emptyNs)) / 1e6);
    }
    std::printf("logged-output-ms %.3f\n", median(outputMs));
    std::printf("logged-output-faults %ld\n", median(outputFaults));
    return 0;
}
