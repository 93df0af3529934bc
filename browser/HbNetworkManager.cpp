#include "browser/HbNetworkManager.h"

#include <QNetworkReply>
#include <QNetworkRequest>

HbNetworkManager::HbNetworkManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    connect(this, &QNetworkAccessManager::sslErrors, this, &HbNetworkManager::onSslErrors);
}

QNetworkReply *HbNetworkManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest pipelined(request);
    pipelined.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    return QNetworkAccessManager::createRequest(op, pipelined, outgoingData);
}

void HbNetworkManager::onSslErrors(QNetworkReply *, const QList<QSslError> &errors)
{
    qWarning("ssl errors occured: %d", errors.size());
    for (const QSslError &error : errors)
        qWarning("\t %s", error.errorString().toUtf8().constData());
}
