#include "browser/HbWebPage.h"

#include "core/BrandProfile.h"
#include "core/ClientContext.h"
#include "core/TextResources.h"
#include "browser/AddresslessDocuments.h"
#include "browser/DownloadHandler.h"
#include "browser/EngineSettings.h"
#include "browser/HbFileDownloader.h"
#include "browser/HbNetworkManager.h"
#include "browser/HbNoticeBar.h"
#include "browser/RequestHosts.h"
#include "browser/SystemHandOff.h"
#include "browser/SystemOpener.h"
#include "browser/UnreachablePage.h"
#include "core/BrandProfile.h"
#include "core/ClientContext.h"
#include "core/TextResources.h"
#include "sessions/HbX2GoClientBridge.h"
#include "sessions/HbX2GoClientManager.h"

#include <QDebug>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTouchEvent>
#include <QTimer>
#include <QUrl>
#include <QWebElement>
#include <QWebFrame>
#include <QWebSettings>

namespace {
// The system runs whatever it is given: a file URL may start a program, a custom scheme
// whatever application registered it. Only web and mail addresses are handed over.
bool mayLeaveForSystem(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

// The engine writes an address in its own canonical form ("http://host" as "http://host/").
bool sameAddress(const QUrl &a, const QUrl &b)
{
    const auto canonical = [](QUrl url) {
        if (url.path().isEmpty() && !url.host().isEmpty())
            url.setPath(QStringLiteral("/"));
        return url.adjusted(QUrl::NormalizePathSegments).toEncoded();
    };
    return canonical(a) == canonical(b);
}

// An address as the status bar shows it: readable, and too short to pass for a message of the program.
QString shown(const QUrl &url)
{
    const int longest = 100;
    const QString text = url.toDisplayString();
    return text.size() <= longest ? text : text.left(longest - 1) + QChar(0x2026);
}
} // namespace

HbWebPage::HbWebPage(QNetworkAccessManager *manager, HbX2GoClientManager *clientManager, QObject *parent)
    : QWebPage(parent)
    , clientManager(clientManager)
    , bridgeOriginList(readLines(BrandProfile::bridgeOriginsResource))
{
    setNetworkAccessManager(manager);

    QWebSettings *webSettings = settings();
    webSettings->setAttribute(QWebSettings::JavascriptEnabled, true);
    webSettings->setAttribute(QWebSettings::JavascriptCanOpenWindows, true);
    webSettings->setAttribute(QWebSettings::JavascriptCanCloseWindows, true);
    webSettings->setAttribute(QWebSettings::DeveloperExtrasEnabled, ClientContext::current()->startupConfig().debugMode);
    EngineSettings::switchOffUnused(webSettings);
    AddresslessDocuments::watch(this);

    connect(mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this, &HbWebPage::slotUpdateJavaScriptObjects);
    // A new document starts without the user's action on the one before. (Its script window
    // object may come later: a document without script gets one when script first runs in it,
    // as when the user's click runs a handler.)
    connect(mainFrame(), &QWebFrame::urlChanged, this, [this] {
        activation.clear();
        userRequested.clear();
    });
    connect(this, &QWebPage::windowCloseRequested, this, &HbWebPage::slotWindowCloseRequested);
    connect(this, &QWebPage::geometryChangeRequested, this, &HbWebPage::slotGeometryChangeRequested);
    connect(this, &QWebPage::unsupportedContent, this, &HbWebPage::slotUnsupportedContent);
    connect(this, &QWebPage::loadStarted, this, [this] { loadBecameDownload = false; });
    setForwardUnsupportedContent(true);

    retryTimer = new QTimer(this);
    connect(retryTimer, &QTimer::timeout, this, &HbWebPage::slotRetryUnreachable);
}

bool HbWebPage::isAllowedInside(const QUrl &url)
{
    const StartupConfig config = ClientContext::current()->startupConfig();
    const QString fileName = url.fileName(QUrl::FullyDecoded).toLower();
    for (const QString &extension : qAsConst(config.blacklistedExtensions)) {
        if (fileName.endsWith(extension))
            return false;
    }

    return RequestHosts::listCovers(config.whitelist, url);
}

bool HbWebPage::isBridgeDocument(const QUrl &url) const
{
    // An empty URL (initial empty document, content set without base URL) has no origin.
    return bridgeOriginList.contains(url);
}

bool HbWebPage::acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type)
{
    const QUrl url = request.url();
    if (isAllowedInside(url))
        return QWebPage::acceptNavigationRequest(frame, request, type);

    // Whatever becomes of the address, the user's action that led here is used up by it.
    const bool userAction = takeUserAction(request, frame, type == NavigationTypeLinkClicked);
    if (!mayLeaveForSystem(url)) {
        qWarning() << "url not whitelisted and not a web address, refusing to open" << url.toString();
        emit addressRefused(tr("Not opened: %1 is not a web address").arg(shown(url)));
        return false;
    }
    // Frames load on their own (hidden iframes too); only the page itself or a click may make
    // the system open something, only right after the user's own action, and never many
    // things in a row.
    if (frame != mainFrame() && type != NavigationTypeLinkClicked) {
        qDebug() << "url not whitelisted, not opening a frame's load" << url.toString();
        refuse(tr("Not opened: a frame of the page asked for %1").arg(shown(url)), url);
        return false;
    }
    if (!userAction) {
        qWarning() << "url not whitelisted, not opening without a user action" << url.toString();
        refuse(tr("Not opened: the page asked for %1 without a click or key press").arg(shown(url)), url);
        return false;
    }
    if (!SystemHandOff::instance().mayHandOff()) {
        qWarning() << "url not whitelisted, too many addresses handed to the system, not opening" << url.toString();
        refuse(tr("Not opened: the page asked for too many addresses at once, %1").arg(shown(url)), url);
        return false;
    }
    const QUrl handed = SystemHandOff::withStandardMailFields(url);
    qDebug().noquote() << QStringLiteral("url not whitelisted, opening with QDesktopServices::openUrl(")
                              + handed.toString() + QLatin1Char(')');
    if (!SystemOpener::open(handed, view())) {
        qWarning() << "nothing on this system opens" << handed.toString();
        HbNoticeBar::of(view())->addProblem(HbNoticeBar::nothingOpens(handed));
    }
    return false;
}

