#pragma once

#include "core/StartupConfig.h"

class HbX2GoClientManager;
class QNetworkAccessManager;
class QSettings;

// What the browser, the dialogs and the update check need from the program around them.
// The application object provides it; a lower layer names only this interface, never the
// application object, so the build catches a dependency that runs upwards.
class ClientContext
{
public:
    ClientContext(const ClientContext &) = delete;
    ClientContext &operator=(const ClientContext &) = delete;

    // The one context of this process; null before it is built and after it is gone.
    static ClientContext *current();

    virtual StartupConfig startupConfig() const = 0;
    // The settings store (settings.ini).
    virtual QSettings *settingsStore() const = 0;
    // The network access manager that every page of the program shares.
    virtual QNetworkAccessManager *sharedNetworkManager() const = 0;
    virtual HbX2GoClientManager *sessionManager() const = 0;
    // Returns once the program's trusted certificates are in place (they may be installed on
    // another thread during the start); to be called before a request leaves the program.
    virtual void awaitTrustedCertificates() const {}

protected:
    ClientContext();
    virtual ~ClientContext();
};
