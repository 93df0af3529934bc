#pragma once

#include <QProcessEnvironment>
#include <QString>

// The session program x2goclient, installed next to the client: where it is and the
// environment it runs in, for session runs and the ssh connection check alike.
namespace SessionProgram {

QString path();
// The system environment plus the program's own platform plug-in directory.
QProcessEnvironment environment();
// The one variable environment() adds: its name, its value, and both as "NAME=value".
QString pluginPathVariable();
QString pluginPath();
QString pluginPathAssignment();

} // namespace SessionProgram
