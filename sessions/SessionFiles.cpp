#include "sessions/SessionFiles.h"

#include "core/TextResources.h"
#include "platform/Platform.h"
#include "sessions/SessionSettings.h"

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>

#include <algorithm>

namespace SessionFiles {

namespace {

// The configuration is read back as UTF-8, so it is written and merged as UTF-8 too:
// a session name outside ASCII then reaches the session program as the portal sent it.
const char *const configCodec = "UTF-8";

// VNC sessions never ask for more than this, whatever the user chose.
constexpr QSize vncMaximumSize(1024, 768);

bool startsWithAny(const QString &text, const QStringList &prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
        [&text](const QString &prefix) { return text.startsWith(prefix, Qt::CaseInsensitive); });
}

} // namespace

void writeTextFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream.setCodec(configCodec);
    stream << text;
    stream.flush();
    file.close();
}

void writeKeyFile(const QString &path, const QString &text)
{
    if (!platform::createOwnerOnlyFile(path.toStdString()))
        return;
    writeTextFile(path, text);
}

QString keyFilePath(const QString &sessionDirectory)
{
    QString path = sessionDirectory + QLatin1Char('/') + QLatin1String(keyFileName);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

void adjustSessionConfig(const QString &path, const QSettings &settings, const DesktopGeometry &desktop)
{
    const QVariantMap resolution = settings.value(SessionSettings::resolutionKey).toMap();
    const QVariantMap keyboard = settings.value(SessionSettings::keyboardLayoutKey).toMap();
    const bool accommodate
        = settings.value(SessionSettings::accommodateResolutionKey, SessionSettings::defaultAccommodateResolution).toBool();

    int width = resolution.value(QStringLiteral("width")).toInt();
    int height = resolution.value(QStringLiteral("height")).toInt();
    if (accommodate) {
        width -= (desktop.screen.width() - desktop.available.width())
            + (desktop.windowFrame.width() - desktop.window.width());
        height -= (desktop.screen.height() - desktop.available.height())
            + (desktop.windowFrame.height() - desktop.window.height());
    }
    const bool hasResolution
        = resolution.contains(QStringLiteral("width")) && resolution.contains(QStringLiteral("height"));
    const bool hasKeyboard
        = keyboard.contains(QStringLiteral("locale")) && keyboard.contains(QStringLiteral("layout"));

    QSettings config(path, QSettings::IniFormat);
    config.setIniCodec(configCodec);
    const QStringList groups = config.childGroups();
    for (const QString &group : groups) {
        config.beginGroup(group);
        if (!config.contains(QStringLiteral("layout"))) {
            config.endGroup();
            continue;
        }
        if (hasResolution) {
            const QString command = config.value(QStringLiteral("command")).toString();
            if (startsWithAny(command, {QStringLiteral("rdp"), QStringLiteral("xdm"), QStringLiteral("shadow")})) {
                config.setValue(QStringLiteral("width"), width);
                config.setValue(QStringLiteral("height"), height);
            } else if (startsWithAny(command, {QStringLiteral("vnc")})) {
                config.setValue(QStringLiteral("width"), std::min(width, vncMaximumSize.width()));
                config.setValue(QStringLiteral("height"), std::min(height, vncMaximumSize.height()));
            } else if (startsWithAny(command, {QStringLiteral("serial"), QStringLiteral("telnet")})) {
                config.setValue(QStringLiteral("width"), settings.value(SessionSettings::columnsKey).toUInt());
                config.setValue(QStringLiteral("height"), settings.value(SessionSettings::rowsKey).toUInt());
            }
        }
        if (hasKeyboard) {
            config.setValue(QStringLiteral("layout"), keyboard.value(QStringLiteral("locale")).toString());
            config.setValue(QStringLiteral("type"), keyboard.value(QStringLiteral("layout")).toString());
        }
        config.endGroup();
        break;
    }
}

void substituteKeyPlaceholders(const QString &path, const QString &keyPath)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QByteArray bytes = upToFirstNul(file.readAll());
    file.close();

    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("%SESSION_KEY%"), keyPath);
    text.replace(QStringLiteral("%SSH_PROXY_KEYFILE%"), keyPath);
    writeTextFile(path, text);
}

} // namespace SessionFiles
