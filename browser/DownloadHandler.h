#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

class HbFileDownloader;
class HbNoticeLine;
class QNetworkReply;
class QTimer;
class QWidget;

// What a web page does with content it cannot show: save it in the download folder, show
// it on a line of the page's window while it comes in (with Cancel), and open it in its
// usual application when the download followed a user action and is no program. One object
// of the program owns every download, so a download outlives the page that started it; the
// page only hands the reply over.
class DownloadHandler : public QObject
{
    Q_OBJECT

public:
    explicit DownloadHandler(QObject *parent = nullptr);
    ~DownloadHandler() override;

    // Starts saving reply (ownership passes to the download). openWhenSaved: the user asked
    // for it, so the file is opened once saved. Its line is on window's notice bar, or on
    // the bar of its own once that is gone.
    // Beyond maxDownloadsPerServer at once a download waits, its reply held unread (a
    // reply is never asked for twice), until one of its server's downloads has ended or
    // for longestWait at most.
    void handleUnsupportedContent(QNetworkReply *reply, QWidget *window = nullptr, bool openWhenSaved = false);
    // Tells the user where file was saved, opens it if the download was asked for and the
    // file is no program, then releases the download.
    void downloadFinished(HbFileDownloader *downloader, const QString &file, QWidget *window = nullptr);
    // Tells the user and releases the download.
    void downloadFailed(HbFileDownloader *downloader, QWidget *window = nullptr);
    // Ends a running or waiting download; its partial file goes, its line says so.
    void cancel(HbFileDownloader *downloader);

    // Downloads that write their file, and downloads waiting for their turn.
    int runningDownloads() const;
    int waitingDownloads() const;

    static const int maxDownloadsPerServer = 3;
    // Beyond this many waiting downloads of one server a further one is dropped: a page
    // cannot fill the disk with an endless line of them.
    static const int maxWaitingPerServer = 32;
    // The longest a download waits, whatever the running ones do (slow servers keep theirs
    // running for a long time).
    static const int defaultLongestWait = 30000;
    void setLongestWait(int milliseconds);

    // A file that the system would run rather than show.
    static bool isProgram(const QString &path);

private:
    struct Download {
        QString server;
        QPointer<QWidget> window;
        QPointer<HbNoticeLine> line;
        bool open = false;
        bool running = false;
        // Its line went to the window of its own; closed there, it comes back only at the end.
        bool onOwnBar = false;
        QElapsedTimer since; // waiting since, then running since
        // For the rate shown: bytes and time of the last look.
        qint64 lastBytes = 0;
        qint64 lastMs = 0;
        double rate = 0;
    };

    void start(HbFileDownloader *downloader);
    void startWaiting(const QString &server);
    void slotWaitedLongEnough();
    void scheduleWaitLimit();
    void slotShowProgress();
    // The line of downloader, made again on the bar of its own when its window is gone.
    HbNoticeLine *lineOf(HbFileDownloader *downloader);
    void showState(HbFileDownloader *downloader);
    void release(HbFileDownloader *downloader);
    QString displayName(const HbFileDownloader *downloader) const;

    QHash<HbFileDownloader *, Download> downloads;
    QHash<QString, QQueue<HbFileDownloader *>> waiting;
    // Running downloads per server (scheme, host and port), the unit the network side keeps
    // its connections by.
    QHash<QString, int> perServer;
    int longestWait = defaultLongestWait;
    QTimer *waitTimer;
    QTimer *progressTimer;
};
