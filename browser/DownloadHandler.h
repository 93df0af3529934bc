#pragma once

#include <QString>

class HbFileDownloader;
class QNetworkReply;
class QObject;
class QWidget;

// What a web page does with content it cannot show: save it in the download folder,
// then open it in its usual application, unless it is a program, which stays saved.
class DownloadHandler
{
public:
    DownloadHandler() = delete;

    // Starts saving reply (ownership passes to the download). The download's finished(QString)
    // and error() go to the receiver's slotDownloadFinished(QString) and slotDownloadFailed(),
    // which hand the download back to downloadFinished() and downloadFailed(). Without a
    // receiver, or once the receiver is gone, they are handled here directly.
    // A download holds one of the few connections the page has to its server until it ends:
    // beyond maxDownloadsPerServer at once the reply is dropped and the user told.
    static void handleUnsupportedContent(QNetworkReply *reply, QObject *receiver = nullptr, QWidget *window = nullptr);
    static void downloadFinished(HbFileDownloader *downloader, const QString &file);
    // Tells the user, in a notice next to window that does not block it.
    static void downloadFailed(HbFileDownloader *downloader, QWidget *window = nullptr);

    static const int maxDownloadsPerServer = 3;

    // A file that the system would run rather than show.
    static bool isProgram(const QString &path);
};
