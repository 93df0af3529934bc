#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The page shown in place of the portal when it cannot be reached: what happened in plain
// words, the address, and Try again. The view retries by itself while it shows it.
class UnreachablePage
{
public:
    // Whether a network error of a page's load (QNetworkReply::NetworkError) means the
    // server could not be reached at all, rather than an answer the server gave.
    static bool covers(int networkError);
    // What happened, in a sentence for the user.
    static QString reason(int networkError, const QUrl &url);
    // The whole page for url.
    static QByteArray html(const QUrl &url, int networkError);
    // The id of the page's body: a document with it is this page.
    static const char pageId[];

    // Between two checks whether the portal answers again.
    static int retryIntervalMs;
};
