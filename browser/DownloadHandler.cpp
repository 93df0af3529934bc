#include "browser/DownloadHandler.h"

#include "browser/HbFileDownloader.h"
#include "browser/HbNoticeBar.h"
#include "browser/SystemOpener.h"
#include "core/TextResources.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QUrl>
#include <QWidget>

namespace {

QString serverOf(const QUrl &url)
{
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') + QString::number(url.port(-1));
}

// Endings of files the system would run, install or let run code, from the compiled-in list.
const QSet<QString> &programSuffixes()
{
    static const QSet<QString> suffixes = [] {
        QSet<QString> result;
        for (const QString &line : readLines(QStringLiteral(":/Configuration/program_extensions.txt"))) {
            const QString entry = line.trimmed();
            if (entry.startsWith(QLatin1Char('.')))
                result.insert(entry.mid(1).toLower());
        }
        return result;
    }();
    return suffixes;
}

// Executable formats and scripts recognised by their first bytes, whatever the name says.
bool hasProgramSignature(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    static const QByteArray signatures[] = {
        QByteArrayLiteral("MZ"),               // Windows executable
        QByteArrayLiteral("\x7f" "ELF"),       // Linux executable
        QByteArrayLiteral("#!"),               // script
        QByteArrayLiteral("\xfe\xed\xfa\xce"), // Mach-O
        QByteArrayLiteral("\xfe\xed\xfa\xcf"),
        QByteArrayLiteral("\xce\xfa\xed\xfe"),
        QByteArrayLiteral("\xcf\xfa\xed\xfe"),
    };
    for (const QByteArray &signature : signatures) {
        if (head.startsWith(signature))
            return true;
    }
    return false;
}

} // namespace

DownloadHandler::DownloadHandler(QObject *parent)
    : QObject(parent)
{
}

DownloadHandler::~DownloadHandler()
{
    // Downloads still running or waiting end with the program; each deletes its reply.
    const QList<HbFileDownloader *> downloaders = running.keys();
    running.clear();
    qDeleteAll(downloaders);
    const QSet<QNetworkReply *> sentAgain = requested;
    requested.clear();
    qDeleteAll(sentAgain);
    for (const QQueue<Waiting> &queue : qAsConst(waiting)) {
        for (const Waiting &entry : queue)
            delete entry.heldReply;
    }
}

int DownloadHandler::runningDownloads() const
{
    return running.size() + requested.size();
}

int DownloadHandler::waitingDownloads() const
{
    int count = 0;
    for (const QQueue<Waiting> &queue : waiting)
        count += queue.size();
    return count;
}

void DownloadHandler::handleUnsupportedContent(QNetworkReply *reply, QWidget *window, bool openWhenSaved)
{
    qDebug() << "unsupported content, downloading" << reply->url();
    const QString server = serverOf(reply->url());
    if (perServer.value(server) < maxDownloadsPerServer) {
        start(reply, server, window, openWhenSaved);
        return;
    }

    QQueue<Waiting> &queue = waiting[server];
    if (queue.size() >= maxWaitingPerServer) {
        qWarning() << "too many downloads from" << server << "waiting, dropping" << reply->url().toString();
        HbNoticeBar::of(window)->addProblem(tr("Too many downloads from %1 are waiting: %2 was not saved.")
                                                .arg(reply->url().host(), reply->url().toDisplayString()));
        reply->abort();
        reply->deleteLater();
        return;
    }
    Waiting entry;
    entry.window = window;
    entry.open = openWhenSaved;
    if (reply->operation() == QNetworkAccessManager::GetOperation) {
        // Asked for again once a place is free: its connection goes back to the pages now,
        // and nothing arrives meanwhile that nobody reads.
        entry.request = reply->request();
        entry.request.setOriginatingObject(nullptr); // the frame may be gone by then
        entry.request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        entry.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        entry.manager = reply->manager();
        reply->abort();
        reply->deleteLater();
    } else {
        // The answer to a form cannot be asked for again without sending the form twice: the
        // reply waits unread, and the network side stops reading at the reply's buffer limit.
        entry.heldReply = reply;
    }
    qDebug() << "downloads from" << server << "at their limit, waiting:" << reply->url().toString();
    queue.enqueue(entry);
    showWaiting(server, window);
}

void DownloadHandler::showWaiting(const QString &server, QWidget *window)
{
    const int count = waiting.value(server).size();
    const auto shown = waitingShownOn.find(server);
    // The line moves to the window of the newest waiting download and goes with the last one.
    // A window that is gone took its bar and the line with it.
    if (shown != waitingShownOn.end() && (count == 0 || shown->window != window)) {
        if (shown->window || shown->ownWindow)
            HbNoticeBar::of(shown->window)->setStatus(server, QString());
        waitingShownOn.erase(shown);
    }
    if (count == 0)
        return;
    waitingShownOn.insert(server, {window, window == nullptr});
    const QString host = QUrl(server).host();
    HbNoticeBar::of(window)->setStatus(
        server, count == 1 ? tr("1 download from %1 waits until one of those running has ended.").arg(host)
                           : tr("%1 downloads from %2 wait until one of those running has ended.").arg(count).arg(host));
}

