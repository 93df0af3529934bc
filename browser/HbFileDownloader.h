#pragma once

#include <QFileDevice>
#include <QObject>
#include <QString>

class QNetworkReply;
class QTemporaryFile;
class QTimer;

// Saves the body of one reply in the user's download folder under a unique name taken
// from the response. The body is written as it arrives into a partial file that gets
// its final name only once the transfer completed without error. A transfer that
// delivers nothing for the stall time-out ends as a failure.
class HbFileDownloader : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of reply; chooses the target path but touches no file yet.
    explicit HbFileDownloader(QNetworkReply *reply, QObject *parent = nullptr);
    ~HbFileDownloader() override;

    void startDownload();
    // Ends the download without a signal; the partial file goes.
    void cancel();
    QString targetPath() const { return filePath; }
    // Bytes written so far, and the length the server announced (-1: none).
    qint64 receivedBytes() const { return bytesReceived; }
    qint64 announcedBytes() const;
    // Why the announced length cannot be saved (the download folder lacks the room), or empty.
    QString roomProblem() const;
    // Why the download failed, once error() was emitted.
    QString errorString() const { return failure; }

    // Time without any data after which the download fails; set before startDownload().
    void setStallTimeout(int milliseconds);
    static const int defaultStallTimeout = 60000;

    // What a new file of this user gets: read and write as the file creation mask allows.
    static QFileDevice::Permissions newFilePermissions();

signals:
    void finished(QString file);
    void error();

private slots:
    void slotReplyFinished();
    void slotReadyRead();
    void slotStalled();

private:
    QString targetFilePath();
    QString uniquePath() const;
    QString dottedSuffix() const;
    bool openPartialFile();
    bool writeAvailable();
    bool moveToTarget();
    void fail(const QString &reason);
    void stop();
    void releaseTargetPath();

    QString downloadDirectory;
    QString filePath;
    QString baseName;
    QString suffix;
    QString failure;
    QTemporaryFile *file = nullptr;
    QTimer *stallTimer = nullptr;
    int stallTimeout = defaultStallTimeout;
    QNetworkReply *reply = nullptr;
    qint64 bytesReceived = 0;
    bool done = false;
};
