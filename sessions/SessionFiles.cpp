#include "sessions/SessionFiles.h"

#include "platform/Platform.h"
#include "core/TextResources.h"
#include "sessions/IniWriter.h"
#include "sessions/PlainIniReader.h"
#include "sessions/SessionSettings.h"

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>

#include <algorithm>

namespace SessionFiles {

namespace {

// The portal's text is UTF-8; it is written and first read as such.
const char *const configCodec = "UTF-8";

// The configuration's values by key, in the order in which the settings library lists them.
using ConfigValues = QMap<QString, QVariant>;

// ext4 writes a file that was truncated to nothing back to the disk when it is closed (its
// guard for files replaced in place), which holds the caller for a fraction of a millisecond
// per file. So files are never emptied on opening here: a new file is written, or the old
// content overwritten and what is left of it cut off.

// Opens `file` to overwrite its content; cutOffOldContent() after writing. Binary only: in
// text mode the position would not count the carriage returns that Windows adds.
bool openForOverwriting(QFile &file)
{
    return file.open(QIODevice::ReadWrite) || file.open(QIODevice::WriteOnly);
}

void cutOffOldContent(QFile &file)
{
    const qint64 written = file.pos();
    if (file.size() > written)
        file.resize(written);
}

// VNC sessions never ask for more than this, whatever the user chose.
constexpr QSize vncMaximumSize(1024, 768);

bool startsWithAny(const QString &text, const QStringList &prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
        [&text](const QString &prefix) { return text.startsWith(prefix, Qt::CaseInsensitive); });
}

// The entry the settings library takes for `key`.
ConfigValues::iterator findKey(ConfigValues &values, const QString &key)
{
    const auto exact = values.find(key);
    if (exact != values.end() || !IniWriter::keysIgnoreCase())
        return exact;
    const QString lower = key.toLower();
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.key().toLower() == lower)
            return it;
    }
    return values.end();
}

// An existing key keeps its spelling, as with the settings library.
void setKey(ConfigValues &values, const QString &key, const QVariant &value)
{
    const auto it = findKey(values, key);
    if (it != values.end())
        it.value() = value;
    else
        values.insert(key, value);
}

QStringList childGroups(const ConfigValues &values)
{
    QStringList groups;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        if (slash > 0)
            groups.append(it.key().left(slash));
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

// What the settings library remembers of a file it read. It reads the file again only when
// its size or modification time changed, so a file of the same size rewritten within the same
// tick of the file system's clock would look unchanged to a later reader in this program.
struct FileStamp {
    qint64 size = -1;
    QDateTime modified;
};

// Reads the configuration as the settings library reads it; false when there is nothing to
// read or the text is not INI.
bool readConfig(const QString &path, ConfigValues &values, FileStamp &stamp)
{
    {
        // The configuration ends at its first NUL byte.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const int nul = file.readAll().indexOf('\0');
        if (nul >= 0 && !QFile::resize(path, nul))
            return false;
        stamp.size = file.size();
        stamp.modified = file.fileTime(QFileDevice::FileModificationTime);
    }
    // Reading takes no lock and writes nothing.
    QSettings config(path, QSettings::IniFormat);
    config.setIniCodec(configCodec);
    if (config.status() != QSettings::NoError)
        return false;
    const QStringList keys = config.allKeys();
    for (const QString &key : keys)
        values.insert(key, config.value(key));
    return true;
}

// "rootless" as the session program reads it: absent means a desktop.
bool isRootless(ConfigValues &values, const QString &prefix)
{
    const auto found = findKey(values, prefix + QStringLiteral("rootless"));
    if (found == values.end())
        return false;
    const QString value = found.value().toString().trimmed().toLower();
    return value == QLatin1String("true") || value == QLatin1String("1") || value == QLatin1String("yes")
        || value == QLatin1String("on");
}

// Merges the stored settings into the first group that has a "layout" key; false when
// nothing was set.
bool mergeSettings(ConfigValues &values, const QSettings &settings, const DesktopGeometry &desktop)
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

    const QStringList groups = childGroups(values);
    for (const QString &group : groups) {
        const QString prefix = group + QLatin1Char('/');
        if (findKey(values, prefix + QStringLiteral("layout")) == values.end())
            continue;
        bool changed = false;
        const auto set = [&values, &prefix, &changed](const char *key, const QVariant &value) {
            setKey(values, prefix + QLatin1String(key), value);
            changed = true;
        };
        if (hasResolution) {
            const auto found = findKey(values, prefix + QStringLiteral("command"));
            const QString command = found != values.end() ? found.value().toString() : QString();
            if (startsWithAny(command, {QStringLiteral("rdp"), QStringLiteral("xdm"), QStringLiteral("shadow")})) {
                set("width", width);
                set("height", height);
            } else if (startsWithAny(command, {QStringLiteral("vnc")})) {
                set("width", std::min(width, vncMaximumSize.width()));
                set("height", std::min(height, vncMaximumSize.height()));
            } else if (startsWithAny(command, {QStringLiteral("serial"), QStringLiteral("telnet")})) {
                set("width", settings.value(SessionSettings::columnsKey).toUInt());
                set("height", settings.value(SessionSettings::rowsKey).toUInt());
            } else if (!isRootless(values, prefix)) {
                // Every other command runs on a remote desktop of its own (a desktop environment,
                // or one program such as a terminal): that desktop gets the chosen size. Only a
                // rootless session has none; its windows open on the local desktop.
                set("width", width);
                set("height", height);
            }
        }
        if (hasKeyboard) {
            set("layout", keyboard.value(QStringLiteral("locale")).toString());
            set("type", keyboard.value(QStringLiteral("layout")).toString());
        }
        return changed;
    }
    return false;
}

