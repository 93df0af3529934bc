/*
 * Keeps attachments and types the engine does not show out of the disk cache, judging by the
 * response headers alone. The network manager calls prepare before it stores a body; prepare asks
 * isCacheable and either returns null or lets the base class open the entry.
 */
#include "browser/PageCache.h"

#include <QSet>

namespace {

// Header names are compared without regard to case; the first match wins and a missing header
// gives an empty value.
QByteArray headerValue(const QNetworkCacheMetaData::RawHeaderList &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

// The header's first item, before any parameters, in lower case.
QByteArray firstItem(const QByteArray &value)
{
    // "Text/HTML; charset=utf-8" becomes "text/html", which the exact comparisons below rely on.
    const int semicolon = value.indexOf(';');
    return (semicolon < 0 ? value : value.left(semicolon)).trimmed().toLower();
}

bool isAttachment(const QByteArray &contentDisposition)
{
    return firstItem(contentDisposition) == "attachment";
}

// Types the engine shows in a page; everything else becomes a download.
bool isShownType(const QByteArray &contentType)
{
    const QByteArray type = firstItem(contentType);
    static const QSet<QByteArray> textDownloads = {
        "text/calendar", "text/x-calendar", "text/vcalendar", "text/x-vcalendar", "text/vcard", "text/x-vcard",
        "text/directory", "text/ldif", "text/qif", "text/x-qif", "text/x-csv", "text/x-vcf", "text/rtf",
    };
    static const QSet<QByteArray> shown = {
        "application/javascript", "application/x-javascript", "application/ecmascript", "application/json",
        "application/xml", "application/xhtml+xml", "image/png", "image/jpeg", "image/gif", "image/webp",
        "image/bmp", "image/x-icon", "image/vnd.microsoft.icon", "image/svg+xml",
    };
    // Text types are kept unless listed as downloads, all others only when listed as shown:
    // "text/css" is kept, "application/pdf" is not, nor is a response without a type.
    if (type.startsWith("text/"))
        return !textDownloads.contains(type);
    return shown.contains(type);
}

} // namespace

PageCache::PageCache(QObject *parent)
    : QNetworkDiskCache(parent)
{
}

bool PageCache::isCacheable(const QNetworkCacheMetaData::RawHeaderList &headers)
{
    return !isAttachment(headerValue(headers, "Content-Disposition")) && isShownType(headerValue(headers, "Content-Type"));
}

QIODevice *PageCache::prepare(const QNetworkCacheMetaData &metaData)
{
    // Null tells the network manager not to store this response; the page or download still
    // receives it.
    if (!isCacheable(metaData.rawHeaders()))
        return nullptr;
    return QNetworkDiskCache::prepare(metaData);
}
