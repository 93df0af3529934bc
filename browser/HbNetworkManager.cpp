#include "browser/HbNetworkManager.h"

#include "browser/DownloadHandler.h"
#include "browser/RefusedReply.h"
#include "browser/RequestHosts.h"
#include "core/BrandProfile.h"
#include "core/ClientContext.h"
#include "core/TextResources.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebFrame>

namespace {
// Data a reply may hold that its reader has not taken yet; the reader then gets it at once.
const qint64 readBufferSize = 1 << 20;

// A plain http resource of an https document: anybody on the way could replace it. The
// document's own load (the frame asked for exactly this address) is a navigation, which the
// page's navigation policy has already let through.
bool isInsecureResourceOfSecureDocument(const QNetworkRequest &request)
{
    const auto *frame = qobject_cast<QWebFrame *>(request.originatingObject());
    return frame && request.url().scheme() == QLatin1String("http") && frame->url().scheme() == QLatin1String("https")
        && request.url() != frame->requestedUrl();
}
} // namespace

HbNetworkManager::HbNetworkManager(QObject *parent)
    : QNetworkAccessManager(parent)
    , bridgeOrigins(readLines(BrandProfile::bridgeOriginsResource))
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

bool HbNetworkManager::mayBeSent(const QNetworkRequest &request)
{
    const QUrl url = request.url();
    QString refusal;
    const ClientContext *context = ClientContext::current();
    const StartupConfig config = context ? context->startupConfig() : StartupConfig();
    if (!RequestHosts(config.whitelist, bridgeOrigins, config.resourceHosts).allows(url))
        refusal = QStringLiteral("request refused, host not in the brand's lists:");
    else if (isInsecureResourceOfSecureDocument(request))
        refusal = QStringLiteral("request refused, plain http resource of an https page:");
    else
        return true;

    const QString host = url.host().isEmpty() ? url.scheme() + QLatin1Char(':') : url.host();
    if (!refusedHosts.contains(refusal + host)) {
        refusedHosts.insert(refusal + host);
        qWarning().noquote() << refusal << QLatin1Char('"') + host + QLatin1Char('"');
    }
    return false;
}

QNetworkReply *HbNetworkManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    // Refused before anything else: no name look-up, no connection, no cookie read.
    if (!mayBeSent(request))
        return new RefusedReply(op, request, this);
    // No request is ever queued on a connection behind another response: a download or a
    // slow reply would hold up every page request sent after it on the same connection.
    // Nothing leaves the program before its trusted certificates are in place.
    if (const ClientContext *context = ClientContext::current())
        context->awaitTrustedCertificates();
    QNetworkRequest unpipelined(request);
    unpipelined.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, false);
    // A redirect comes back here as a request of its own and passes the same test.
    unpipelined.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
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
