// Downloads one large file from a loopback server through the client's downloader and,
// from the same server, with curl; prints throughput and memory ratios.
//
//   bench_download [--size-mib N] [--runs N]
//
// The server is this program started again with --serve, so its memory and CPU are
// not counted against the downloading process.

#include "browser/HbFileDownloader.h"
#include "browser/HbNetworkManager.h"

#include <QCoreApplication>
#include <QDir>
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
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Serves `size` bytes to every GET until killed; prints its port first.
int serve(qint64 size)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(listener, 16) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 1;
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = char('a' + i % 26);

    for (;;) {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            continue;
        std::thread([connection, size, &chunk] {
            char request[4096];
            ssize_t got = 0;
            std::string head;
            while (head.find("\r\n\r\n") == std::string::npos && (got = ::recv(connection, request, sizeof(request), 0)) > 0)
                head.append(request, size_t(got));
            const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                         "Content-Disposition: attachment; filename=\"big.bin\"\r\nContent-Length: "
                + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
            bool ok = ::send(connection, response.data(), response.size(), MSG_NOSIGNAL) == ssize_t(response.size());
            for (qint64 sent = 0; ok && sent < size;) {
                const size_t part = size_t(std::min<qint64>(qint64(chunk.size()), size - sent));
                const ssize_t n = ::send(connection, chunk.data(), part, MSG_NOSIGNAL);
                ok = n > 0;
                sent += n;
            }
            ::close(connection);
        }).detach();
    }
}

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

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct ClientRun {
    double seconds = 0;
    double peakGrowthMib = 0;
    bool ok = false;
};

ClientRun runClient(HbNetworkManager &manager, const QUrl &url, qint64 size)
{
    ClientRun run;
    resetPeakMemory();
    const qint64 baseKib = statusKib("VmRSS:");

    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    QEventLoop loop;
    // As the page does: the reply is handed over once its headers are in.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();

    auto *downloader = new HbFileDownloader(reply);
    QString saved;
    QObject::connect(downloader, &HbFileDownloader::finished, &loop, [&](const QString &file) {
        saved = file;
        loop.quit();
    });
    QObject::connect(downloader, &HbFileDownloader::error, &loop, &QEventLoop::quit);
    downloader->startDownload();
    if (saved.isEmpty())
        loop.exec();
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.peakGrowthMib = (statusKib("VmHWM:") - baseKib) / 1024.0;
    run.ok = !saved.isEmpty() && QFileInfo(saved).size() == size;
    delete downloader;
    QFile::remove(saved);
    return run;
}

double runCurl(const QUrl &url, const QString &target, qint64 size)
{
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), target, url.toString()});
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0 || QFileInfo(target).size() != size)
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(target);
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        return serve(std::atoll(argv[2]));

    // Downloads land in <temporary home>/Downloads, next to curl's copy.
    QTemporaryDir home(QDir::currentPath() + QStringLiteral("/bench-home-XXXXXX"));
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    qint64 sizeMib = 1024;
    int runs = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--size-mib"))
            sizeMib = args.at(i + 1).toLongLong();
        else if (args.at(i) == QLatin1String("--runs"))
            runs = args.at(i + 1).toInt();
    }
    const qint64 size = sizeMib << 20;
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));

    QProcess server;
    server.start(app.applicationFilePath(), {QStringLiteral("--serve"), QString::number(size)});
    if (!server.waitForReadyRead(10000))
        return 1;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/big.bin").arg(QString::fromLatin1(server.readLine().trimmed())));

    HbNetworkManager manager;
    std::vector<double> clientSeconds, curlSeconds, growth;
    for (int run = 0; run < runs; ++run) {
        const double curl = runCurl(url, home.path() + QStringLiteral("/curl.bin"), size);
        const ClientRun client = runClient(manager, url, size);
        if (curl < 0 || !client.ok) {
            std::fprintf(stderr, "run %d failed (curl %s, client %s)\n", run, curl < 0 ? "failed" : "ok",
                         client.ok ? "ok" : "failed");
            server.kill();
            server.waitForFinished();
            return 1;
        }
        curlSeconds.push_back(curl);
        clientSeconds.push_back(client.seconds);
        growth.push_back(client.peakGrowthMib);
        std::printf("run %d: client %.0f MiB/s, curl %.0f MiB/s, client peak memory growth %.1f MiB\n", run,
                    sizeMib / client.seconds, sizeMib / curl, client.peakGrowthMib);
    }
    server.kill();
    server.waitForFinished();

    const double clientRate = sizeMib / median(clientSeconds);
    const double curlRate = sizeMib / median(curlSeconds);
    const double peak = *std::max_element(growth.begin(), growth.end());
    std::printf("download %lld MiB throughput: client %.0f MiB/s, curl %.0f MiB/s, ratio %.2f (target >= 0.80) %s\n",
                sizeMib, clientRate, curlRate, clientRate / curlRate, clientRate / curlRate >= 0.8 ? "ok" : "MISSED");
    std::printf("download %lld MiB peak memory growth: %.1f MiB, ratio to 64 MiB budget %.2f (target < 1.00) %s\n",
                sizeMib, peak, peak / 64.0, peak < 64.0 ? "ok" : "MISSED");
    return 0;
}
