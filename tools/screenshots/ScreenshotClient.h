#pragma once

#include "core/ClientContext.h"

#include <QObject>

class DownloadHandler;
class HbMainWindow;
class HbNetworkManager;
class HbX2GoClientManager;
class Logger;
class QSettings;

// The client's parts as the screenshots need them, put together from the layers below the
// application: settings store, shared network manager with cookies, session manager,
// downloads and the main window. No single-instance server, update check or first-start
// dialog: the screenshots show none of them.
class ScreenshotClient : public QObject, public ClientContext
{
    Q_OBJECT

public:
    ScreenshotClient();
    ~ScreenshotClient() override;

    // Builds and shows the main window on the portal.
    void showMainWindow();
    HbMainWindow *mainWindow() const { return window; }

    StartupConfig startupConfig() const override { return config; }
    QSettings *settingsStore() const override { return settings; }
    QNetworkAccessManager *sharedNetworkManager() const override;
    HbX2GoClientManager *sessionManager() const override { return sessions; }

private:
    StartupConfig config;
    Logger *logger = nullptr;
    QSettings *settings = nullptr;
    HbNetworkManager *networkManager = nullptr;
    HbX2GoClientManager *sessions = nullptr;
    DownloadHandler *downloads = nullptr;
    HbMainWindow *window = nullptr;
};
