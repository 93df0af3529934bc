#pragma once

#include <QNetworkDiskCache>

// The disk cache of the web pages. It keeps only what a page shows itself: responses
// marked as attachments and types the engine hands over as downloads are never written,
// so a download neither passes through the cache nor stays in it.
class PageCache : public QNetworkDiskCache
{
    Q_OBJECT

public:
    explicit PageCache(QObject *parent = nullptr);

    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override;

    // Whether a response with these headers may be kept.
    static bool isCacheable(const QNetworkCacheMetaData::RawHeaderList &headers);
};
