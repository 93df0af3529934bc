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
// QNetworkReply lets only its own kind set a header; a member pointer named through this
// class reaches it from outside.
struct ReplyHeaders : QNetworkReply {
    using QNetworkReply::setRawHeader;
};

// Adds policy to the Content-Security-Policy of reply, after what the server sent: the engine
// enforces each policy of the list, so the server's own can only narrow what this one allows.
void addContentSecurityPolicy(QNetworkReply *reply, const QByteArray &policy)
{
    const QByteArray name("Content-Security-Policy");
    const QByteArray sent = reply->rawHeader(name);
    if (sent == policy || sent.endsWith(", " + policy))
        return;
    void (QNetworkReply::*setHeader)(const QByteArray &, const QByteArray &) = &ReplyHeaders::setRawHeader;
    (reply->*setHeader)(name, sent.isEmpty() ? policy : sent + ", " + policy);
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

RequestHosts HbNetworkManager::requestHosts() const
{
    const ClientContext *context = ClientContext::current();
    const StartupConfig config = context ? context->startupConfig() : StartupConfig();
    return RequestHosts(config.whitelist, bridgeOrigins, config.resourceHosts);
}

QByteArray HbNetworkManager::contentSecurityPolicy()
{
    // The lists stay the same for a run (the context holds them), so the text is made once
    // for them rather than for every request.
    const ClientContext *context = ClientContext::current();
    const StartupConfig config = context ? context->startupConfig() : StartupConfig();
    if (policy.isEmpty() || config.whitelist != policyWhitelist || config.resourceHosts != policyResourceHosts) {
        policyWhitelist = config.whitelist;
        policyResourceHosts = config.resourceHosts;
        policy = RequestHosts(policyWhitelist, bridgeOrigins, policyResourceHosts).contentSecurityPolicy();
    }
    return policy;
}

bool HbNetworkManager::mayBeSent(const QNetworkRequest &request)
{
    const QUrl url = request.url();
    QString refusal;
    if (!requestHosts().allows(url))
        refusal = QStringLiteral("request refused, host not in the brand's lists:");
    else if (isInsecureResourceOfSecureDocument(request))
        refusal = QStringLiteral("request refused, plain http resource of an https page:");
    else
        return true;

    logRefusal(refusal, url.host().isEmpty() ? url.scheme() + QLatin1Char(':') : url.host());
    return false;
}

void HbNetworkManager::logRefusal(const QString &refusal, const QString &host)
{
    if (!refusedHosts.contains(refusal + host)) {
        refusedHosts.insert(refusal + host);
        qWarning().noquote() << refusal << QLatin1Char('"') + host + QLatin1Char('"');
    }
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
    // Connected before the engine hears of the reply: the engine reads the headers with the
    // policy already in them, also those of a reply from the cache.
    const QByteArray policy = contentSecurityPolicy();
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, policy] { addContentSecurityPolicy(reply, policy); });
    return reply;
}

void HbNetworkManager::slotSslErrors(QNetworkReply *, const QList<QSslError> &errors)
{
    qWarning("ssl errors occured: %d", errors.size());
    for (const QSslError &error : errors)
        qWarning("\t %s", error.errorString().toUtf8().constData());
}