void HbWebPage::refuse(const QString &message, const QUrl &url)
{
    emit addressRefused(message);
    // The user may still want it: one click on the line is their own action.
    HbNoticeBar::of(view())->addRefusedAddress(message, url);
}

bool HbWebPage::takeUserAction(const QNetworkRequest &request, const QWebFrame *target, bool linkClicked)
{
    if (target == mainFrame() && !userRequested.isEmpty() && sameAddress(request.url(), userRequested)) {
        userRequested.clear();
        return true;
    }
    return activation.consume(askingFrame(request, linkClicked));
}

QWebFrame *HbWebPage::askingFrame(const QNetworkRequest &request, bool linkClicked) const
{
    // The engine names the frame a request loads into, not the frame whose script or link
    // asked for it (any frame may move the top one); the referrer names the asking document.
    const QByteArray referrer = request.rawHeader("Referer");
    if (!referrer.isEmpty())
        return activation.frameWithDocument(QUrl::fromEncoded(referrer));
    // Without one (a secure page's link to a plain address, or a page that sends none), only
    // a link followed while the engine handles the user's input is known to come from the
    // frame of that input.
    return linkClicked ? inputFrame.data() : nullptr;
}

QWebFrame *HbWebPage::frameOfInput(const QEvent *event) const
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return frameAt(static_cast<const QMouseEvent *>(event)->pos());
    case QEvent::TouchEnd: {
        const QList<QTouchEvent::TouchPoint> points = static_cast<const QTouchEvent *>(event)->touchPoints();
        return points.isEmpty() ? nullptr : frameAt(points.first().pos().toPoint());
    }
    default:
        return currentFrame();
    }
}

