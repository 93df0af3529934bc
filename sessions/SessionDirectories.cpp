/*
 * Creates session directories named by UTC second and removes old ones. create() lets mkdir decide
 * whether a name is free and counts a suffix upwards until one is. prune() reads time and suffix
 * back from those names, sorts the newest first and deletes by position and age, so both depend on
 * the same name format.
 */
#include "sessions/SessionDirectories.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {

const QString nameFormat = QStringLiteral("yyyy-MM-dd-hh-mm-ss");

struct Entry {
    QDateTime time;
    int suffix;
    QString path;
};

} // namespace

bool SessionDirectories::create(const QString &parent, const QDateTime &nowUtc, QString &path)
{
    const QString name = nowUtc.toUTC().toString(nameFormat);
    QDir dir(parent);
    // Set before the first attempt, so that the caller has a path to report even when the parent
    // cannot be made.
    path = QDir(dir.filePath(name)).absolutePath();
    if (!QDir().mkpath(parent))
        return false;
    // After "-2" was created in this second the search begins at "-3"; a new second begins with
    // the bare name.
    int suffix = name == lastName ? lastSuffix + 1 : 0;
    // mkdir, not mkpath, so that a directory that exists already is never taken; another
    // instance of the program may have taken some names of this second.
    for (;; ++suffix) {
        const QString candidate = suffix == 0 ? name : name + QLatin1Char('-') + QString::number(suffix);
        if (dir.mkdir(candidate)) {
            lastName = name;
            lastSuffix = suffix;
            path = QDir(dir.filePath(candidate)).absolutePath();
            return true;
        }
        // A failed mkdir means a taken name only if a directory is there. Any other cause, such as
        // missing write permission, would fail for every suffix and loop on.
        if (!QFileInfo(dir.filePath(candidate)).isDir()) {
            path = QDir(dir.filePath(candidate)).absolutePath();
            return false;
        }
    }
}

void SessionDirectories::prune(const QString &parent, const QDateTime &nowUtc, const QSet<QString> &inUse)
{
    // At most nine suffix digits, so that the number always fits an int.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d)(?:-(\\d{1,9}))?$"));
    std::vector<Entry> entries;
    const QFileInfoList infos = QDir(parent).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &info : infos) {
        const QRegularExpressionMatch match = pattern.match(info.fileName());
        if (!match.hasMatch())
            continue;
        // The pattern admits impossible dates such as month 13; parsing rejects them.
        QDateTime time = QDateTime::fromString(match.captured(1), nameFormat);
        if (!time.isValid())
            continue;
        // Parsing yields local time. This relabels the same digits as UTC without converting them.
        time.setTimeSpec(Qt::UTC);
        entries.push_back({ time, match.captured(2).toInt(), info.absoluteFilePath() });
    }
    if (entries.size() <= static_cast<size_t>(keepCount)) {
        const QDateTime oldest = nowUtc.addDays(-maxAgeDays);
        if (std::none_of(entries.begin(), entries.end(), [&](const Entry &e) { return e.time < oldest; }))
            return;
    }
    // Suffixes compare as numbers, so "-10" counts as newer than "-9".
    std::sort(entries.begin(), entries.end(),
        [](const Entry &a, const Entry &b) { return a.time != b.time ? a.time > b.time : a.suffix > b.suffix; });
    const QDateTime oldest = nowUtc.addDays(-maxAgeDays);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        // Indexes 0 to 99 are the newest hundred; they stay unless older than 30 days.
        if (i < static_cast<size_t>(keepCount) && entry.time >= oldest)
            continue;
        // A directory spared here still holds its position in the count.
        if (inUse.contains(entry.path) || QFileInfo::exists(entry.path + QStringLiteral("/session.key")))
            continue;
        QDir(entry.path).removeRecursively();
    }
}
