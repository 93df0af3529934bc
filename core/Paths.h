#pragma once

#include <QString>

// The client's directory tree under the user's home directory. Recomputed on every
// call from QDir::homePath(), so a test that changes HOME sees its own tree.
namespace Paths {
QString homePath();
QString logPath();
QString logFilePath();
QString x2goHomePath();
QString x2goSessionPath();
QString cachePath();
QString settingsFilePath();
QString cookieFilePath();
// Directory holding the client, the x2goclient program and the update launcher.
QString applicationDirPath();
} // namespace Paths
