/*
 * Reads the build resource into a BuildInfo in one pass, with each failed check returning the
 * defaults rather than a half-filled value.
 */
#include "core/BuildInfo.h"

#include <QFile>
#include <QStringList>

BuildInfo readBuildInfo(const QString &resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return BuildInfo();

    // Empty parts count: "abc;5;;" splits into four and is accepted with an empty date and author.
    const QStringList parts = QString::fromUtf8(file.readAll()).split(QLatin1Char(';'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return BuildInfo();

    bool ok = false;
    const uint seconds = parts.at(1).toUInt(&ok, 10);
    if (!ok)
        return BuildInfo();

    BuildInfo info;
    info.hash = parts.at(0);
    info.timestamp = seconds;
    info.dateText = parts.at(2);
    info.author = parts.at(3);
    return info;
}
