#pragma once

#include <QString>
#include <QtGlobal>

// Who built this client and when, from the build resource.
struct BuildInfo {
    QString hash = QStringLiteral("INVALID");
    quint32 timestamp = 0;
    QString dateText;
    QString author = QStringLiteral("unknown");
};

// Reads "hash;seconds;date;author"; anything else gives the default BuildInfo.
BuildInfo readBuildInfo(const QString &resourcePath);
