#pragma once

#include "browser/BridgeOrigins.h"

#include <QRect>
#include <QStringList>
#include <QWebPage>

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
    QStringList bridgeOrigins() const { return bridgeOriginList.entries(); }
    void setBridgeOrigins(const QStringList &origins) { bridgeOriginList = BridgeOrigins(origins); }

protected:
    bool acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type) override;

private slots:
    void slotUpdateJavaScriptObjects();
    void slotWindowCloseRequested();
    void slotGeometryChangeRequested(const QRect &rect);
    void slotUnsupportedContent(QNetworkReply *reply);
    void slotDownloadFinished(QString file);
    void slotDownloadFailed();

private:
    static bool isAllowedInside(const QUrl &url);
    bool isBridgeDocument(const QUrl &url) const;

    HbX2GoClientManager *clientManager;
    BridgeOrigins bridgeOriginList;
};
