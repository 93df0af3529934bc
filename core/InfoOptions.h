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

// Version, build, and the helper programs as the client will look them up in applicationDir:
// the session program "x2goclient" and the update launcher (client file name + "Uninstaller").
QString versionText(const QString &applicationDir, const QString &clientFileName);

// Answers a requested option on standard output and returns the exit code 0; returns -1
// when neither option was given.
int answer(int &argc, char **argv);

} // namespace InfoOptions
