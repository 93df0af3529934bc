/*
 * Derives the client's files and folders from homePath() by appending fixed names. Only strings
 * are built here; no directory is created or checked. applicationDirPath() stands apart: it asks
 * Qt, which needs the application object to exist.
 */
#include "core/Paths.h"

#include "core/BrandProfile.h"

#include <QCoreApplication>
#include <QDir>

namespace Paths {

QString homePath()
{
    // No separator is added here, so a slash between the two has to come from homeSubdir itself.
    return QDir::homePath() + BrandProfile::homeSubdir;
}

QString logPath()
{
    return homePath() + QStringLiteral("/logs");
}

QString logFilePath()
{
    return logPath() + QStringLiteral("/") + QStringLiteral("client.log");
}

QString x2goHomePath()
{
    return homePath() + QStringLiteral("/x2go/home");
}

QString x2goSessionPath()
{
    return homePath() + QStringLiteral("/x2go/sessions");
}

QString cachePath()
{
    return homePath() + QStringLiteral("/cache");
}

QString settingsFilePath()
{
    return homePath() + QStringLiteral("/settings.ini");
}

QString cookieFilePath()
{
    return homePath() + QStringLiteral("/cookies.ini");
}

QString applicationDirPath()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace Paths
