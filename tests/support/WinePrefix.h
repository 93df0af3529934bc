#pragma once

#include <QString>
#include <QTemporaryDir>

// A wine prefix of the test's own in a temporary directory, so tests running in parallel share
// no wine server. The prefix goes with the temporary directory.
class WinePrefix
{
public:
    // wine64 (on PATH or in /usr/lib/wine), else wine; empty when wine is not installed.
    static QString findWine();

    // Points WINEPREFIX, HOME and the rest of wine's environment into this prefix and creates
    // the prefix with wineboot, which takes a few seconds. A failure fails the running test
    // function and leaves the prefix not booted.
    void boot(const QString &wine);
    bool isBooted() const { return booted; }

    // Ends the wine server of this prefix, if it was booted.
    void endServer();

private:
    QTemporaryDir root;
    QString wine;
    bool booted = false;
};
