#pragma once

#include "browser/BridgeOrigins.h"
#include "browser/UserActivation.h"

#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QUrl>
#include <QWebPage>

class DownloadHandler;
class HbX2GoClientBridge;
class HbX2GoClientManager;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QWebFrame;
class QTimer;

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

    // Loads url in the main frame for the user (start page, menu entry, address bar): an
    // address the system opens, or a download it turns into, counts as asked for by the user.
    void loadForUser(const QUrl &url);
    // Moves what is left of the user's last action to page, a window this page opened.
    void passUserActivationTo(HbWebPage *page);

    // Notes the user's clicks and key presses, which the view hands to its page.
    bool event(QEvent *event) override;

signals:
    // An address of this page that was not opened, in a sentence for the status bar.
    void addressRefused(const QString &message);

protected:
    bool acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type) override;
    bool extension(Extension extension, const ExtensionOption *option, ExtensionReturn *output) override;
    void javaScriptConsoleMessage(const QString &message, int lineNumber, const QString &sourceID) override;

private slots:
    void slotUpdateJavaScriptObjects();
    void slotWindowCloseRequested();
    void slotGeometryChangeRequested(const QRect &rect);
    void slotUnsupportedContent(QNetworkReply *reply);
    void slotDownloadFinished(QString file);
    void slotDownloadFailed();
    void slotRetryUnreachable();

private:
    DownloadHandler *downloads() const;
    static bool isAllowedInside(const QUrl &url);
    bool isBridgeDocument(const QUrl &url) const;
    // Tells the status bar, and offers url (a web or mail address) on a notice line with
    // Open in browser.
    void refuse(const QString &message, const QUrl &url);
    // True when the user asked for what request brings into target: the address loadForUser
    // gave, or whatever the frame that made the request asks for right after a click or key
    // press in it or in a frame inside it. Used up by asking.
    bool takeUserAction(const QNetworkRequest &request, const QWebFrame *target, bool linkClicked);
    // The frame holding the user's activation that made request, or null when no such frame
    // can be told: a request names the document that made it as its referrer.
    QWebFrame *askingFrame(const QNetworkRequest &request, bool linkClicked) const;
    // The frame that input goes to: the one under the pointer, or the focused one for keys.
    QWebFrame *frameOfInput(const QEvent *event) const;
    // False for a frame the user cannot see: no area, or in an element (or inside one) that
    // is invisible or nearly transparent. Such a frame never gets the user's activation.
    static bool isShown(const QWebFrame *frame);

    HbX2GoClientManager *clientManager;
    BridgeOrigins bridgeOriginList;
    // The current document's x2goClientManager; each document gets its own.
    QPointer<HbX2GoClientBridge> documentBridge;
    bool loadBecameDownload = false;
    // The user's last click or key press in the view: it lets the frame it went to (or a
    // frame above it) open one address outside or one download.
    UserActivation activation;
    // The frame of the input the engine is handling right now, while it handles it.
    QPointer<QWebFrame> inputFrame;
    // The address loadForUser asked for, until the main frame shows a new document.
    QUrl userRequested;
    // While the page for an unreachable portal is shown: its address, checked now and then.
    QUrl unreachable;
    QTimer *retryTimer = nullptr;
    QPointer<QNetworkReply> retryProbe;
};
