/*
 * Reads from a session's configuration whether it asks for a folder, judges which local folder may
 * be offered, and keeps the user's answers in the settings store. readRequest() fills a Request,
 * whose server() gives the key that remember() and forget() take. The folder checks look at the
 * file system on each call and keep no state, so a result holds for that moment only. The answers
 * of all servers lie in one map under one settings key, and each change reads and writes that map
 * whole.
 */
#include "sessions/FolderShare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariantMap>

namespace FolderShare {

namespace {

const QStringList onWords{ QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("yes"), QStringLiteral("on") };

QString text(const QVariant &value)
{
    // QSettings returns an INI value with unquoted commas as a string list, and toString() gives
    // nothing for a list of several. Joined again, a,b reads as "a,b".
    return value.userType() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
}

bool allowedCharacters(const QString &path)
{
    for (const QChar c : path) {
        // Letters and digits of any script pass, as isLetterOrNumber() goes by Unicode; blanks,
        // quotes and signs such as "$" do not.
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('_') && c != QLatin1Char('-')
            && c != QLatin1Char('/'))
            return false;
    }
    return true;
}

} // namespace

QString Request::server() const
{
    // The port is part of the key, so ports 22 and 2222 of one host have separate answers.
    return host + QLatin1Char(':') + QString::number(port);
}

Request readRequest(const QString &scratchPath, const QString &configText, const QString &session)
{
    Request request;
    // Filled in before the first return: if the scratch file cannot be opened, the caller still
    // gets the session's name, port 22 and no wish for folders.
    request.session = session;
    request.name = session;
    {
        // The inner block closes the file, and so writes it out, before QSettings reads the same
        // path.
        QFile file(scratchPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return request;
        const int nul = configText.indexOf(QChar(0));
        file.write((nul >= 0 ? configText.left(nul) : configText).toUtf8());
    }
    {
        QSettings config(scratchPath, QSettings::IniFormat);
        // Matches the toUtf8() above; without it Qt 5 would read the bytes as Latin-1 and spoil
        // names outside ASCII.
        config.setIniCodec("UTF-8");
        // The session program's choice: the group of that name, else the one whose name= is it.
        QString group;
        const QStringList groups = config.childGroups();
        if (groups.contains(session)) {
            group = session;
        } else {
            for (const QString &candidate : groups) {
                if (text(config.value(candidate + QStringLiteral("/name"))) == session) {
                    group = candidate;
                    break;
                }
            }
        }
        if (!group.isEmpty()) {
            config.beginGroup(group);
            const QString name = text(config.value(QStringLiteral("name"))).trimmed();
            request.name = name.isEmpty() ? group : name;
            request.host = text(config.value(QStringLiteral("host"))).trimmed();
            bool numeric = false;
            const int port = text(config.value(QStringLiteral("sshport"))).trimmed().toInt(&numeric);
            // Text that is no number, or a port out of range such as 0 or 70000, leaves the
            // default of 22.
            if (numeric && port > 0 && port < 65536)
                request.port = port;
            QString exports = text(config.value(QStringLiteral("export")));
            // Semicolons alone name no folder: ";;" becomes empty and, unless useexports is on,
            // asks for nothing.
            exports.remove(QLatin1Char(';'));
            const QString useExports = text(config.value(QStringLiteral("useexports"))).trimmed().toLower();
            request.asksForFolders = !exports.trimmed().isEmpty() || onWords.contains(useExports);
            config.endGroup();
        }
    }
    QFile::remove(scratchPath);
    return request;
}

bool supported()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

QString defaultFolder()
{
    return QDir::homePath() + QStringLiteral("/lab-share");
}

bool createFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (folder != defaultFolder())
        return false;
    // mkdir() makes one level only, and the permissions are narrowed in a second step; both must
    // succeed for a true result.
    return QDir().mkdir(folder)
        && QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString canonical(const QString &folder)
{
    // Empty when the folder does not exist.
    return QFileInfo(folder).canonicalFilePath();
}

QString refusal(const QString &folder)
{
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isAbsolute())
        return QStringLiteral("Choose a folder.");
    // Asked before isDir(), which follows links. Links further up the path are resolved by
    // canonicalFilePath() below, so the tests after it judge the real place.
    if (info.isSymLink())
        return QStringLiteral("Choose the folder itself, not a link to it.");
    if (!info.isDir())
        return QStringLiteral("The folder does not exist.");
    const QString path = info.canonicalFilePath();
    // The added slash keeps out the home itself and neighbours: for /home/me, /home/me2/x does not
    // match. An unresolved home is refused first, as a bare "/" would match every absolute path.
    if (home.isEmpty() || !path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("Only a folder inside your home folder can be shared, not your home folder itself.");
    // Hidden folders hold keys and settings (this client's session keys among them).
    if (path.mid(home.size()).contains(QStringLiteral("/.")))
        return QStringLiteral("Hidden folders (names starting with \".\") and folders inside them cannot be shared.");
    // The whole path is checked, the home's part too: a blank in the home's own name rules out
    // every folder below it.
    if (!allowedCharacters(path))
        return QStringLiteral("Only folders whose names have letters, digits, \".\", \"_\" and \"-\" can be shared.");
    return QString();
}

QMap<QString, Remembered> remembered(const QSettings &store)
{
    QMap<QString, Remembered> result;
    const QVariantMap servers = store.value(QLatin1String(rememberedKey)).toMap();
    for (auto it = servers.cbegin(); it != servers.cend(); ++it) {
        const QVariantMap entry = it.value().toMap();
        Remembered choice;
        // A missing field falls back to false or an empty folder.
        choice.share = entry.value(QStringLiteral("share")).toBool();
        choice.folder = entry.value(QStringLiteral("folder")).toString();
        choice.writable = entry.value(QStringLiteral("writable")).toBool();
        result.insert(it.key(), choice);
    }
    return result;
}

void remember(QSettings &store, const QString &server, const Remembered &choice)
{
    QVariantMap servers = store.value(QLatin1String(rememberedKey)).toMap();
    // Replaces an earlier answer for the same server.
    servers.insert(server,
        QVariantMap{ { QStringLiteral("share"), choice.share }, { QStringLiteral("folder"), choice.folder },
            { QStringLiteral("writable"), choice.writable } });
    store.setValue(QLatin1String(rememberedKey), servers);
}

void forget(QSettings &store, const QString &server)
{
    QVariantMap servers = store.value(QLatin1String(rememberedKey)).toMap();
    servers.remove(server);
    // With the last answer gone the key goes too, so no empty map stays in the store.
    if (servers.isEmpty())
        store.remove(QLatin1String(rememberedKey));
    else
        store.setValue(QLatin1String(rememberedKey), servers);
}

} // namespace FolderShare
