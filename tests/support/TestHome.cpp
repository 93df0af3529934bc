/*
 * Swaps three environment variables for paths in a temporary directory and puts them back on
 * destruction. The directory is a member, so it is removed after the variables are restored.
 */
#include "support/TestHome.h"

#include "core/BrandProfile.h"

#include <QDir>
#include <QFile>

// The old values and the temporary path are read here, before the body changes the variables they
// come from.
TestHome::TestHome()
    : dir(QDir::tempPath() + QStringLiteral("/tessaro-test-XXXXXX"))
    , oldHome(qgetenv("HOME"))
    , oldTmp(qgetenv("TMPDIR"))
    , oldRuntime(qgetenv("XDG_RUNTIME_DIR"))
{
    QDir(dir.path()).mkpath(QStringLiteral("tmp"));
    const QString runtime = dir.path() + QStringLiteral("/runtime");
    QDir(dir.path()).mkpath(QStringLiteral("runtime"));
    // A runtime directory must be accessible to its owner only.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", dir.path().toUtf8());
    qputenv("TMPDIR", (dir.path() + QStringLiteral("/tmp")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
}

TestHome::~TestHome()
{
    qputenv("HOME", oldHome);
    // An empty saved value is taken to mean that the variable was unset.
    if (oldRuntime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
    if (oldTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
}

QString TestHome::clientHome() const
{
    return dir.path() + BrandProfile::homeSubdir;
}

QString TestHome::clientLog() const
{
    return clientHome() + QStringLiteral("/logs/client.log");
}
