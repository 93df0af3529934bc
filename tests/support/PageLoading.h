#pragma once

class QUrl;
class QWebView;

// Loads url into view and waits for the load to finish; false when it did not finish in time.
bool loadAndWait(QWebView *view, const QUrl &url);
