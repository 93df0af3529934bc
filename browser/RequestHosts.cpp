#include "browser/RequestHosts.h"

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
