#pragma once

#include "core/BuildInfo.h"
#include "core/ClientContext.h"

#include <QApplication>
#include <QDateTime>
#include <QStringList>

#include <future>

namespace SessionFiles {
struct DesktopGeometry;
}
class DownloadHandler;
class HbMainWindow;
class HbNetworkManager;
class HbX2GoClientManager;
class Logger;
class QLocalServer;
class QSettings;
class UpdateChecker;

class HbClientApp : public QApplication, public ClientContext
{
    Q_OBJECT

public:
    HbClientApp(int &argc, char **argv);
    ~HbClientApp() override;

    static HbClientApp *instance();
    // Name of the single-instance server of the user running this process.
    static QString singletonServerName();

    int run();
    // Hands one finished log line to the client log. The message handler writes through the
    // logger it was given (setMessageHandlerLogger), so the program itself does not call this.
    void logMessage(const QString &line);
    // Tells the user about newVersion, hands over to the update launcher (or the web
    // site when it is not installed) and quits.
    void promptAndStartUpdate(const QString &newVersion);

    // ClientContext: what the layers below see of the fields that follow.
    StartupConfig startupConfig() const override;
    QSettings *settingsStore() const override { return settings; }
    void awaitTrustedCertificates() const override;
    QNetworkAccessManager *sharedNetworkManager() const override;
    HbX2GoClientManager *sessionManager() const override { return clientManager; }

    QString version;
    BuildInfo buildInfo;
    QSettings *settings = nullptr;
    QDateTime startTimeUtc;
    bool debugMode = false;
    bool skipUpdate = false;
    bool allowMultiple = false;
    bool sslEnabled = true;
    HbMainWindow *mainWindow = nullptr;
    QLocalServer *singletonServer = nullptr;
    Logger *logger = nullptr;
    QStringList whitelist;
    QStringList resourceHosts;
    QStringList blacklistedExtensions;
    HbNetworkManager *networkManager = nullptr;
    HbX2GoClientManager *clientManager = nullptr;
    DownloadHandler *downloads = nullptr;

signals:
    // Another instance knocked (the window is raised already); nothing in the program needs more.
    void showUp();

private slots:
    void slotSingletonAppConnectionEstablished();
    // Connected to aboutToQuit(); nothing to do there, everything ends with the objects.
    void slotAboutToQuit();
    void slotUpdateCheckFinished(bool otherVersionAvailable, QString newVersion);

private:
    QString readVersion();
    void createPaths();
    void setupDiskCache();
    void installTrustedCas();
    void loadContentLists();
    bool isAnotherInstanceRunning();
    void becomeFirstInstance();
    void logStartupReport();
    void runFirstStart();
    SessionFiles::DesktopGeometry desktopGeometry() const;

    UpdateChecker *updateChecker = nullptr;
    // Installs the trusted certificates while the start goes on (see the constructor); let go
    // once it has ended, so that later requests find nothing to wait for.
    mutable std::future<void> trustInstallation;

    static HbClientApp *self;
};
