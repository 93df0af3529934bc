#pragma once

#include <QString>
#include <QStringList>

// The two options that only inform: "--help" and "--version". They are answered on standard
// output before the application object exists, so they need no display, create nothing in the
// user's home directory and never reach the single-instance server of a running client.
namespace InfoOptions {

enum class Request { None, Help, Version };

// "--help" wins over "--version"; each is a whole, case-sensitive argument like the others.
Request requested(const QStringList &arguments);

QString helpText(const QString &programName);

// Version, build, and where the helper programs are looked up (the session program and the
// update launcher), each marked "(missing)" when no executable file is there.
QString versionText(const QString &sessionProgramPath, const QString &launcherPath);

// Answers a requested option on standard output and returns the exit code 0; returns -1
// when neither option was given.
int answer(int &argc, char **argv);

} // namespace InfoOptions
