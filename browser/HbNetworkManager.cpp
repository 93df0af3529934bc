#include "browser/HbNetworkManager.h"

#include "browser/DownloadHandler.h"
#include "core/ClientContext.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
// Data a reply may hold that its reader has not taken yet; the reader then gets it at once.
const qint64 readBufferSize = 1 << 20;
} // namespace

HbNetworkManager::HbNetworkManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    connect(this, &QNetworkAccessManager::sslErrors, this, &HbNetworkManager::slotSslErrors);
}

void HbNetworkManager::setDownloadHandler(DownloadHandler *handler)
{
    downloads = handler;
}

DownloadHandler *HbNetworkManager::downloadHandler() const
{
    return downloads;
}

QNetworkReply *HbNetworkManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    // No request is ever queued on a connection behind another response: a download or a
    // slow reply would hold up every page request sent after it on the same connection.
    // Nothing leaves the program before its trusted certificates are in place.
    if (const ClientContext *context = ClientContext::current())
        context->awaitTrustedCertificates();
    QNetworkRequest unpipelined(request);
    unpipelined.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, false);
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, unpipelined, outgoingData);
    // Any reply may turn into a download once its headers are in. The limit on data that
    // nobody has read yet must hold before the body arrives: set later, a body without a
    // length is read into memory in one go on a fast link.
    reply->setReadBufferSize(readBufferSize);
    return reply;
}

void HbNetworkManager::slotSslErrors(QNetworkReply *, const QList<QSslError> &errors)
{
    qWarning("ssl errors occured: %d", errors.size());
    for (const QSslError &error : errors)
        qWarning("\t %s", error.errorString().toUtf8().constData());
}
