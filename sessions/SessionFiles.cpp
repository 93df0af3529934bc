#include "sessions/SessionFiles.h"

#include "core/TextResources.h"
#include "platform/Platform.h"
#include "sessions/SessionSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace SessionFiles {

namespace {

// The portal's text is UTF-8; it is written and first read as such.
const char *const configCodec = "UTF-8";

// The configuration in the settings library's own form, written without a text codec: plain
// ASCII, every value quoted or escaped where it needs it and every other character as an
// escape. The session program reads that with or without a codec of its own, and a value
// (a key path with ",", ";" or a double quote) stays one value.
void rewriteInProgramForm(const QString &path, const std::function<QVariant(const QVariant &)> &transform)
{
    if (!QFileInfo(path).isFile())
        return;
    std::vector<std::pair<QString, QVariant>> values;
    {
        QSettings portal(path, QSettings::IniFormat);
        portal.setIniCodec(configCodec);
        if (portal.status() != QSettings::NoError)
            return;
        const QStringList keys = portal.allKeys();
        values.reserve(static_cast<size_t>(keys.size()));
        for (const QString &key : keys)
            values.emplace_back(key, transform(portal.value(key)));
    }
    if (!QFile::remove(path))
        return;
    QSettings config(path, QSettings::IniFormat);
    // The file is new and nothing reads it before the session program starts: no temporary
    // file and no flush to the disk, which would hold the page for a disk's round trip.
    config.setAtomicSyncRequired(false);
    for (const auto &value : values)
        config.setValue(value.first, value.second);
    config.sync();
}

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
    config.setAtomicSyncRequired(false);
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
    // The configuration ends at its first NUL byte.
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return;
        const QByteArray bytes = file.readAll();
        const QByteArray text = upToFirstNul(bytes);
        if (text.size() != bytes.size())
            file.resize(text.size());
    }
    const auto substitute = [&keyPath](QString text) {
        text.replace(QStringLiteral("%SESSION_KEY%"), keyPath);
        text.replace(QStringLiteral("%SSH_PROXY_KEYFILE%"), keyPath);
        return text;
    };
    // Value by value through the settings library, so that the path is quoted as it needs.
    rewriteInProgramForm(path, [&substitute](const QVariant &value) -> QVariant {
        if (value.type() == QVariant::StringList) {
            QStringList list = value.toStringList();
            for (QString &item : list)
                item = substitute(item);
            return list;
        }
        if (value.type() == QVariant::String)
            return substitute(value.toString());
        return value;
    });
}

} // namespace SessionFiles