void substitutePlaceholders(ConfigValues &values, const QString &keyPath)
{
    const auto substitute = [&keyPath](QString &text) {
        text.replace(QStringLiteral("%SESSION_KEY%"), keyPath);
        text.replace(QStringLiteral("%SSH_PROXY_KEYFILE%"), keyPath);
    };
    for (QVariant &value : values) {
        if (value.userType() == QMetaType::QStringList) {
            QStringList list = value.toStringList();
            for (QString &item : list)
                substitute(item);
            value = list;
        } else if (value.userType() == QMetaType::QString) {
            QString text = value.toString();
            substitute(text);
            value = text;
        }
    }
}

// The configuration in the settings library's own form, written without a text codec: plain
// ASCII, every value quoted or escaped where it needs it and every other character as an
// escape. The session program reads that with or without a codec of its own, and a value
// (a key path with ",", ";" or a double quote) stays one value. Comments are not kept.
// `read`: what the settings library knows of the file; null when it has not read it, and the
// file as it is before the writing counts instead.
void writeConfig(const QString &path, const ConfigValues &values, const FileStamp *read)
{
    IniWriter writer;
    bool plain = true;
    for (auto it = values.begin(); plain && it != values.end(); ++it) {
        plain = IniWriter::canWrite(it.value());
        writer.setValue(it.key(), it.value());
    }
    if (plain) {
        QFile file(path);
        if (!openForOverwriting(file))
            return;
        FileStamp before = read ? *read : FileStamp();
        if (!read && file.size() > 0) {
            before.size = file.size();
            before.modified = file.fileTime(QFileDevice::FileModificationTime);
        }
        const QByteArray text = writer.text();
        if (file.write(text) != text.size())
            return;
        cutOffOldContent(file);
        file.flush();
        if (file.size() == before.size && file.fileTime(QFileDevice::FileModificationTime) == before.modified)
            file.setFileTime(before.modified.addMSecs(1), QFileDevice::FileModificationTime);
        return;
    }
    // Values in the settings library's binary forms ("@Size(...)", "@Variant(...)") are
    // written by the library itself, which locks the file and flushes it to the disk.
    if (!QFile::remove(path))
        return;
    QSettings config(path, QSettings::IniFormat);
    config.setAtomicSyncRequired(false);
    for (auto it = values.begin(); it != values.end(); ++it)
        config.setValue(it.key(), it.value());
    config.sync();
}

// The settings (when given) merged and the placeholders filled, then the file written once.
void completeAndWrite(const QString &path, ConfigValues &values, const QString &keyPath, const QSettings *settings,
    const DesktopGeometry &desktop, const FileStamp *read)
{
    if (settings)
        mergeSettings(values, *settings, desktop);
    substitutePlaceholders(values, keyPath);
    writeConfig(path, values, read);
}

} // namespace

void writeTextFile(const QString &path, const QString &text)
{
    // A new file rather than an emptied one (see above); emptied where it cannot be removed.
    QFile::remove(path);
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

void adjustSessionConfig(const QString &path, const QSettings &settings, const DesktopGeometry &desktop)
{
    ConfigValues values;
    FileStamp stamp;
    if (readConfig(path, values, stamp) && mergeSettings(values, settings, desktop))
        writeConfig(path, values, &stamp);
}

void substituteKeyPlaceholders(const QString &path, const QString &keyPath)
{
    ConfigValues values;
    FileStamp stamp;
    if (!readConfig(path, values, stamp))
        return;
    substitutePlaceholders(values, keyPath);
    writeConfig(path, values, &stamp);
}

void writeSessionConfig(const QString &path, const QString &configText, const QString &keyPath,
    const QSettings *settings, const DesktopGeometry &desktop)
{
    // Plain text is read here, in memory; the file is then written once, completed.
    ConfigValues values;
    if (!IniWriter::keysIgnoreCase() && PlainIniReader::read(upToFirstNul(configText.toUtf8()), values)) {
        completeAndWrite(path, values, keyPath, settings, desktop, nullptr);
        return;
    }
    writeTextFile(path, configText);
    completeSessionConfig(path, keyPath, settings, desktop);
}

void completeSessionConfig(
    const QString &path, const QString &keyPath, const QSettings *settings, const DesktopGeometry &desktop)
{
    ConfigValues values;
    FileStamp stamp;
    if (readConfig(path, values, stamp))
        completeAndWrite(path, values, keyPath, settings, desktop, &stamp);
}

} // namespace SessionFiles
