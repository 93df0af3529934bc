#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>

// The session directories under one parent: a new one for every client, named by the UTC
// second of its creation ("yyyy-MM-dd-hh-mm-ss", then "-1", "-2" ... within the same second),
// and the old ones removed so that they do not pile up.
class SessionDirectories
{
public:
    // Directories kept at most, and their age limit.
    static constexpr int keepCount = 100;
    static constexpr int maxAgeDays = 30;

    // Creates a directory of its own under `parent` (never one that exists already);
    // `path` names it, or the one that could not be created.
    bool create(const QString &parent, const QDateTime &nowUtc, QString &path);

    // Removes the directories beyond the newest keepCount and those older than maxAgeDays,
    // but never one in `inUse`, one that holds a key file (a session may still run there)
    // or anything that is not a directory named as create() names them.
    static void prune(const QString &parent, const QDateTime &nowUtc, const QSet<QString> &inUse);

private:
    // The suffix after which the next directory of the same second is tried, so that a burst
    // of clients within one second costs one attempt each.
    QString lastName;
    int lastSuffix = -1;
};
