#pragma once

#include "browser/BridgeOrigins.h"
#include "browser/RequestHosts.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QSslError>

class DownloadHandler;

// The one network access manager behind every web page of the client. It sends requests
// only to the hosts of the brand's lists (RequestHosts); any other request fails at once.
class HbNetworkManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit HbNetworkManager(QObject *parent = nullptr);

    // The owner of the downloads that pages on this manager start; it outlives the pages.
    void setDownloadHandler(DownloadHandler *handler);
    DownloadHandler *downloadHandler() const;

    // Logs "<refusal> "<host>"" the first time this refusal meets host; the engine's own
    // refusals (its Content-Security-Policy) come here through the page.
    void logRefusal(const QString &refusal, const QString &host);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private slots:
    void slotSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    RequestHosts requestHosts() const;
    bool mayBeSent(const QNetworkRequest &request);
    QByteArray contentSecurityPolicy();

    QPointer<DownloadHandler> downloads;
    BridgeOrigins bridgeOrigins;
    // Refusals already in the log (reason and host), so a page's many requests make one line.
    QSet<QString> refusedHosts;
    // The Content-Security-Policy added to every reply (never empty once made), and the lists it
    // was made from.
    QByteArray policy;
    QStringList policyWhitelist;
    QStringList policyResourceHosts;
};
