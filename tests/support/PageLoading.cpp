/*
 * Loads a page and waits up to five seconds for loadFinished, which also comes when loading fails.
 */
#include "support/PageLoading.h"

#include <QSignalSpy>
#include <QUrl>
#include <QWebPage>
#include <QWebView>

bool loadAndWait(QWebView *view, const QUrl &url)
{
    QSignalSpy loaded(view->page(), &QWebPage::loadFinished);
    view->load(url);
    return loaded.wait();
}
