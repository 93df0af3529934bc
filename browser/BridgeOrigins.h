#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class QUrl;

// The origins (scheme, host and port) whose documents may use the session bridge. Entries
// read "https://host" or "https://host:port"; plain "http" is taken only for a loopback host,
// any other entry is ignored with a warning.
class BridgeOrigins
{
public:
    BridgeOrigins() = default;
    explicit BridgeOrigins(const QStringList &entries);

    bool contains(const QUrl &url) const;
    QStringList entries() const;

    static bool isLoopbackHost(const QString &host);

private:
    struct Origin {
        QString scheme;
        QString host;
        int port;
    };

    QVector<Origin> origins;
};
