#pragma once

#include "browser/BridgeOrigins.h"

#include <QMutex>
#include <QNetworkProxyFactory>
#include <QSet>

// The program's proxy settings: the system's proxies for every request, and no socket at all
// to a host outside the brand's lists. The web engine opens its WebSockets as plain sockets,
// past the network manager; through this factory they meet the same rule as every request.
// Qt asks no factory for loopback addresses and names starting "localhost."; the pages'
// Content-Security-Policy (PagePolicy) keeps WebSockets off those. The program's own
// connection checks resolve their proxy themselves and are not affected.
class ListedHostsProxyFactory : public QNetworkProxyFactory
{
public:
    ListedHostsProxyFactory();

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

private:
    BridgeOrigins bridgeOrigins;
    // Sockets may ask from other threads; the log names each refused host once.
    QMutex refusedMutex;
    QSet<QString> refusedHosts;
};
