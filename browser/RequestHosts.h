#pragma once

#include "browser/BridgeOrigins.h"

#include <QStringList>

class QUrl;

// The hosts the web engine may ask for anything: the whitelist's (pages shown inside), the
// session bridge's origins and the brand's resource hosts (a content network the portal's
// pages load from). A request to any other host is never sent.
class RequestHosts
{
public:
    RequestHosts(const QStringList &whitelist, const BridgeOrigins &bridgeOrigins, const QStringList &resourceHosts);

    bool allows(const QUrl &url) const;
    // The same hosts as a Content-Security-Policy for every document and worker the engine
    // gets: WebSockets and media may reach only them (and blob: and data: content). The
    // engine's WebSockets to loopback addresses and names starting "localhost." ask no
    // proxy settings, so this is what keeps them to the lists.
    QByteArray contentSecurityPolicy() const;

    // An entry covers its own host and every sub-domain of it; an address without a host
    // only when its whole text is the entry (as "about:blank"). An empty entry covers nothing.
    static bool listCovers(const QStringList &entries, const QUrl &url);

private:
    QStringList whitelist;
    BridgeOrigins bridgeOrigins;
    QStringList resourceHosts;
};
