/*
 * Derives both paths from Paths::applicationDirPath(), and builds environment() and
 * pluginPathAssignment() from the same name and value functions, so the two forms of the setting
 * cannot drift apart.
 */
#include "sessions/SessionProgram.h"

#include "core/Paths.h"

namespace SessionProgram {

QString path()
{
    return Paths::applicationDirPath() + QStringLiteral("/x2goclient");
}

QProcessEnvironment environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert() replaces a value inherited from the system environment.
    environment.insert(pluginPathVariable(), pluginPath());
    return environment;
}

QString pluginPathVariable()
{
    return QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH");
}

QString pluginPath()
{
    return Paths::applicationDirPath() + QStringLiteral("/platforms");
}

QString pluginPathAssignment()
{
    return pluginPathVariable() + QLatin1Char('=') + pluginPath();
}

} // namespace SessionProgram
