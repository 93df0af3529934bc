#pragma once

#include <QObject>
#include <QString>

class QNetworkReply;
class QTemporaryFile;

// Saves the body of one reply in the user's download folder under a unique name taken
// from the response. The body is written as it arrives into a partial file that gets
// its final name only once the transfer completed without error.
class HbFileDownloader : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of reply; chooses the target path but touches no file yet.
    explicit HbFileDownloader(QNetworkReply *reply, QObject *parent = nullptr);
    ~HbFileDownloader() override;

    void startDownload();
    QString targetPath() const { return filePath; }

signals:
    void finished(QString file);
    void error();

private slots:
    void finishedDownload();
    void slotReadyRead();

private:
    QString targetFilePath();
    QString uniquePath() const;
    bool openPartialFile();
    bool writeAvailable();
    bool moveToTarget();
    void fail();
    void releaseTargetPath();

    QString downloadDirectory;
    QString filePath;
    QString baseName;
    QString suffix;
    QTemporaryFile *file = nullptr;
    QNetworkReply *reply = nullptr;
    qint64 bytesReceived = 0;
    bool done = false;
};
