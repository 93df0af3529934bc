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
    if (type == QNetworkProxyQuery::TcpSocket || type == QNetworkProxyQuery::UdpSocket) {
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
            // No usable proxy: the socket fails before it looks the host up.
            return {};
        }
    }
    const QList<QNetworkProxy> proxies = systemProxyForQuery(query);
    return proxies.isEmpty() ? QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)} : proxies;
}
