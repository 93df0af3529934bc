// Downloads one large file from a loopback server through the client's downloader and,
// from the same server, with curl; prints throughput and memory ratios, once with a
// Content-Length and once chunked (no length, the case a disk cache would take). Then
// times a small page request while a download runs against the same request without one.
//
//   bench_download [--size-mib N] [--runs N]
//
// The server is this program started again with --serve, so its memory and CPU are
// not counted against the downloading process. It keeps connections open between
// requests, as a portal's server does.

#include "browser/HbFileDownloader.h"
#include "browser/HbNetworkManager.h"
#include "browser/PageCache.h"
#include "core/ClientContext.h"
#include "core/TextResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a connection closed by
// the peer into an error return; without it SIGPIPE would end the whole server, not just this
// connection. False means that the connection is no longer usable.
bool sendAll(int connection, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(connection, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Serves until killed; prints its port first. "/big.bin": `size` bytes with a Content-Length;
// "/chunked.bin": the same chunked; "/link.bin": the same with a length, at about 100 MiB/s
// (a fast network link rather than loopback); anything else: a small page. Connections stay open.
int serve(qint64 size)
{
    // Binding to port 0 lets the kernel pick a free port, and getsockname() then reads back which
    // one it was.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(listener, 16) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 1;
    std::printf("%d\n", ntohs(address.sin_port));
    // The parent reads the port through a pipe, where stdout is not flushed at each newline, so
    // without this it would wait in vain.
    std::fflush(stdout);

    // The detached connection threads share this buffer and the page by reference and only read
    // them. Both last as long as the process, since the accept loop below never returns.
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = char('a' + i % 26);
    const std::string page = "<html><body>" + std::string(20000, 'p') + "</body></html>";

    for (;;) {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            continue;
        std::thread([connection, size, &chunk, &page] {
            // Holds received bytes not yet consumed. One recv() may bring half a request head or
            // more than one, so whatever follows the blank line stays here for the next round on
            // the same connection.
            std::string pending;
            char request[4096];
            for (bool ok = true; ok;) {
                size_t end;
                while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                    const ssize_t got = ::recv(connection, request, sizeof(request), 0);
                    if (got <= 0) {
                        ::close(connection);
                        return;
                    }
                    pending.append(request, size_t(got));
                }
                const std::string head = pending.substr(0, end);
                pending.erase(0, end + 4);
                // Takes the text between the first two spaces. For "GET /page HTTP/1.1" these are
                // at 3 and 9, so substr(4, 5) gives "/page".
                const std::string target
                    = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
                if (target == "/big.bin" || target == "/chunked.bin" || target == "/link.bin") {
                    const bool paced = target == "/link.bin";
                    const bool chunked = target == "/chunked.bin";
                    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                                 "Content-Disposition: attachment; filename=\"big.bin\"\r\n"
                        + (chunked ? std::string("Transfer-Encoding: chunked\r\n")
                                   : "Content-Length: " + std::to_string(size) + "\r\n")
                        + "\r\n";
                    ok = sendAll(connection, response.data(), response.size());
                    for (qint64 sent = 0; ok && sent < size;) {
                        // At most one buffer per round; the last part is whatever remains of size.
                        // In chunked mode each part becomes one HTTP chunk: its length in hex
                        // (100000 for a full 1 MiB), the data, then a line break.
                        const size_t part = size_t(std::min<qint64>(qint64(chunk.size()), size - sent));
                        if (chunked) {
                            char line[32];
                            const int n = std::snprintf(line, sizeof(line), "%zx\r\n", part);
                            ok = sendAll(connection, line, size_t(n)) && sendAll(connection, chunk.data(), part)
                                && sendAll(connection, "\r\n", 2);
                        } else {
                            ok = sendAll(connection, chunk.data(), part);
                        }
                        sent += qint64(part);
                        // 1 MiB and then a 10 ms pause gives at most 100 MiB/s; the time spent
                        // sending lowers it a little.
                        if (paced)
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    // The zero-length chunk marks the end of the body. As the connection stays
                    // open, the client could not otherwise tell that the download is complete.
                    if (ok && chunked)
                        ok = sendAll(connection, "0\r\n\r\n", 5);
                } else {
                    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                        + std::to_string(page.size()) + "\r\n\r\n" + page;
                    ok = sendAll(connection, response.data(), response.size());
                }
            }
            ::close(connection);
        }).detach();
    }
}

// Reads one number from this process's status file. With "VmRSS:" a line such as "VmRSS: 51200 kB"
// loses its label, is trimmed and split, and yields 51200. The field must include the colon; -1
// means that the file or the field was not found.
qint64 statusKib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Writing 5 to clear_refs makes Linux set the peak resident size (VmHWM) back to the current one.
// Without it, a later run would still report the highest peak of the runs before it.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Outcome of one download through the client. The growth is the peak resident size during the run
// minus the resident size just before it; ok requires a saved file of exactly the expected size.
struct ClientRun {
    double seconds = 0;
    double peakGrowthMib = 0;
    bool ok = false;
};

// Counts hidden and system files too, at any depth, so that no cache entry is overlooked. A
// directory that does not exist counts as 0.
int filesBelow(const QString &directory)
{
    int count = 0;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// What the client's network manager reads from the program around it: the brand's lists.
class BenchContext : public ClientContext
{
public:
    // The lists are read once from the compiled-in resources, and startupConfig() hands out
    // copies. The other getters return null because this program has no settings store, shared
    // manager or session manager to offer.
    BenchContext()
    {
        config.whitelist = readLines(QStringLiteral(":/Configuration/whitelist.txt"));
        config.resourceHosts = readLines(QStringLiteral(":/Configuration/resourcehosts.txt"));
    }
    StartupConfig startupConfig() const override { return config; }
    QSettings *settingsStore() const override { return nullptr; }
    QNetworkAccessManager *sharedNetworkManager() const override { return nullptr; }
    HbX2GoClientManager *sessionManager() const override { return nullptr; }

private:
    StartupConfig config;
};

// A request the client's network manager refused (a host its lists do not name) makes the
// figures meaningless: the benchmark ends at once instead of waiting for data that never comes.
void failIfRefused(const QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::ContentAccessDenied) {
        std::fprintf(stderr, "request refused by the client: %s (%s)\n", qPrintable(reply->url().toString()),
            qPrintable(reply->errorString()));
        std::exit(1);
    }
}

// Starts a download as the page does: the reply is handed over once its headers are in.
HbFileDownloader *startDownload(HbNetworkManager &manager, const QUrl &url)
{
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    // A reply that is already finished has sent its signals, so waiting for them would never end.
    // The loop also quits on finished(), since a failed request may end without ever delivering
    // headers.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    failIfRefused(reply);
    return new HbFileDownloader(reply);
}

// Time of one small page request, in milliseconds; -1 when it failed.
double pageRequestMs(HbNetworkManager &manager, const QUrl &url)
{
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    failIfRefused(reply);
    // Taken before the body is read out, so the figure covers the request up to its finished()
    // signal only.
    const double ms = timer.nsecsElapsed() / 1e6;
    // The served page is 20026 bytes: 20000 letters plus 26 of markup. An empty or cut-off body
    // therefore fails the size test even when the reply reports no error.
    const bool ok = reply->error() == QNetworkReply::NoError && reply->readAll().size() > 20000;
    delete reply;
    return ok ? ms : -1;
}

// Runs one download from request to saved file. The memory baseline is taken after the peak is
// reset and before the request is made, so that buffers filled while waiting for the headers count
// as growth.
ClientRun runClient(HbNetworkManager &manager, const QUrl &url, qint64 size)
{
    ClientRun run;
    resetPeakMemory();
    const qint64 baseKib = statusKib("VmRSS:");

    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    HbFileDownloader *downloader = startDownload(manager, url);
    QString saved;
    bool ended = false;
    // Connected before startDownload() so that a download ending inside that call is noticed. In
    // that case ended is already true and the loop below is not entered, where it would wait for a
    // signal already sent.
    QObject::connect(downloader, &HbFileDownloader::finished, &loop, [&](const QString &file) {
        saved = file;
        ended = true;
        loop.quit();
    });
    QObject::connect(downloader, &HbFileDownloader::error, &loop, [&] {
        ended = true;
        loop.quit();
    });
    downloader->startDownload();
    if (!ended)
        loop.exec();
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.peakGrowthMib = (statusKib("VmHWM:") - baseKib) / 1024.0;
    // On an error saved stays empty, so the run counts as failed whatever its time was.
    run.ok = !saved.isEmpty() && QFileInfo(saved).size() == size;
    delete downloader;
    // Removed after its size was checked, so that the files of repeated runs do not pile up on the
    // disk.
    QFile::remove(saved);
    return run;
}

// The time includes starting the curl process. There is no time limit on the wait; a failed start,
// a non-zero exit code or a target of the wrong size gives -1.
double runCurl(const QUrl &url, const QString &target, qint64 size)
{
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), { QStringLiteral("-s"), QStringLiteral("-o"), target, url.toString() });
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0 || QFileInfo(target).size() != size)
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(target);
    return seconds;
}

