#pragma once

#include <QMap>
#include <QString>

#include <functional>

class QSettings;

// Sharing one local folder with a session's server, only with the user's consent: what a
// session asks for, what the user answered, and the answers remembered per server. The
// session program serves exactly the chosen folder (read only unless allowed); the portal
// can ask, never choose.
namespace FolderShare {

// What a session's group of the portal's configuration asks for.
struct Request {
    QString session; // the group's name (the session program's --session)
    QString name; // the session's name for people (name=, else the group's)
    QString host;
    int port = 22;
    bool asksForFolders = false; // export= names a folder, or useexports is on

    // The server a remembered answer belongs to: "host:port".
    QString server() const;
};

// The user's answer: no folder shares nothing.
struct Choice {
    QString folder;
    bool writable = false;

    bool shares() const { return !folder.isEmpty(); }
};

using Answer = std::function<void(const Choice &)>;
// Asks the user (or answers from a remembered choice) and calls the answer once, later or at
// once; returns a function that withdraws the question without an answer (may be empty).
using Asker = std::function<std::function<void()>(const Request &, const Answer &)>;

// The request of `session` in `configText`, read by the settings library through a scratch
// file at `scratchPath` (removed again). A group that is not there asks for nothing.
Request readRequest(const QString &scratchPath, const QString &configText, const QString &session);

// Whether this platform's session program serves a fenced folder (the Linux one does; the
// X2Go client on Windows would offer whole drives).
bool supported();

// A folder of its own under the home, the default; created only when it is shared.
QString defaultFolder();
// Creates the default folder (owner only) when it does not exist; false when it cannot.
bool createFolder(const QString &folder);
// Empty when `folder` may be shared: an existing directory, not a symbolic link, whose real
// path lies strictly below the home's, outside hidden folders, and has letters, digits and "._-/" only (the server's
// mount command takes the path unquoted). Otherwise why not, in the user's words.
QString refusal(const QString &folder);
// The real path the session program is given.
QString canonical(const QString &folder);

// Remembered answers, per server.
struct Remembered {
    bool share = false;
    QString folder;
    bool writable = false;
};
constexpr char rememberedKey[] = "rememberedFolderShares";
QMap<QString, Remembered> remembered(const QSettings &store);
void remember(QSettings &store, const QString &server, const Remembered &choice);
void forget(QSettings &store, const QString &server);

} // namespace FolderShare
