/*
 * Sets up the Qt application first, then the folders, the INI settings and the session manager,
 * which gets the settings as a plain pointer. Members are destroyed in reverse order, so the
 * manager goes before the settings it was given. The static helper uses none of this state: it
 * writes the two session files and returns a command line naming them.
 */
#include "SessionBenchHost.h"

#include "core/Paths.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>

namespace {
char multipleFlag[] = "--multiple";
char skipUpdateFlag[] = "--skip-update";
} // namespace

SessionBenchHost::SessionBenchHost(char *programName)
    : arguments{programName, multipleFlag, skipUpdateFlag}
{
    // Counted before the closing null is added, so it is 3. QApplication keeps referring to the
    // count and the array, which is why both are members.
    argumentCount = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    application = std::make_unique<QApplication>(argumentCount, arguments.data());
    QDir().mkpath(Paths::x2goSessionPath());
    QDir().mkpath(Paths::x2goHomePath());
    settings = std::make_unique<QSettings>(Paths::settingsFilePath(), QSettings::IniFormat);
    sessions = std::make_unique<HbX2GoClientManager>();
    sessions->setSessionSettings(settings.get(), {});
}

QStringList SessionBenchHost::writeDirectSession(const QString &directory, const QString &keyText, const QString &configText)
{
    const QString keyPath = directory + QStringLiteral("/session.key");
    const QString configPath = directory + QStringLiteral("/session.conf");
    // Comes before the key text is written; opening with WriteOnly then empties the existing file
    // and leaves its permissions alone.
    platform::createOwnerOnlyFile(keyPath.toStdString());
    QFile keyFile(keyPath);
    if (keyFile.open(QIODevice::WriteOnly))
        keyFile.write(keyText.toUtf8());
    keyFile.close();
    QFile configFile(configPath);
    if (configFile.open(QIODevice::WriteOnly))
        configFile.write(QString(configText).replace(QStringLiteral("%SESSION_KEY%"), keyPath).toUtf8());
    configFile.close();
    return {QStringLiteral("--hide"), QStringLiteral("--debug"), QStringLiteral("--add-to-known-hosts"),
        QStringLiteral("--ppid=%1").arg(platform::currentProcessId()), QStringLiteral("--ssh-key=") + keyPath,
        QStringLiteral("--session-conf=") + configPath, QStringLiteral("--session=Bench"),
        QStringLiteral("--fontsize=14"), QStringLiteral("--home=") + Paths::x2goHomePath()};
}