bool HbWebPage::isShown(const QWebFrame *frame)
{
    // Less than this (the product along the element's ancestors) counts as invisible.
    const double leastOpacity = 0.5;
    for (const QWebFrame *child = frame; child && child->parentFrame(); child = child->parentFrame()) {
        const QRect area = child->geometry();
        if (area.isEmpty())
            return false;
        // The frame's element: the smallest frame element around the frame's area (both in
        // the coordinates of the parent's document).
        QWebElement owner;
        qint64 ownerSize = 0;
        const QWebElementCollection candidates = child->parentFrame()->findAllElements(QStringLiteral("iframe, frame"));
        for (const QWebElement &candidate : candidates) {
            const QRect box = candidate.geometry();
            const qint64 size = qint64(box.width()) * box.height();
            if (box.contains(area) && (owner.isNull() || size < ownerSize)) {
                owner = candidate;
                ownerSize = size;
            }
        }
        if (owner.isNull()
            || owner.styleProperty(QStringLiteral("visibility"), QWebElement::ComputedStyle)
                != QLatin1String("visible"))
            return false;
        double opacity = 1.0;
        for (QWebElement element = owner; !element.isNull(); element = element.parent()) {
            bool isNumber = false;
            const double own
                = element.styleProperty(QStringLiteral("opacity"), QWebElement::ComputedStyle).toDouble(&isNumber);
            if (isNumber)
                opacity *= own;
        }
        if (opacity < leastOpacity)
            return false;
    }
    return true;
}

void HbWebPage::loadForUser(const QUrl &url)
{
    userRequested = url;
    mainFrame()->load(url);
}

void HbWebPage::passUserActivationTo(HbWebPage *page)
{
    activation.passTo(page->activation);
}

bool HbWebPage::event(QEvent *event)
{
    if (!UserActivation::isDeliberateInput(event))
        return QWebPage::event(event);
    QWebFrame *frame = frameOfInput(event);
    if (frame && isShown(frame))
        activation.noteIn(frame);
    else
        frame = nullptr;
    // Links followed while the engine handles this input are followed for its frame.
    const QPointer<QWebFrame> outerInputFrame = inputFrame;
    inputFrame = frame;
    const bool handled = QWebPage::event(event);
    inputFrame = outerInputFrame;
    return handled;
}

void HbWebPage::slotUpdateJavaScriptObjects()
{
    // The previous document's handlers must hear nothing more, whatever comes next.
    if (documentBridge)
        documentBridge->retire();
    if (!clientManager)
        return;
    // The document's own URL, after any redirect: the requested one may name another host.
    const QUrl documentUrl = mainFrame()->url();
    if (!isBridgeDocument(documentUrl)) {
        if (!documentUrl.isEmpty())
            qDebug() << "no session bridge for" << documentUrl.toString();
        return;
    }
    documentBridge = new HbX2GoClientBridge(clientManager, this);
    mainFrame()->addToJavaScriptWindowObject(QStringLiteral("x2goClientManager"), documentBridge, QWebFrame::QtOwnership);
}

void HbWebPage::slotWindowCloseRequested()
{
    disconnect(this, &QWebPage::windowCloseRequested, this, &HbWebPage::slotWindowCloseRequested);
    disconnect(this, &QWebPage::geometryChangeRequested, this, &HbWebPage::slotGeometryChangeRequested);
    if (QWidget *pageView = view())
        pageView->close();
}

void HbWebPage::slotGeometryChangeRequested(const QRect &rect)
{
    if (QWidget *pageView = view())
        pageView->setGeometry(rect);
}

void HbWebPage::javaScriptConsoleMessage(const QString &message, int lineNumber, const QString &sourceID)
{
    // The engine's own report of an address the network manager's Content-Security-Policy
    // kept a WebSocket or request from: no line and no script (page script's messages have both).
    static const QRegularExpression refusal(
        QStringLiteral("^Refused to (?:connect to|load media from) '([^']*)' because it violates the following Content "
                       "Security Policy directive"));
    const QRegularExpressionMatch match = refusal.match(message);
    auto *manager = qobject_cast<HbNetworkManager *>(networkAccessManager());
    if (lineNumber != 0 || !sourceID.isEmpty() || !match.hasMatch() || !manager)
        return;
    const QUrl url(match.captured(1));
    const QString scheme = url.scheme();
    const bool socket = scheme == QLatin1String("ws") || scheme == QLatin1String("wss");
    manager->logRefusal(socket ? QStringLiteral("socket refused, host not in the brand's lists:")
                               : QStringLiteral("request refused, host not in the brand's lists:"),
        url.host().isEmpty() ? scheme + QLatin1Char(':') : url.host());
}

