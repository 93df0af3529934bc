#include "SessionBenchHost.h"

#include "core/Paths.h"

#include <QDir>

namespace {
char multipleFlag[] = "--multiple";
char skipUpdateFlag[] = "--skip-update";
} // namespace

SessionBenchHost::SessionBenchHost(char *programName)
    : arguments{programName, multipleFlag, skipUpdateFlag}
{
    argumentCount = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    application = std::make_unique<QApplication>(argumentCount, arguments.data());
    QDir().mkpath(Paths::x2goSessionPath());
    QDir().mkpath(Paths::x2goHomePath());
    settings = std::make_unique<QSettings>(Paths::settingsFilePath(), QSettings::IniFormat);
    sessions = std::make_unique<HbX2GoClientManager>();
    sessions->setSessionSettings(settings.get(), {});
}
