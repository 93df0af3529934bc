#pragma once

#include "sessions/HbX2GoClientManager.h"

#include <QApplication>
#include <QSettings>
#include <QStringList>

#include <memory>
#include <vector>

// What the session benchmarks run in: the client's libraries, its session folders under the
// current HOME, a settings store and one session manager that merges it into every start as
// the client does, without a window.
class SessionBenchHost
{
public:
    explicit SessionBenchHost(char *programName);

    HbX2GoClientManager &manager() { return *sessions; }

    // The baselines' start without the session manager: writes session.key and session.conf
    // (key placeholder filled) into directory and returns the session program's arguments.
    static QStringList writeDirectSession(const QString &directory, const QString &keyText, const QString &configText);

private:
    std::vector<char *> arguments;
    int argumentCount = 0;
    std::unique_ptr<QApplication> application;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HbX2GoClientManager> sessions;
};
