/*
 * Builds the client's parts for the screenshots from the bottom up and serves them through
 * ClientContext. The constructor sets the names, reads the built-in lists, opens log and settings,
 * and joins network, downloads and sessions. showMainWindow() is a separate, later call, and
 * window is null until then. The destructor takes the parts down again, users before the things
 * they use.
 */
#include "ScreenshotClient.h"

#include "browser/CookieJar.h"
#include "browser/DownloadHandler.h"
#include "browser/HbMainWindow.h"
#include "browser/HbNetworkManager.h"
#include "core/BrandProfile.h"
#include "core/Logger.h"
#include "core/MessageHandler.h"
#include "core/Paths.h"
#include "core/TextResources.h"
#include "sessions/HbX2GoClientManager.h"
#include "sessions/SessionFiles.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSettings>

ScreenshotClient::ScreenshotClient()
{
    QGuiApplication::setOrganizationName(BrandProfile::organizationName);
    QGuiApplication::setOrganizationDomain(BrandProfile::organizationDomain);
    QGuiApplication::setApplicationName(BrandProfile::applicationName);
    QGuiApplication::setWindowIcon(QIcon(BrandProfile::appIconResource));

    QFile versionFile(QStringLiteral(":/Build/version"));
    if (versionFile.open(QIODevice::ReadOnly))
        config.version = versionFromBytes(versionFile.readAll());
    QGuiApplication::setApplicationVersion(config.version);
    config.buildInfo = readBuildInfo(QStringLiteral(":Build/build.txt"));
    config.whitelist = readLines(QStringLiteral(":/Configuration/whitelist.txt"));
    config.blacklistedExtensions = readLines(QStringLiteral(":/Configuration/blacklisted_extensions.txt"));

    // The directories have to exist before the logger is given its file.
    for (const QString &path : { Paths::logPath(), Paths::x2goHomePath(), Paths::x2goSessionPath() })
        QDir().mkpath(path);
    logger = new Logger(Paths::logFilePath());
    setMessageHandlerLogger(logger);
    settings = new QSettings(Paths::settingsFilePath(), QSettings::IniFormat);

    networkManager = new HbNetworkManager(this);
    networkManager->setCookieJar(new CookieJar(this));
    downloads = new DownloadHandler(this);
    networkManager->setDownloadHandler(downloads);
    sessions = new HbX2GoClientManager(this);
    // The function reads the sizes when it is called, not now, so they are current; before
    // showMainWindow() the two window sizes keep their defaults.
    sessions->setSessionSettings(settings, [this] {
        SessionFiles::DesktopGeometry desktop;
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            desktop.screen = screen->geometry().size();
            desktop.available = screen->availableGeometry().size();
        }
        if (window) {
            desktop.windowFrame = window->frameGeometry().size();
            desktop.window = window->size();
        }
        return desktop;
    });
}

ScreenshotClient::~ScreenshotClient()
{
    // The geometry function given to the sessions reads window, so window is null before they go,
    // and settings outlives the manager that was given it.
    delete window;
    window = nullptr;
    delete sessions;
    sessions = nullptr;
    delete downloads;
    downloads = nullptr;
    delete networkManager;
    networkManager = nullptr;
    delete settings;
    // The message handler must let go of the logger before it is deleted.
    setMessageHandlerLogger(nullptr);
    delete logger;
}

QNetworkAccessManager *ScreenshotClient::sharedNetworkManager() const
{
    return networkManager;
}

void ScreenshotClient::showMainWindow()
{
    window = new HbMainWindow();
    window->show();
    window->activateWindow();
}
