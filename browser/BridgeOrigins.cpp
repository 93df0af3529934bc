#include "browser/BridgeOrigins.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrl>

namespace {
int defaultPort(const QString &scheme)
{
    // Callers check isWebScheme() first, so anything but https is http here.
    return scheme == QLatin1String("https") ? 443 : 80;
}

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}
} // namespace

BridgeOrigins::BridgeOrigins(const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (entry.trimmed().isEmpty())
            continue;
        const QUrl url(entry.trimmed(), QUrl::StrictMode);
        const QString scheme = url.scheme();
        const QString host = url.host(QUrl::FullyDecoded);
        // A lone "/" counts as no path. An entry with more than an origin is refused whole, not
        // cut down to its origin.
        const bool originOnly = url.userInfo().isEmpty() && (url.path().isEmpty() || url.path() == QLatin1String("/"))
            && !url.hasQuery() && !url.hasFragment();
        if (!url.isValid() || !isWebScheme(scheme) || host.isEmpty() || !originOnly) {
            qWarning() << "session bridge origin ignored, not of the form https://host[:port]:" << entry;
            continue;
        }
        // A plain-http document can be replaced by anybody on the way; only loopback is exempt.
        if (scheme == QLatin1String("http") && !isLoopbackHost(host)) {
            qWarning() << "session bridge origin ignored, plain http only for loopback hosts:" << entry;
            continue;
        }
        origins.append(Origin{scheme, host, url.port(defaultPort(scheme))});
    }
}

bool BridgeOrigins::contains(const QUrl &url) const
{
    const QString scheme = url.scheme();
    if (!isWebScheme(scheme))
        return false;
    const QString host = url.host(QUrl::FullyDecoded);
    const int port = url.port(defaultPort(scheme));
    for (const Origin &origin : origins) {
        if (origin.scheme == scheme && origin.host == host && origin.port == port)
            return true;
    }
    return false;
}

QStringList BridgeOrigins::entries() const
{
    QStringList list;
    for (const Origin &origin : origins) {
        QUrl url;
        url.setScheme(origin.scheme);
        url.setHost(origin.host);
        url.setPort(origin.port);
        list << url.toString();
    }
    return list;
}

bool BridgeOrigins::isLoopbackHost(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
