#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

class QSettings;

// The two files of a session directory: session.key and session.conf, with the user's
// display, keyboard and terminal settings merged into the configuration.
namespace SessionFiles {

// What a remote desktop loses to the local desktop: the parts of the primary screen a
// window cannot use (task bars, docks) and the main window's decoration.
struct DesktopGeometry {
    QSize screen; // primary screen, full
    QSize available; // primary screen without task bars and docks
    QSize windowFrame; // main window including title bar and borders
    QSize window; // main window's client area
};

constexpr char keyFileName[] = "session.key";
constexpr char configFileName[] = "session.conf";

// Replaces the file with `text` (text mode, so line feeds become the platform's line ends).
// A file that cannot be opened is skipped: the session program reports what is missing.
void writeTextFile(const QString &path, const QString &text);

// Like writeTextFile, but the file is created owner-only before the first byte is written.
void writeKeyFile(const QString &path, const QString &text);

// sessionDirectory + "/session.key" with forward slashes only, as the configuration names it.
QString keyFilePath(const QString &sessionDirectory);

// The configuration of a start, safe for any session program that reads it: the portal's
// `configText` (up to its first NUL) read by the settings library; of it only the group of
// `sessionName` (the group of that name, else the first whose "name" is it), and of that group
// only the keys the session key table honours; every local resource key with its off value;
// "key" and "sshproxykeyfile" naming `keyPath`. The stored settings (when given) are merged
// into that group when it has a "layout" key, every "%SESSION_KEY%" and "%SSH_PROXY_KEYFILE%"
// in a value is replaced by `keyPath`, and the whole is written once by the settings library.
// A text the settings library cannot read, or without that session, gives an empty file.
// Returns one line per refused key that asked for something ("session key <key> ignored:
// <reason>"), as the session program words them.
QStringList writeSessionConfig(const QString &path, const QString &configText, const QString &sessionName,
    const QString &keyPath, const QSettings *settings, const DesktopGeometry &desktop);

} // namespace SessionFiles