void DownloadHandler::start(QNetworkReply *reply, const QString &server, QWidget *window, bool open)
{
    auto *downloader = new HbFileDownloader(reply);
    ++perServer[server];
    running.insert(downloader, {server, window, open});

    connect(downloader, &HbFileDownloader::finished, this,
            [this, downloader](const QString &file) { downloadFinished(downloader, file); });
    connect(downloader, &HbFileDownloader::error, this, [this, downloader] { downloadFailed(downloader); });
    downloader->startDownload();
}

void DownloadHandler::requestAgain(const Waiting &entry, const QString &server)
{
    QNetworkReply *reply = entry.manager->get(entry.request);
    qDebug() << "starting waiting download" << reply->url().toString();
    requested.insert(reply);
    ++perServer[server];
    // The file's name comes with the answer's headers: the download starts once they are in.
    const auto begin = [this, reply, server, window = entry.window, open = entry.open] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!reply->isFinished() && status >= 300 && status < 400)
            return; // followed to its target
        disconnect(reply, nullptr, this, nullptr);
        requested.remove(reply);
        --perServer[server];
        start(reply, server, window, open);
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, begin);
    connect(reply, &QNetworkReply::finished, this, begin);
}

void DownloadHandler::startWaiting(const QString &server)
{
    // Starting one may end it at once and come back here: nothing is held across a start.
    while (perServer.value(server) < maxDownloadsPerServer) {
        const auto found = waiting.find(server);
        if (found == waiting.end())
            break;
        const Waiting entry = found->dequeue();
        if (found->isEmpty())
            waiting.erase(found);
        if (entry.heldReply) {
            qDebug() << "starting waiting download" << entry.heldReply->url().toString();
            start(entry.heldReply, server, entry.window, entry.open);
        } else if (entry.manager) {
            requestAgain(entry, server);
        }
    }
    const auto shown = waitingShownOn.constFind(server);
    if (shown != waitingShownOn.constEnd())
        showWaiting(server, shown->window);
}

void DownloadHandler::downloadFinished(HbFileDownloader *downloader, const QString &file, QWidget *window)
{
    const auto found = running.constFind(downloader);
    const bool open = found != running.constEnd() && found->open;
    QWidget *noticeWindow = found != running.constEnd() ? found->window.data() : window;

    QString note;
    const bool program = isProgram(file);
    if (program) {
        qDebug() << "downloaded file is a program, not opening it" << file;
        note = tr("It is a program and is not opened from here.");
    } else if (!open) {
        qDebug() << "download did not follow a user action, not opening it" << file;
    } else {
        qDebug() << "opening downloaded file" << file;
        if (!SystemOpener::open(QUrl::fromLocalFile(file), noticeWindow)) {
            qWarning() << "no application opens the downloaded file" << file;
            note = HbNoticeBar::nothingOpensFile();
        }
    }
    HbNoticeBar::of(noticeWindow)->addSaved(file, !program, note);
    release(downloader);
}

void DownloadHandler::downloadFailed(HbFileDownloader *downloader, QWidget *window)
{
    qDebug() << "download failed";
    if (!downloader)
        return;
    const auto found = running.constFind(downloader);
    QWidget *noticeWindow = found != running.constEnd() ? found->window.data() : window;
    qWarning() << "failed to download" << downloader->targetPath();
    const QString name = QFileInfo(downloader->targetPath()).fileName();
    HbNoticeBar::of(noticeWindow)->addProblem(tr("The download of \"%1\" failed: %2.").arg(name, downloader->errorString()));
    release(downloader);
}

void DownloadHandler::release(HbFileDownloader *downloader)
{
    if (!downloader)
        return;
    const auto found = running.find(downloader);
    if (found != running.end()) {
        const QString server = found->server;
        running.erase(found);
        if (--perServer[server] <= 0)
            perServer.remove(server);
        downloader->disconnect(this);
        startWaiting(server);
    }
    downloader->deleteLater();
}

bool DownloadHandler::isProgram(const QString &path)
{
    const QFileInfo info(path);
    // Windows ignores trailing dots and spaces: "setup.exe. " runs as "setup.exe".
    QString name = info.fileName();
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && programSuffixes().contains(name.mid(dot + 1).toLower()))
        return true;
    return info.isExecutable() || hasProgramSignature(path);
}
