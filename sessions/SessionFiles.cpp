#include "sessions/SessionFiles.h"

#include "platform/Platform.h"
#include "sessions/Clipboard.h"
#include "sessions/SessionKeyPolicy.h"
#include "sessions/SessionSettings.h"

#include <QFile>
#include <QPair>
#include <QSettings>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>

#include <algorithm>

namespace SessionFiles {

namespace {

// The portal's text is UTF-8; it is written and read as such.
const char *const configCodec = "UTF-8";

// VNC sessions never ask for more than this, whatever the user chose.
constexpr QSize vncMaximumSize(1024, 768);

bool startsWithAny(const QString &text, const QStringList &prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
        [&text](const QString &prefix) { return text.startsWith(prefix, Qt::CaseInsensitive); });
}

// "rootless" of the current group as the session program reads it: absent means a desktop.
bool isRootless(const QSettings &config)
{
    const QString value = config.value(QStringLiteral("rootless")).toString().trimmed().toLower();
    return value == QLatin1String("true") || value == QLatin1String("1") || value == QLatin1String("yes")
        || value == QLatin1String("on");
}

// Merges the stored settings into the first group of `config` that has a "layout" key.
void adjustSessionConfig(QSettings &config, const QSettings &settings, const DesktopGeometry &desktop)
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
            } else if (!isRootless(config)) {
                // Every other command runs on a remote desktop of its own (a desktop environment,
                // or one program such as a terminal): that desktop gets the chosen size. Only a
                // rootless session has none; its windows open on the local desktop.
                config.setValue(QStringLiteral("width"), width);
                config.setValue(QStringLiteral("height"), height);
            }
        }
        if (hasKeyboard) {
            config.setValue(QStringLiteral("layout"), keyboard.value(QStringLiteral("locale")).toString());
            config.setValue(QStringLiteral("type"), keyboard.value(QStringLiteral("layout")).toString());
        }
        config.endGroup();
        return;
    }
}

// The settings library's name for keys outside any group.
constexpr char generalGroup[] = "General";

// The group of the session `name`: the group of that name, else the first whose "name" key is
// it; a null string when there is none.
QString sessionGroup(QSettings &config, const QString &name)
{
    if (name == QLatin1String(generalGroup))
        return config.childKeys().isEmpty() ? QString() : name;
    const QStringList groups = config.childGroups();
    if (groups.contains(name))
        return name;
    for (const QString &group : groups) {
        const QVariant value = config.value(group + QStringLiteral("/name"));
        if (value.userType() == QMetaType::QString && value.toString() == name)
            return group;
    }
    return QString();
}

