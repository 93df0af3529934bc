#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class HbFileDownloader;
class QMessageBox;
class QNetworkReply;
class QWidget;

// What a web page does with content it cannot show: save it in the download folder,
// then open it in its usual application, unless it is a program, which stays saved.
// One object of the program owns every running download, so a download outlives the page
// that started it; the page only hands the reply over.
class DownloadHandler : public QObject
{
    Q_OBJECT

public:
    explicit DownloadHandler(QObject *parent = nullptr);
    ~DownloadHandler() override;

    // Starts saving reply (ownership passes to the download). A failure is told in a notice
    // next to window, or without a window once that is gone.
    // A download holds one of the few connections the page has to its server until it ends:
    // beyond maxDownloadsPerServer at once the reply is dropped and the user told.
    void handleUnsupportedContent(QNetworkReply *reply, QWidget *window = nullptr);
    // Opens file unless it is a program, then releases the download.
    void downloadFinished(HbFileDownloader *downloader, const QString &file);
    // Tells the user, in a notice next to window that does not block it, and releases the download.
    void downloadFailed(HbFileDownloader *downloader, QWidget *window = nullptr);

    int runningDownloads() const;

    static const int maxDownloadsPerServer = 3;

    // A file that the system would run rather than show.
    static bool isProgram(const QString &path);

private:
    void showFailureNotice(QWidget *window, const QString &line);
    void release(HbFileDownloader *downloader);

    // Running downloads per server (scheme, host and port), the unit the network side
    // keeps its connections by.
    QHash<QString, int> perServer;
    QHash<HbFileDownloader *, QString> serverOfDownload;
    QPointer<QMessageBox> noticeWithoutWindow;
};
