#pragma once

#include "core/BuildInfo.h"

#include <QString>
#include <QStringList>

// What the client knows once it has started and never changes afterwards: its version and
// build, the command-line flags and the compiled-in navigation lists. The parts below the
// application object receive it as a value and never write it.
struct StartupConfig {
    QString version;
    BuildInfo buildInfo;
    bool debugMode = false;
    bool skipUpdate = false;
    bool allowMultiple = false;
    bool sslEnabled = true;
    QStringList whitelist;
    // Hosts the pages may load resources from besides the whitelist's (a content network).
    QStringList resourceHosts;
    QStringList blacklistedExtensions;
};
