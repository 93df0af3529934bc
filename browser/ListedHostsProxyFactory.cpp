#include "browser/ListedHostsProxyFactory.h"

#include "browser/RequestHosts.h"
#include "core/BrandProfile.h"
#include "core/ClientContext.h"
#include "core/TextResources.h"

#include <QDebug>
#include <QMutexLocker>
#include <QUrl>

ListedHostsProxyFactory::ListedHostsProxyFactory()
    : bridgeOrigins(readLines(BrandProfile::bridgeOriginsResource))
{
}

QList<QNetworkProxy> ListedHostsProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const QNetworkProxyQuery::QueryType type = query.queryType();
    if (type != QNetworkProxyQuery::TcpSocket && type != QNetworkProxyQuery::UdpSocket) {
        const QList<QNetworkProxy> proxies = systemProxyForQuery(query);
        return proxies.isEmpty() ? QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)} : proxies;
    }
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    address.setHost(query.peerHostName());
    address.setPort(query.peerPort());
    const ClientContext *context = ClientContext::current();
    const StartupConfig config = context ? context->startupConfig() : StartupConfig();
    if (!RequestHosts(config.whitelist, bridgeOrigins, config.resourceHosts).allows(address)) {
        QMutexLocker locker(&refusedMutex);
        if (!refusedHosts.contains(address.host())) {
            refusedHosts.insert(address.host());
            qWarning().noquote() << "socket refused, host not in the brand's lists:"
                                 << QLatin1Char('"') + address.host() + QLatin1Char('"');
        }
        // No proxy and no direct connection: the socket fails before it looks the host up.
        // (An empty answer would mean a direct connection.)
        return {QNetworkProxy(QNetworkProxy::DefaultProxy)};
    }
    // A socket to a listed host (a page's WebSocket) is a tunnel to a web server: it takes the
    // proxy the system names for secure web addresses, as a browser's WebSocket does, not
    // only the one for all protocols.
    const QList<QNetworkProxy> proxies = systemProxyForQuery(QNetworkProxyQuery(address));
    for (const QNetworkProxy &proxy : proxies) {
        if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy
            && (proxy.capabilities() & QNetworkProxy::TunnelingCapability))
            return {proxy};
    }
    const QList<QNetworkProxy> socketProxies = systemProxyForQuery(query);
    return socketProxies.isEmpty() ? QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)} : socketProxies;
}