// A key as the session program names it: the settings library reads the bytes of a key one
// character each, so a portal's UTF-8 key is read back as UTF-8 where it is valid UTF-8.
QString keyName(const QString &key)
{
    const bool latin1 = std::all_of(key.begin(), key.end(), [](QChar c) { return c.unicode() <= 0xFF; });
    if (!latin1 || std::all_of(key.begin(), key.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return key;
    const QByteArray bytes = key.toLatin1();
    const QString text = QString::fromUtf8(bytes);
    return text.toUtf8() == bytes ? text : key;
}

// A value as the session program compares it: a list with its items joined by commas.
QString valueText(const QVariant &value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// False when `value` names no placeholder.
bool substituteKeyPlaceholders(QVariant &value, const QString &keyPath)
{
    const auto substitute = [&keyPath](QString &text) {
        const QString before = text;
        text.replace(QStringLiteral("%SESSION_KEY%"), keyPath);
        text.replace(QStringLiteral("%SSH_PROXY_KEYFILE%"), keyPath);
        return text != before;
    };
    bool changed = false;
    if (value.userType() == QMetaType::QStringList) {
        QStringList list = value.toStringList();
        for (QString &item : list)
            changed = substitute(item) || changed;
        value = list;
    } else if (value.userType() == QMetaType::QString) {
        QString text = value.toString();
        changed = substitute(text);
        value = text;
    }
    return changed;
}

// Every group's clipboard gets at most the directions the user allows; a user who allows both
// ways leaves the portal's value as it is.
void restrictClipboard(QSettings &config, const QSettings &settings)
{
    const QString user = Clipboard::userChoice(settings.value(Clipboard::settingKey).toString());
    if (user == Clipboard::both)
        return;
    // The session's group, or the top level when the session is the [General] one.
    QStringList groups = config.childGroups();
    if (!config.childKeys().isEmpty())
        groups.append(QString());
    for (const QString &group : groups) {
        const QString key = group.isEmpty() ? QStringLiteral("clipboard") : group + QStringLiteral("/clipboard");
        const QVariant portal = config.value(key);
        const QString asked = portal.userType() == QMetaType::QStringList ? portal.toStringList().join(QLatin1Char(','))
                                                                          : portal.toString();
        config.setValue(key, Clipboard::stricter(asked, user));
    }
}

} // namespace

void writeTextFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream.setCodec(configCodec);
    stream << text;
}

void writeKeyFile(const QString &path, const QString &text)
{
    QByteArray bytes = text.toUtf8();
#ifdef Q_OS_WIN
    // As in a text file: line feeds become the platform's line ends.
    bytes.replace("\n", "\r\n");
#endif
    // Created and written with one opening.
    platform::createOwnerOnlyFile(path.toStdString(), bytes.toStdString());
}

QString keyFilePath(const QString &sessionDirectory)
{
    QString path = sessionDirectory + QLatin1Char('/') + QLatin1String(keyFileName);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

QStringList writeSessionConfig(const QString &path, const QString &configText, const QString &sessionName,
    const QString &keyPath, const QSettings *settings, const DesktopGeometry &desktop)
{
    const int nul = configText.indexOf(QChar(0));
    writeTextFile(path, nul >= 0 ? configText.left(nul) : configText);

    const SessionKeyPolicy &policy = SessionKeyPolicy::standard();
    QString group;
    QList<QPair<QString, QVariant>> values;
    {
        QSettings portal(path, QSettings::IniFormat);
        portal.setIniCodec(configCodec);
        if (portal.status() == QSettings::NoError && policy.isValid()) {
            group = sessionGroup(portal, sessionName);
            if (!group.isNull()) {
                const bool general = group == QLatin1String(generalGroup);
                if (!general)
                    portal.beginGroup(group);
                const QStringList keys = general ? portal.childKeys() : portal.allKeys();
                for (const QString &key : keys)
                    values.append({ key, portal.value(key) });
            }
        }
    }
    // Written anew without a codec: plain ASCII with every other character escaped, which the
    // session program reads with or without a codec of its own, and a value (a key path with
    // ",", ";" or a double quote) stays one value. The portal's comments are not kept.
    if (!QFile::remove(path))
        return {};
    if (group.isNull()) {
        // Nothing of a text that is no INI, or names no such session, reaches a session program.
        writeTextFile(path, QString());
        return {};
    }
    QStringList refused;
    QSettings config(path, QSettings::IniFormat);
    if (group != QLatin1String(generalGroup))
        config.beginGroup(group);
    for (const auto &value : values) {
        if (policy.isPassedOn(value.first)) {
            config.setValue(value.first, value.second);
        } else {
            // Judged as the session program sees it: the placeholders filled.
            QVariant asGiven = value.second;
            substituteKeyPlaceholders(asGiven, keyPath);
            if (!policy.asksForNothing(value.first, valueText(asGiven), keyPath))
                refused.append(policy.refusedLine(keyName(value.first)));
        }
    }
    // Written although the session program forces them off: another one may default them on.
    for (const auto &off : policy.offValues())
        config.setValue(off.first, off.second);
    for (const QString &key : policy.ownKeyFileKeys())
        config.setValue(key, keyPath);
    if (!config.group().isEmpty())
        config.endGroup();
    if (settings) {
        adjustSessionConfig(config, *settings, desktop);
        restrictClipboard(config, *settings);
    }
    const QStringList keys = config.allKeys();
    for (const QString &key : keys) {
        QVariant value = config.value(key);
        if (substituteKeyPlaceholders(value, keyPath))
            config.setValue(key, value);
    }
    return refused;
}

} // namespace SessionFiles
