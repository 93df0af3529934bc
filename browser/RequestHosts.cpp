/*
 * Decides which addresses may be requested and writes the same host lists out as a
 * Content-Security-Policy. Both allows and contentSecurityPolicy work from the whitelist, the
 * bridge origins and the resource hosts, so a new list has to be added to both.
 */
#include "browser/RequestHosts.h"

#include <QRegularExpression>
#include <QUrl>

RequestHosts::RequestHosts(const QStringList &whitelist, const BridgeOrigins &bridgeOrigins,
                           const QStringList &resourceHosts)
    : whitelist(whitelist)
    , bridgeOrigins(bridgeOrigins)
    , resourceHosts(resourceHosts)
{
}

bool RequestHosts::allows(const QUrl &url) const
{
    const QString scheme = url.scheme();
    // The content is the address itself: nothing is sent anywhere.
    if (scheme == QLatin1String("data"))
        return true;
    // Has to precede the scheme check, which would turn away a listed "about:blank".
    if (url.host().isEmpty())
        return listCovers(whitelist, url);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return bridgeOrigins.contains(url) || listCovers(whitelist, url) || listCovers(resourceHosts, url);
}

bool RequestHosts::listCovers(const QStringList &entries, const QUrl &url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    for (const QString &entry : entries) {
        if (entry.isEmpty())
            continue;
        if (host.isEmpty() ? url.toString() == entry : host == entry || host.endsWith(QLatin1Char('.') + entry))
            return true;
    }
    return false;
}

QByteArray RequestHosts::contentSecurityPolicy() const
{
    // Only plain host names go into the header: an entry with anything else in it could end
    // a directive or add one.
    static const QRegularExpression plainHost(QStringLiteral("^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$"));
    QStringList sources;
    for (const QStringList *list : {&whitelist, &resourceHosts}) {
        for (const QString &entry : *list) {
            if (!plainHost.match(entry).hasMatch())
                continue;
            // A "*." source does not match the bare host, so each entry yields two sources for
            // each scheme, eight in all, on any port.
            for (const char *scheme : {"http", "https", "ws", "wss"}) {
                sources << QStringLiteral("%1://%2:*").arg(QLatin1String(scheme), entry);
                sources << QStringLiteral("%1://*.%2:*").arg(QLatin1String(scheme), entry);
            }
        }
    }
    for (const QString &entry : bridgeOrigins.entries()) {
        const QUrl origin(entry);
        if (!plainHost.match(origin.host()).hasMatch())
            continue;
        const int port = origin.port(origin.scheme() == QLatin1String("https") ? 443 : 80);
        const QString socketScheme
            = origin.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws");
        for (const QString &scheme : {origin.scheme(), socketScheme})
            sources << QStringLiteral("%1://%2:%3").arg(scheme, origin.host()).arg(port);
    }
    // A host on both lists would otherwise appear twice in the header.
    sources.removeDuplicates();
    sources << QStringLiteral("blob:") << QStringLiteral("data:");
    const QString list = sources.join(QLatin1Char(' '));
    return QStringLiteral("connect-src %1; media-src %1").arg(list).toLatin1();
}
