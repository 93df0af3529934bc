#pragma once

#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWebPage>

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

    // Hosts whose main-frame documents get x2goClientManager; the brand's list by default.
    QStringList bridgeHosts() const { return bridgeHostList; }
    void setBridgeHosts(const QStringList &hosts) { bridgeHostList = hosts; }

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
    QStringList bridgeHostList;
    // The current document's x2goClientManager; each document gets its own.
    QPointer<HbX2GoClientBridge> documentBridge;
};
