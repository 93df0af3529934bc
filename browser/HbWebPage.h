#pragma once

#include "browser/BridgeOrigins.h"

#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWebPage>

class DownloadHandler;
class HbX2GoClientBridge;
class HbX2GoClientManager;
class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// The page behind every view: navigation policy, the session bridge for portal documents,
// and the script's window requests.
class HbWebPage : public QWebPage
{
    Q_OBJECT

public:
    HbWebPage(QNetworkAccessManager *manager, HbX2GoClientManager *clientManager, QObject *parent);

    // Origins whose main-frame documents get x2goClientManager; the brand's list by default.
    void setBridgeOrigins(const QStringList &origins) { bridgeOriginList = BridgeOrigins(origins); }

    // True once after the main frame's last load ended because its response became a
    // download: the shown document stayed and the load did not fail. Reading clears it.
    bool takeLoadBecameDownload();

protected:
    bool acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type) override;
    bool extension(Extension extension, const ExtensionOption *option, ExtensionReturn *output) override;

private slots:
    void slotUpdateJavaScriptObjects();
    void slotWindowCloseRequested();
    void slotGeometryChangeRequested(const QRect &rect);
    void slotUnsupportedContent(QNetworkReply *reply);
    void slotDownloadFinished(QString file);
    void slotDownloadFailed();

private:
    DownloadHandler *downloads() const;
    static bool isAllowedInside(const QUrl &url);
    bool isBridgeDocument(const QUrl &url) const;

    HbX2GoClientManager *clientManager;
    BridgeOrigins bridgeOriginList;
    // The current document's x2goClientManager; each document gets its own.
    QPointer<HbX2GoClientBridge> documentBridge;
    bool loadBecameDownload = false;
};
