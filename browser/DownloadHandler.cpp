/*
 * Takes over network replies the page cannot show, saves each through an HbFileDownloader and
 * reports on a notice line. An accepted reply gets an entry in downloads and either starts at once
 * or joins its server's queue in waiting; perServer counts the running ones. A queued download
 * starts when release() frees a place or when waitTimer finds it has waited longestWait. The
 * finished and error signals lead to downloadFinished() and downloadFailed(), which like cancel()
 * settle the line first and call release() last, since release() drops the entry and may start the
 * next download.
 */
#include "browser/DownloadHandler.h"

#include "browser/HbFileDownloader.h"
#include "browser/HbNoticeBar.h"
#include "browser/HbNoticeLine.h"
#include "browser/SystemOpener.h"
#include "core/TextResources.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkReply>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

// How often a running download's line shows what came in.
const int progressInterval = 500;

// Key for perServer and waiting. As the scheme is part of it, http and https downloads from one
// host are counted and queued apart.
QString serverOf(const QUrl &url)
{
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') + QString::number(url.port(-1));
}

// Endings of files the system would run, install or let run code, from the compiled-in list.
const QSet<QString> &programSuffixes()
{
    // Read once, on the first call, and kept until the program ends. Only lines that begin with a
    // dot count, stored without it and in lower case: ".EXE" becomes "exe".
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
    // Four bytes are enough for the longest signature below. A shorter file gives a shorter head,
    // which simply fails to match the longer ones.
    const QByteArray head = file.read(4);
    // The ELF literal is split because E is a hex digit: written in one piece, the escape would
    // take it in.
    static const QByteArray signatures[] = {
        QByteArrayLiteral("MZ"), // Windows executable
        QByteArrayLiteral("\x7f"
                          "ELF"), // Linux executable
        QByteArrayLiteral("#!"), // script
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
    , waitTimer(new QTimer(this))
    , progressTimer(new QTimer(this))
{
    // Single shot, because scheduleWaitLimit() sets it anew for whichever download is due next.
    waitTimer->setSingleShot(true);
    connect(waitTimer, &QTimer::timeout, this, &DownloadHandler::slotWaitedLongEnough);
    progressTimer->setInterval(progressInterval);
    connect(progressTimer, &QTimer::timeout, this, &DownloadHandler::slotShowProgress);
}

DownloadHandler::~DownloadHandler()
{
    // Downloads still running or waiting end with the program; each deletes its reply and
    // its partial file.
    const QList<HbFileDownloader *> all = downloads.keys();
    // The downloaders have no parent, so the keys are what owns them. The tables are emptied
    // before the deletion, so no entry points to a deleted object meanwhile.
    downloads.clear();
    waiting.clear();
    qDeleteAll(all);
}

int DownloadHandler::runningDownloads() const
{
    int count = 0;
    for (const Download &download : downloads)
        count += download.running ? 1 : 0;
    return count;
}

int DownloadHandler::waitingDownloads() const
{
    // An entry that is not running is waiting, so no second count has to be kept in step.
    return downloads.size() - runningDownloads();
}

void DownloadHandler::setLongestWait(int milliseconds)
{
    // Holds for downloads already waiting too: their deadline is worked out from since each time,
    // not stored.
    longestWait = milliseconds;
    scheduleWaitLimit();
}

QString DownloadHandler::displayName(const HbFileDownloader *downloader) const
{
    return QFileInfo(downloader->targetPath()).fileName();
}

void DownloadHandler::handleUnsupportedContent(QNetworkReply *reply, QWidget *window, bool openWhenSaved)
{
    qDebug() << "unsupported content, downloading" << reply->url();
    const QString server = serverOf(reply->url());
    // Reads nothing yet: a download that waits keeps its reply unread until its turn.
    auto *downloader = new HbFileDownloader(reply);

    // Checked before an entry, a line or a connection exists, so a refusal only has to cancel and
    // delete the downloader, which takes the reply with it.
    const QString noRoom = downloader->roomProblem();
    if (!noRoom.isEmpty()) {
        qWarning() << "download refused, not enough room:" << downloader->targetPath();
        HbNoticeBar::of(window)->addProblem(
            tr("The download of \"%1\" was refused: %2.").arg(displayName(downloader), noRoom));
        downloader->cancel();
        downloader->deleteLater();
        return;
    }
    // With limits of 3 and 32, and none ending meanwhile, a server's first 3 downloads start, the
    // next 32 wait and the 36th is dropped. value() gives 0 for an unknown server without adding
    // it.
    const bool mayRun = perServer.value(server) < maxDownloadsPerServer;
    if (!mayRun && waiting.value(server).size() >= maxWaitingPerServer) {
        qWarning() << "too many downloads from" << server << "waiting, dropping" << reply->url().toString();
        HbNoticeBar::of(window)->addProblem(tr("Too many downloads from %1 are waiting: %2 was not saved.")
                                                .arg(reply->url().host(), reply->url().toDisplayString()));
        downloader->cancel();
        downloader->deleteLater();
        return;
    }

    Download &download = downloads[downloader];
    download.server = server;
    download.window = window;
    download.open = openWhenSaved;
    // Must run before the download is queued, as scheduleWaitLimit() reads this clock for the head
    // of each queue.
    download.since.start();
    // Connected before start(), because startDownload() can emit either signal before it returns.
    connect(downloader, &HbFileDownloader::finished, this,
        [this, downloader](const QString &file) { downloadFinished(downloader, file); });
    connect(downloader, &HbFileDownloader::error, this, [this, downloader] { downloadFailed(downloader); });

    lineOf(downloader);

    if (mayRun) {
        start(downloader);
        return;
    }
    qDebug() << "downloads from" << server << "at their limit, waiting:" << reply->url().toString();
    waiting[server].enqueue(downloader);
    showState(downloader);
    scheduleWaitLimit();
}

void DownloadHandler::start(HbFileDownloader *downloader)
{
    Download &download = downloads[downloader];
    download.running = true;
    // Restarted so that the rate is measured from the start of the transfer and leaves out the
    // time spent waiting.
    download.since.start();
    // Counted before startDownload(): a download that ends inside that call is released there,
    // which takes the count down again and erases the entry behind the reference above.
    ++perServer[download.server];
    showState(downloader);
    if (!progressTimer->isActive())
        progressTimer->start();
    // May end at once and come back through downloadFinished or downloadFailed.
    downloader->startDownload();
}

void DownloadHandler::startWaiting(const QString &server)
{
    // Starting one may end it at once and come back here: nothing is held across a start.
    while (perServer.value(server) < maxDownloadsPerServer) {
        const auto found = waiting.find(server);
        // Emptied queues are erased, so a missing key means that nothing waits for this server.
        if (found == waiting.end())
            break;
        HbFileDownloader *next = found->dequeue();
        if (found->isEmpty())
            waiting.erase(found);
        qDebug() << "starting waiting download" << next->targetPath();
        start(next);
    }
    scheduleWaitLimit();
}

void DownloadHandler::scheduleWaitLimit()
{
    // Negative means no waiting download seen yet. With a limit of 30000 ms and queue heads that
    // have waited 12000 and 29000 ms, 18000 and 1000 are left and the timer is set to 1000. An
    // overdue head gives 0.
    qint64 soonest = -1;
    for (const QQueue<HbFileDownloader *> &queue : qAsConst(waiting)) {
        if (queue.isEmpty())
            continue;
        // Queues are in arrival order: the first waited longest.
        const qint64 left = qMax<qint64>(0, longestWait - downloads.value(queue.head()).since.elapsed());
        soonest = soonest < 0 ? left : qMin(soonest, left);
    }
    if (soonest < 0)
        waitTimer->stop();
    else
        waitTimer->start(int(soonest));
}

void DownloadHandler::slotWaitedLongEnough()
{
    // Collected first and started afterwards, since a start may end at once and change waiting
    // through release(), which would upset the loop over it.
    QList<HbFileDownloader *> due;
    for (auto queue = waiting.begin(); queue != waiting.end();) {
        // The head is the oldest, so the first one not yet due ends the search in this queue.
        while (!queue->isEmpty() && downloads.value(queue->head()).since.elapsed() >= longestWait)
            due << queue->dequeue();
        queue = queue->isEmpty() ? waiting.erase(queue) : std::next(queue);
    }
    for (HbFileDownloader *downloader : qAsConst(due)) {
        // The pointer is only looked up here, so a download released since it was collected is
        // skipped without being touched.
        if (!downloads.contains(downloader))
            continue;
        qDebug() << "download waited" << longestWait / 1000.0 << "s, starting it" << downloader->targetPath();
        // Goes ahead even when the server is at its limit. If this makes 5 running, three must end
        // before startWaiting() starts another.
        start(downloader);
    }
    scheduleWaitLimit();
}

HbNoticeLine *DownloadHandler::lineOf(HbFileDownloader *downloader)
{
    // The downloader must still have its entry: operator[] would add an empty one for an unknown
    // key. That is why callers use the line before release().
    Download &download = downloads[downloader];
    if (!download.line) {
        // First shown, or its window went with the line: the bar of its own takes it.
        download.onOwnBar = !download.window;
        download.line = HbNoticeBar::of(download.window)->addLine(HbNoticeLine::Information, displayName(downloader));
        download.line->setPinned(true);
        // The button may still be there when the downloader is gone; the guarded pointer then
        // makes a click do nothing.
        QPointer<HbFileDownloader> cancelled(downloader);
        download.line->addButton(QStringLiteral("cancelButton"), tr("Cancel"), [this, cancelled] {
            if (cancelled)
                cancel(cancelled);
        });
    }
    return download.line;
}

void DownloadHandler::showState(HbFileDownloader *downloader)
{
    HbNoticeLine *line = lineOf(downloader);
    Download &download = downloads[downloader];
    const QString name = displayName(downloader);
    if (!download.running) {
        line->setText(
            tr("%1: waiting until another download from %2 has ended").arg(name, QUrl(download.server).host()));
        line->hideProgress();
        return;
    }
    const QLocale locale;
    const qint64 received = downloader->receivedBytes();
    const qint64 total = downloader->announcedBytes();
    const qint64 now = download.since.elapsed();
    // Without time passed there is nothing to divide by, and the last rate stays. Otherwise the
    // rate covers the span since the last look: 500000 more bytes in 500 ms give 1000000 bytes per
    // second.
    if (now > download.lastMs) {
        download.rate = double(received - download.lastBytes) * 1000.0 / double(now - download.lastMs);
        download.lastBytes = received;
        download.lastMs = now;
    }
    const QString rate = tr("%1/s").arg(locale.formattedDataSize(qint64(download.rate)));
    // A total of -1 means that the server announced no length, so only the received amount and the
    // rate are shown.
    line->setText(total >= 0 ? tr("%1: %2 of %3, %4")
                                   .arg(name, locale.formattedDataSize(received), locale.formattedDataSize(total), rate)
                             : tr("%1: %2, %3").arg(name, locale.formattedDataSize(received), rate));
    line->setProgress(received, total);
}

void DownloadHandler::slotShowProgress()
{
    bool anyRunning = false;
    for (auto it = downloads.begin(); it != downloads.end(); ++it) {
        if (it->running) {
            anyRunning = true;
            // A line closed on the bar of its own is not brought back by a tick, while one lost
            // with its page's window is made again there. showState() only looks up an existing
            // key, so the iterator stays valid.
            if (it->line || !it->onOwnBar)
                showState(it.key());
        }
    }
    // start() sets the timer going again with the next download.
    if (!anyRunning)
        progressTimer->stop();
}

void DownloadHandler::cancel(HbFileDownloader *downloader)
{
    const auto found = downloads.find(downloader);
    if (found == downloads.end())
        return;
    qDebug() << "download cancelled by the user" << downloader->targetPath();
    const QString name = displayName(downloader);
    // Emits no signal, unlike a failure, so the line and the release are dealt with here.
    downloader->cancel();
    // A waiting download must leave its queue before release(), or startWaiting() could start it
    // after it was cancelled.
    if (!found->running) {
        auto queue = waiting.find(found->server);
        if (queue != waiting.end()) {
            queue->removeAll(downloader);
            if (queue->isEmpty())
                waiting.erase(queue);
        }
    }
    HbNoticeLine *line = lineOf(downloader);
    line->setText(tr("Cancelled %1").arg(name));
    line->hideProgress();
    line->removeButtons();
    line->setPinned(false);
    release(downloader);
}

void DownloadHandler::downloadFinished(HbFileDownloader *downloader, const QString &file, QWidget *window)
{
    const auto found = downloads.constFind(downloader);
    const bool known = found != downloads.constEnd();
    const bool open = known && found->open;
    // For a known download the stored window counts, which is null once that window is gone; the
    // parameter serves only downloads without an entry.
    QWidget *noticeWindow = known ? found->window.data() : window;

    QString note;
    const bool program = isProgram(file);
    // Tested before open, so a program stays closed even when the user asked for the download.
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
    if (known)
        HbNoticeBar::showSaved(lineOf(downloader), file, !program, note);
    else
        HbNoticeBar::of(window)->addSaved(file, !program, note);
    release(downloader);
}

void DownloadHandler::downloadFailed(HbFileDownloader *downloader, QWidget *window)
{
    qDebug() << "download failed";
    if (!downloader)
        return;
    qWarning() << "failed to download" << downloader->targetPath();
    const QString text
        = tr("The download of \"%1\" failed: %2.").arg(displayName(downloader), downloader->errorString());
    // A known download turns its own line into the problem report; one without an entry gets a new
    // line.
    if (downloads.contains(downloader)) {
        HbNoticeLine *line = lineOf(downloader);
        line->setKind(HbNoticeLine::Problem);
        line->setText(text);
        line->hideProgress();
        line->removeButtons();
        line->setPinned(false);
    } else {
        HbNoticeBar::of(window)->addProblem(text);
    }
    release(downloader);
}

void DownloadHandler::release(HbFileDownloader *downloader)
{
    if (!downloader)
        return;
    const auto found = downloads.find(downloader);
    if (found != downloads.end()) {
        // Copied, as the entry is erased before the server is needed again.
        const QString server = found->server;
        const bool wasRunning = found->running;
        downloads.erase(found);
        downloader->disconnect(this);
        // Only running downloads were counted. A count that reaches zero is removed, so perServer
        // holds just the servers with running downloads.
        if (wasRunning && --perServer[server] <= 0)
            perServer.remove(server);
        startWaiting(server);
    }
    // Deferred, because this is often reached from a signal the downloader is still emitting.
    downloader->deleteLater();
}

bool DownloadHandler::isProgram(const QString &path)
{
    const QFileInfo info(path);
    // Windows ignores trailing dots and spaces: "setup.exe. " runs as "setup.exe".
    QString name = info.fileName();
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    // Only the last ending counts: "report.pdf.EXE" is looked up as "exe". A name without a dot is
    // left to the checks below.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && programSuffixes().contains(name.mid(dot + 1).toLower()))
        return true;
    return info.isExecutable() || hasProgramSignature(path);
}
