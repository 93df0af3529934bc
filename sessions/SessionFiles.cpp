#include "sessions/SessionFiles.h"

#include "app/HbClientApp.h"
#include "browser/HbMainWindow.h"
#include "platform/Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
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
const char *const portalCodec = "UTF-8";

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
        portal.setIniCodec(portalCodec);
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
    for (const auto &value : values)
        config.setValue(value.first, value.second);
    config.sync();
}

bool startsWithAny(const QString &text, const QStringList &prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
        [&text](const QString &prefix) { return text.startsWith(prefix, Qt::CaseInsensitive); });
}

} // namespace

DesktopGeometry DesktopGeometry::current()
{
    DesktopGeometry desktop;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        desktop.screen = screen->geometry().size();
        desktop.available = screen->availableGeometry().size();
    }
    const HbClientApp *app = HbClientApp::instance();
    if (app && app->mainWindow) {
        desktop.windowFrame = app->mainWindow->frameGeometry().size();
        desktop.window = app->mainWindow->size();
    }
    return desktop;
}

void writeTextFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream.setCodec(portalCodec);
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
    QString path = sessionDirectory + QStringLiteral("/session.key");
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

namespace {

// Merges into the first session group that has a "layout" key.
void mergeSettings(const QString &path, const QSettings &settings, int width, int height, bool hasResolution,
    bool hasKeyboard, const QVariantMap &keyboard)
{
    QSettings config(path, QSettings::IniFormat);
    config.setIniCodec(portalCodec);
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
                config.setValue(QStringLiteral("width"), std::min(width, 1024));
                config.setValue(QStringLiteral("height"), std::min(height, 768));
            } else if (startsWithAny(command, {QStringLiteral("serial"), QStringLiteral("telnet")})) {
                config.setValue(QStringLiteral("width"), settings.value(QStringLiteral("columns")).toUInt());
                config.setValue(QStringLiteral("height"), settings.value(QStringLiteral("rows")).toUInt());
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

} // namespace

void adjustSessionConfig(const QString &path)
{
    const HbClientApp *app = HbClientApp::instance();
    if (!app || !app->settings)
        return;
    adjustSessionConfig(path, *app->settings, DesktopGeometry::current());
}

void adjustSessionConfig(const QString &path, const QSettings &settings, const DesktopGeometry &desktop)
{
    const QVariantMap resolution = settings.value(QStringLiteral("resolution")).toMap();
    const QVariantMap keyboard = settings.value(QStringLiteral("keyboardLayout")).toMap();
    const bool accommodate = settings.value(QStringLiteral("accommodateResolution"), true).toBool();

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

    mergeSettings(path, settings, width, height, hasResolution, hasKeyboard, keyboard);
}

void substituteKeyPlaceholders(const QString &path, const QString &keyPath)
{
    // The configuration ends at its first NUL byte.
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return;
        const int nul = file.readAll().indexOf('\0');
        if (nul >= 0)
            file.resize(nul);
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
