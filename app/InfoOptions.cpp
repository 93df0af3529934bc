/*
 * Decodes argv, picks at most one informing request and prints its text, all in one pass through
 * answer(). The texts are built by functions that take the program name and the helper paths as
 * parameters, so only answer() has to know where those come from. When nothing was requested, the
 * caller gets -1 and goes on with its normal start.
 */
#include "app/InfoOptions.h"

#include "core/BrandProfile.h"
#include "core/BuildInfo.h"
#include "core/TextResources.h"
#include "core/UpdateChecker.h"
#include "sessions/SessionProgram.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace InfoOptions {

Request requested(const QStringList &arguments)
{
    // Drops the program name, so a binary called "--help" asks for nothing; an empty list stays
    // empty.
    const QStringList options = arguments.mid(1);
    if (options.contains(QStringLiteral("--help")))
        return Request::Help;
    if (options.contains(QStringLiteral("--version")))
        return Request::Version;
    return Request::None;
}

QString helpText(const QString &programName)
{
    // All three values go in with one arg() call, which replaces the markers in a single pass: a
    // program name containing "%2" is printed as it is.
    return QStringLiteral("Usage: %1 [options]\n"
                          "%2: the desktop client of the Tessaro lab portal.\n"
                          "\n"
                          "Options:\n"
                          "  --no-ssl       do not add the service's CA certificates to the trusted ones\n"
                          "  --debug        show the address bar and link targets; implies --skip-update\n"
                          "                 and --multiple\n"
                          "  --skip-update  check for a newer release but do not offer it\n"
                          "  --multiple     run even when the client is already running (cookies are\n"
                          "                 then kept in memory only)\n"
                          "  --help         show this help and exit\n"
                          "  --version      show the version and the helper programs, and exit\n"
                          "\n"
                          "Logs and settings are kept in ~%3.\n")
        .arg(programName, BrandProfile::displayName, BrandProfile::homeSubdir);
}

namespace {
QString programLine(const QString &label, const QString &path)
{
    const QFileInfo info(path);
    // isFile() rules out a directory, whose execute bit only means that it may be entered.
    const bool usable = info.isFile() && info.isExecutable();
    return QStringLiteral("%1: %2%3\n").arg(label, path, usable ? QString() : QStringLiteral(" (missing)"));
}

QString resourceVersion()
{
    QFile file(QStringLiteral(":/Build/version"));
    // A missing version resource still gives an answer here, while HbClientApp::readVersion() ends
    // the program over it.
    return file.open(QIODevice::ReadOnly) ? versionFromBytes(file.readAll()) : QStringLiteral("unknown");
}
} // namespace

QString versionText(const QString &sessionProgramPath, const QString &launcherPath)
{
    const BuildInfo build = readBuildInfo(QStringLiteral(":/Build/build.txt"));
    QString text = QStringLiteral("%1 %2\n").arg(BrandProfile::displayName, resourceVersion());
    text += QStringLiteral("build %1 hash %2\n").arg(build.dateText, build.hash);
    text += programLine(QStringLiteral("session program"), sessionProgramPath);
    text += programLine(QStringLiteral("launcher"), launcherPath);
    return text;
}

int answer(int &argc, char **argv)
{
    // Decoded by hand, since QCoreApplication::arguments() needs an application object.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Decided before app is built, so on None HbClientApp stays the first application object of
    // the process.
    const Request request = requested(arguments);
    if (request == Request::None)
        return -1;

    // Only for the program's own path; it opens no display.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (request == Request::Help)
        out << helpText(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    else
        out << versionText(SessionProgram::path(), UpdateChecker::launcherPath());
    out.flush();
    return 0;
}

} // namespace InfoOptions
