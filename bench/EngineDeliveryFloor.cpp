// The web engine's own cost of handing one clientOutput signal to a page's handler: the stub
// session manager (same signals, nothing behind them) in a page whose script connects the
// same handler as the session benchmark's page, and the same lines emitted from C++ with
// no session, no reading and no logging. What remains of the client's per-line cost beyond
// this is the client's own.
//
//   engine_delivery_floor [lines] [rounds]
// prints "per-line-us <median over the rounds>" (thread CPU time per emitted line).

#include "StubClientManager.h"

#include <QApplication>
#include <QVariant>
#include <QWebFrame>
#include <QWebPage>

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

// The benchmark page's handler, as it stands there.
const char pageScript[] = R"(
var handlers = { "flood-0": { lines: 0 } };
x2goClientManager.clientOutput.connect(function (id, line) { var h = handlers[id]; if (h) { h.lines++; h.last = line; } });
)";

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    QWebPage page;
    StubClientManager manager;
    page.mainFrame()->setHtml(QStringLiteral("<html><body></body></html>"));
    page.mainFrame()->addToJavaScriptWindowObject(QStringLiteral("x2goClientManager"), &manager);
    page.mainFrame()->evaluateJavaScript(QString::fromLatin1(pageScript));

    // The lines as the page receives them from a session of the stand-in.
    const QString clientId = QStringLiteral("flood-0");
    std::vector<QString> messages;
    messages.reserve(static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i)
        messages.push_back(QStringLiteral("utput line %1 of a busy sessio").arg(i, 6, 10, QLatin1Char('0')));

    std::vector<double> perLine;
    for (int round = 0; round < rounds; ++round) {
        const double begin = threadCpuMicroseconds();
        for (const QString &message : messages)
            emit manager.clientOutput(clientId, message);
        perLine.push_back((threadCpuMicroseconds() - begin) / lines);
    }
    const int seen = page.mainFrame()->evaluateJavaScript(QStringLiteral("handlers['flood-0'].lines")).toInt();
    if (seen != lines * rounds) {
        std::fprintf(stderr, "the page saw %d lines of %d\n", seen, lines * rounds);
        return 1;
    }
    std::sort(perLine.begin(), perLine.end());
    std::printf("per-line-us %.3f\n", perLine[perLine.size() / 2]);
    return 0;
}
