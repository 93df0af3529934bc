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
    // No request is ever queued on a connection behind another response: a download or a
    // slow reply would hold up every page request sent after it on the same connection.
    QNetworkRequest unpipelined(request);
    unpipelined.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, false);
    return QNetworkAccessManager::createRequest(op, unpipelined, outgoingData);
}

void HbNetworkManager::onSslErrors(QNetworkReply *, const QList<QSslError> &errors)
{
    qWarning("ssl errors occured: %d", errors.size());
    for (const QSslError &error : errors)
        qWarning("\t %s", error.errorString().toUtf8().constData());
}
