#pragma once

#include <QHash>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>

class HbFileDownloader;
class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

// What a web page does with content it cannot show: save it in the download folder, tell
// the user in a notice on the page's window, and open it in its usual application when the
// download followed a user action and is no program. One object of the program owns every
// download, so a download outlives the page that started it; the page only hands the reply over.
class DownloadHandler : public QObject
{
    Q_OBJECT

public:
    explicit DownloadHandler(QObject *parent = nullptr);
    ~DownloadHandler() override;

    // Starts saving reply (ownership passes to the download). openWhenSaved: the user asked
    // for it, so the file is opened once saved. The end is told in a notice on window, or on
    // its own once that is gone.
    // A download holds one of the few connections the page has to its server until it ends:
    // beyond maxDownloadsPerServer at once a download waits until one of them has ended.
    void handleUnsupportedContent(QNetworkReply *reply, QWidget *window = nullptr, bool openWhenSaved = false);
    // Tells the user where file was saved, opens it if the download was asked for and the
    // file is no program, then releases the download.
    void downloadFinished(HbFileDownloader *downloader, const QString &file, QWidget *window = nullptr);
    // Tells the user and releases the download.
    void downloadFailed(HbFileDownloader *downloader, QWidget *window = nullptr);

    // Downloads holding a connection to their server, and downloads waiting for one.
    int runningDownloads() const;
    int waitingDownloads() const;

    static const int maxDownloadsPerServer = 3;
    // Beyond this many waiting downloads of one server a further one is dropped: a page
    // cannot fill the disk with an endless line of them.
    static const int maxWaitingPerServer = 32;

    // A file that the system would run rather than show.
    static bool isProgram(const QString &path);

private:
    struct Running {
        QString server;
        QPointer<QWidget> window;
        bool open = false;
    };
    struct Waiting {
        // Either the request, sent again when a place is free, or a reply held unread.
        QNetworkRequest request;
        QPointer<QNetworkAccessManager> manager;
        QNetworkReply *heldReply = nullptr;
        QPointer<QWidget> window;
        bool open = false;
    };

    void start(QNetworkReply *reply, const QString &server, QWidget *window, bool open);
    void requestAgain(const Waiting &waiting, const QString &server);
    void startWaiting(const QString &server);
    // The notice line that says how many downloads of server wait; gone when none does.
    void showWaiting(const QString &server, QWidget *window);
    void release(HbFileDownloader *downloader);

    QHash<HbFileDownloader *, Running> running;
    // Requests sent again for waiting downloads, until their answer's headers are in.
    QSet<QNetworkReply *> requested;
    // Places taken per server (scheme, host and port), the unit the network side keeps its
    // connections by: running downloads and requests sent again.
    QHash<QString, int> perServer;
    QHash<QString, QQueue<Waiting>> waiting;
    // The bar that shows a server's waiting downloads: that of the window of the newest one,
    // or the bar of its own when that download had no window.
    struct Shown {
        QPointer<QWidget> window;
        bool ownWindow = false;
    };
    QHash<QString, Shown> waitingShownOn;
};
