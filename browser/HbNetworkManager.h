#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QSslError>

// The one network access manager behind every web page of the client.
class HbNetworkManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit HbNetworkManager(QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private slots:
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
};
