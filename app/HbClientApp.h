#pragma once

#include "app/BuildInfo.h"

#include <QApplication>
#include <QDateTime>
#include <QStringList>

class HbMainWindow;
class HbNetworkManager;
class HbX2GoClientManager;
class Logger;
class QLocalServer;
class QSettings;
class UpdateChecker;

class HbClientApp : public QApplication
{
    Q_OBJECT

public:
    HbClientApp(int &argc, char **argv);
    ~HbClientApp() override;

    static HbClientApp *instance();
    // Name of the single-instance server of the user running this process.
    static QString singletonServerName();

    int run();
    void logMessage(const QString &line);
    // Tells the user about newVersion, hands over to the update launcher (or the web
    // site when it is not installed) and quits.
    void promptAndStartUpdate(const QString &newVersion);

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
    QStringList blacklistedExtensions;
    HbNetworkManager *networkManager = nullptr;
    HbX2GoClientManager *clientManager = nullptr;

signals:
    void showUp();

private slots:
    void slotSingletonAppConnectionEstablished();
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

    UpdateChecker *updateChecker = nullptr;

    static HbClientApp *self;
};
