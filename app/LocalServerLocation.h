#pragma once

#include <QString>

// Where this user's local server of a given name lives. Another user must be able neither
// to take the name first nor to listen in its place.
class LocalServerLocation
{
public:
    // POSIX: a socket path in a directory only this user can use: the per-user runtime
    // directory, else a directory of our own in the temporary directory, else one in the
    // client's home; empty when none qualifies. Windows: a pipe name for this user (the
    // pipe's access list admits only this user).
    static QString serverName(const QString &baseName);
};