bool HbWebPage::extension(Extension extension, const ExtensionOption *option, ExtensionReturn *output)
{
    // A response handed over as a download ends the frame's load with this error; the
    // document shown before stays, without the engine's error page in its place.
    const int frameLoadInterruptedByPolicyChange = 102;
    if (extension == ErrorPageExtension) {
        const auto *error = static_cast<const ErrorPageExtensionOption *>(option);
        if (error->domain == WebKit && error->error == frameLoadInterruptedByPolicyChange) {
            if (error->frame == mainFrame())
                loadBecameDownload = true;
            return false;
        }
        // The portal cannot be reached: a page of our own says why and tries again.
        if (error->domain == QtNetwork && error->frame == mainFrame() && UnreachablePage::covers(error->error)) {
            qDebug() << "cannot reach" << error->url.toString() << error->error << error->errorString;
            auto *page = static_cast<ErrorPageExtensionReturn *>(output);
            page->content = UnreachablePage::html(error->url, error->error);
            page->contentType = QStringLiteral("text/html");
            page->encoding = QStringLiteral("utf-8");
            page->baseUrl = error->url;
            unreachable = error->url;
            retryTimer->start(UnreachablePage::retryIntervalMs);
            return true;
        }
    }
    return QWebPage::extension(extension, option, output);
}

bool HbWebPage::takeLoadBecameDownload()
{
    const bool becameDownload = loadBecameDownload;
    loadBecameDownload = false;
    return becameDownload;
}

void HbWebPage::slotRetryUnreachable()
{
    // The user went elsewhere, or the page shows something else: nothing more to try.
    if (mainFrame()->findFirstElement(QStringLiteral("body#") + QLatin1String(UnreachablePage::pageId)).isNull()
        || mainFrame()->url() != unreachable) {
        retryTimer->stop();
        return;
    }
    if (retryProbe)
        return;
    // A small request first: the page is loaded again only once the server answers.
    QNetworkRequest request(unreachable);
    request.setTransferTimeout(UnreachablePage::retryIntervalMs);
    QNetworkReply *probe = networkAccessManager()->head(request);
    retryProbe = probe;
    connect(probe, &QNetworkReply::finished, this, [this, probe] {
        probe->deleteLater();
        if (UnreachablePage::covers(probe->error()))
            return;
        qDebug() << "reachable again, loading" << unreachable.toString();
        retryTimer->stop();
        mainFrame()->load(unreachable);
    });
}

DownloadHandler *HbWebPage::downloads() const
{
    const auto *manager = qobject_cast<HbNetworkManager *>(networkAccessManager());
    return manager ? manager->downloadHandler() : nullptr;
}

void HbWebPage::slotUnsupportedContent(QNetworkReply *reply)
{
    // The downloads' owner outlives this page and ends the download on its own.
    if (DownloadHandler *handler = downloads()) {
        const QNetworkRequest request = reply->request();
        const auto *target = qobject_cast<const QWebFrame *>(request.originatingObject());
        handler->handleUnsupportedContent(reply, view(), takeUserAction(request, target, false));
        return;
    }
    qWarning() << "no download owner, dropping" << reply->url().toString();
    reply->abort();
    reply->deleteLater();
}

// Downloads report to their owner, not to the page; a downloader connected here by hand
// is handed on to it.
void HbWebPage::slotDownloadFinished(QString file)
{
    if (DownloadHandler *handler = downloads())
        handler->downloadFinished(qobject_cast<HbFileDownloader *>(sender()), file, view());
}

void HbWebPage::slotDownloadFailed()
{
    if (DownloadHandler *handler = downloads())
        handler->downloadFailed(qobject_cast<HbFileDownloader *>(sender()), view());
}
