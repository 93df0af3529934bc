#include "support/TestHome.h"

#include <QDir>

TestHome::TestHome()
    : dir(QDir::tempPath() + QStringLiteral("/tessaro-test-XXXXXX"))
    , oldHome(qgetenv("HOME"))
    , oldTmp(qgetenv("TMPDIR"))
{
    QDir(dir.path()).mkpath(QStringLiteral("tmp"));
    qputenv("HOME", dir.path().toUtf8());
    qputenv("TMPDIR", (dir.path() + QStringLiteral("/tmp")).toUtf8());
}

TestHome::~TestHome()
{
    qputenv("HOME", oldHome);
    if (oldTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
}

QString TestHome::clientHome() const
{
    return dir.path() + QStringLiteral("/.harbent");
}

QString TestHome::clientLog() const
{
    return clientHome() + QStringLiteral("/logs/client.log");
}
