/*
 * Builds the name of a user's local server: either base name plus user id, or a socket path in the
 * first candidate directory that passes a length and a privacy check.
 */
#include "app/LocalServerLocation.h"

#include "core/Paths.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>

namespace {
// A socket address holds a path of 108 bytes on Linux, 104 elsewhere, terminator included.
constexpr int maxSocketPathBytes = 103;
} // namespace

QString LocalServerLocation::serverName(const QString &baseName)
{
    const QString user = QString::fromStdString(platform::currentUserId());
    if (!platform::localServersNeedDirectory())
        return baseName + user;

    struct Candidate {
        QString directory;
        bool create;
    };
    const Candidate candidates[] = {
        {qEnvironmentVariable("XDG_RUNTIME_DIR"), false},
        {QDir::tempPath() + QStringLiteral("/tessaro-") + user, true},
        {Paths::homePath() + QStringLiteral("/run"), true},
    };
    for (const Candidate &candidate : candidates) {
        if (candidate.directory.isEmpty())
            continue;
        const QString name = QDir::cleanPath(candidate.directory) + QLatin1Char('/') + baseName;
        // Counts encoded bytes, not characters: 103 plus the terminator make 104. Tested before
        // the privacy check, which may create the directory, so none is made for a path too long
        // to use.
        if (QFile::encodeName(name).size() > maxSocketPathBytes)
            continue;
        if (platform::isPrivateDirectory(QFile::encodeName(candidate.directory).toStdString(), candidate.create))
            return name;
    }
    return QString();
}
