#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A throw-away home directory. While it lives, HOME, TMPDIR and XDG_RUNTIME_DIR (where the
// single-instance socket lives) point into it, so nothing touches the real user's files.
class TestHome
{
public:
    TestHome();
    ~TestHome();

    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    QString path() const { return dir.path(); }
    QString clientHome() const; // <home> + the brand's profile directory
    QString clientLog() const;

private:
    QTemporaryDir dir;
    QByteArray oldHome;
    QByteArray oldTmp;
    QByteArray oldRuntime;
};
