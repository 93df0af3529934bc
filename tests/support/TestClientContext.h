#pragma once

#include "core/ClientContext.h"

#include <QObject>

class DownloadHandler;
class HbNetworkManager;
class HbX2GoClientManager;
class Logger;
class QSettings;

// The client's parts that the browser and the dialogs use, built from the layers below the
// application object, in the test's temporary home: settings store, client log, the compiled-in
// lists, the shared network manager with its cookie jar, page cache and downloads, and the
// session manager. No single-instance server, update check or trusted certificates. A test
// changes `config` (whitelist, debug mode) and the parts directly.
class TestClientContext : public QObject, public ClientContext
{
    Q_OBJECT

public:
    TestClientContext();
    ~TestClientContext() override;

    static TestClientContext *instance();

    StartupConfig startupConfig() const override { return config; }
    QSettings *settingsStore() const override { return settings; }
    QNetworkAccessManager *sharedNetworkManager() const override;
    HbX2GoClientManager *sessionManager() const override { return clientManager; }

    StartupConfig config;
    QSettings *settings = nullptr;
    HbNetworkManager *networkManager = nullptr;
    HbX2GoClientManager *clientManager = nullptr;
    DownloadHandler *downloads = nullptr;

private:
    Logger *logger = nullptr;
};
