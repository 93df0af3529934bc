#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslError>

class DownloadHandler;

// The one network access manager behind every web page of the client.
class HbNetworkManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit HbNetworkManager(QObject *parent = nullptr);

    // The owner of the downloads that pages on this manager start; it outlives the pages.
    void setDownloadHandler(DownloadHandler *handler);
    DownloadHandler *downloadHandler() const;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private slots:
    void slotSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    QPointer<DownloadHandler> downloads;
};
