#include "sessions/SessionProgram.h"

#include "core/Paths.h"

namespace SessionProgram {

namespace {
const char pluginPathVariable[] = "QT_QPA_PLATFORM_PLUGIN_PATH";

QString pluginPath()
{
    return Paths::applicationDirPath() + QStringLiteral("/platforms");
}
} // namespace

QString path()
{
    return Paths::applicationDirPath() + QStringLiteral("/x2goclient");
}

QProcessEnvironment environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(pluginPathVariable), pluginPath());
    return environment;
}

QString pluginPathAssignment()
{
    return QLatin1String(pluginPathVariable) + QLatin1Char('=') + pluginPath();
}

} // namespace SessionProgram
