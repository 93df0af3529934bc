#include "browser/HbMainWindow.h"

#include "app/BrandProfile.h"
#include "app/HbClientApp.h"
#include "browser/HbNetworkManager.h"

#include <QIcon>
#include <QUrl>
#include <QWebPage>
#include <QWebView>

HbMainWindow::HbMainWindow()
{
    setWindowTitle(BrandProfile::displayName + QStringLiteral(" Version ") + HbClientApp::instance()->version);
    setWindowIcon(QIcon(BrandProfile::appIconResource));
    webView = new QWebView(this);
    webView->page()->setNetworkAccessManager(HbClientApp::instance()->networkManager);
    setCentralWidget(webView);
    resize(800, 600);
    webView->load(QUrl(QStringLiteral("http://") + BrandProfile::loginHost));
}