// Takes its argument by value, so sorting leaves the caller's order alone. For an even count it
// returns the upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    // Checked before anything else, so the server process creates neither a temporary home nor a
    // Qt application.
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        return serve(std::atoll(argv[2]));

    // Downloads land in <temporary home>/Downloads, next to curl's copy.
    QTemporaryDir home(QDir::currentPath() + QStringLiteral("/bench-home-XXXXXX"));
    // Must come before the download folder is looked up, since QStandardPaths derives it from
    // HOME; otherwise the files would land in the real user's folder.
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    qint64 sizeMib = 1024;
    int runs = 3;
    const QStringList args = app.arguments();
    // Arguments are read in pairs of name and value. An unknown name is skipped together with its
    // value, and a last name without a value is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--size-mib"))
            sizeMib = args.at(i + 1).toLongLong();
        else if (args.at(i) == QLatin1String("--runs"))
            runs = args.at(i + 1).toInt();
    }
    // MiB to bytes: 1024 becomes 1073741824. The server is given this same number, and both size
    // checks compare against it.
    const qint64 size = sizeMib << 20;
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));

    QProcess server;
    server.start(app.applicationFilePath(), { QStringLiteral("--serve"), QString::number(size) });
    // Blocks until the server has printed its port, for at most ten seconds.
    if (!server.waitForReadyRead(10000))
        return 1;
    // A host the demo brand lists: the client's manager refuses any other.
    const QString base = QStringLiteral("http://localhost:%1").arg(QString::fromLatin1(server.readLine().trimmed()));
    // serve() does not return by itself, so the process has to be killed; waiting afterwards lets
    // QProcess collect it before it is destroyed.
    const auto stopServer = [&server] {
        server.kill();
        server.waitForFinished();
    };

    // As in the client: the brand's lists, the pages' manager with the pages' disk cache.
    const BenchContext context;
    HbNetworkManager manager;
    auto *cache = new PageCache;
    const QString cacheDirectory = home.path() + QStringLiteral("/cache");
    cache->setCacheDirectory(cacheDirectory);
    manager.setCache(cache);

    for (const bool chunked : { false, true }) {
        const QUrl url(base + (chunked ? QStringLiteral("/chunked.bin") : QStringLiteral("/big.bin")));
        const char *kind = chunked ? "chunked" : "with length";
        std::vector<double> clientSeconds, curlSeconds, growth;
        for (int run = 0; run < runs; ++run) {
            // curl and the client are timed back to back in every run, so a slow spell of the
            // machine tends to touch both.
            const double curl = runCurl(url, home.path() + QStringLiteral("/curl.bin"), size);
            const ClientRun client = runClient(manager, url, size);
            if (curl < 0 || !client.ok) {
                std::fprintf(stderr, "%s run %d failed (curl %s, client %s)\n", kind, run, curl < 0 ? "failed" : "ok",
                    client.ok ? "ok" : "failed");
                stopServer();
                return 1;
            }
            curlSeconds.push_back(curl);
            clientSeconds.push_back(client.seconds);
            growth.push_back(client.peakGrowthMib);
            std::printf("%s run %d: client %.0f MiB/s, curl %.0f MiB/s, client peak memory growth %.1f MiB\n", kind,
                run, sizeMib / client.seconds, sizeMib / curl, client.peakGrowthMib);
        }
        // The median keeps one unusually slow or fast run from deciding the ratio. With 1024 MiB,
        // a client median of 2 s gives 512 MiB/s; against 640 MiB/s for curl the ratio is 0.80,
        // which just meets the target.
        const double clientRate = sizeMib / median(clientSeconds);
        const double curlRate = sizeMib / median(curlSeconds);
        // Memory is judged by the worst run, not the median: a peak of 48 MiB gives 0.75 of the
        // budget.
        const double peak = *std::max_element(growth.begin(), growth.end());
        // The directory is not emptied between the two kinds, so a file left by the first would be
        // counted again for the second.
        const int cached = filesBelow(cacheDirectory);
        std::printf(
            "download %lld MiB %s throughput: client %.0f MiB/s, curl %.0f MiB/s, ratio %.2f (target >= 0.80) %s\n",
            sizeMib, kind, clientRate, curlRate, clientRate / curlRate, clientRate / curlRate >= 0.8 ? "ok" : "MISSED");
        std::printf(
            "download %lld MiB %s peak memory growth: %.1f MiB, ratio to 64 MiB budget %.2f (target < 1.00) %s\n",
            sizeMib, kind, peak, peak / 64.0, peak < 64.0 ? "ok" : "MISSED");
        std::printf("download %lld MiB %s files in the disk cache: %d (target 0) %s\n", sizeMib, kind, cached,
            cached == 0 ? "ok" : "MISSED");
    }

    // A page request on the same server: alone, then while a download runs, once over a
    // paced link and once at full loopback speed.
    const QUrl pageUrl(base + QStringLiteral("/page"));
    std::vector<double> alone;
    for (int i = 0; i < 15; ++i)
        alone.push_back(pageRequestMs(manager, pageUrl));
    // Runs several downloads of one path and times page requests while each is under way.
    // Everything happens on this one thread: the event loop inside pageRequestMs() also drives the
    // download, so ended can change during a request.
    const auto duringDownloads = [&](const QString &path) {
        std::vector<double> during;
        for (int run = 0; run < runs; ++run) {
            HbFileDownloader *downloader = startDownload(manager, QUrl(base + path));
            bool ended = false;
            QObject::connect(downloader, &HbFileDownloader::finished, [&ended] { ended = true; });
            QObject::connect(downloader, &HbFileDownloader::error, [&ended] { ended = true; });
            downloader->startDownload();
            // At most five requests per download. One still running when the download ends is left
            // out, as part of it ran without any competing traffic.
            for (int i = 0; i < 5 && !ended; ++i) {
                const double ms = pageRequestMs(manager, pageUrl);
                if (!ended)
                    during.push_back(ms);
            }
            // Lets the rest of the download finish, sleeping between events. The downloader must
            // not be deleted earlier, and its target path has to be read before it is.
            while (!ended)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            QFile::remove(downloader->targetPath());
            delete downloader;
        }
        return during;
    };
    const std::vector<double> duringLink = duringDownloads(QStringLiteral("/link.bin"));
    const std::vector<double> duringLoopback = duringDownloads(QStringLiteral("/big.bin"));
    // The exact comparison works because pageRequestMs() returns the literal -1 on failure. An
    // empty list fails too: every download ended before a single request could be counted, so
    // there is nothing to compare.
    const auto failedAny = [](const std::vector<double> &values) {
        return values.empty() || std::find(values.begin(), values.end(), -1.0) != values.end();
    };
    const bool failed = failedAny(alone) || failedAny(duringLink) || failedAny(duringLoopback);
    const double aloneMs = median(alone);
    const double linkMs = median(duringLink);
    const double loopbackMs = median(duringLoopback);
    // A failed request prints MISSED even if the ratio looks good. For example, 3 ms against 2 ms
    // alone is 1.50 and passes only when all three lists are valid.
    std::printf(
        "page request during a download over a 100 MiB/s link: %.2f ms, without one %.2f ms (%zu requests during %d "
        "downloads), ratio %.2f (target <= 2.00) %s\n",
        linkMs, aloneMs, duringLink.size(), runs, linkMs / aloneMs,
        !failed && linkMs / aloneMs <= 2.0 ? "ok" : "MISSED");
    std::printf(
        "note: page request during a download at full loopback speed: %.2f ms, without one %.2f ms (%zu requests), "
        "ratio %.2f (for information: the client's one thread is busy writing the download)\n",
        loopbackMs, aloneMs, duringLoopback.size(), loopbackMs / aloneMs);
    stopServer();
    // Only failed measurements change the exit code here; a missed target shows up in the printed
    // text alone.
    return failed ? 1 : 0;
}
