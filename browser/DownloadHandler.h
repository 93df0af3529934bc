#pragma once

#include <QString>

class HbFileDownloader;
class QNetworkReply;
class QObject;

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
    static void handleUnsupportedContent(QNetworkReply *reply, QObject *receiver = nullptr);
    static void downloadFinished(HbFileDownloader *downloader, const QString &file);
    static void downloadFailed(HbFileDownloader *downloader);

    // A file that the system would run rather than show.
    static bool isProgram(const QString &path);
};
