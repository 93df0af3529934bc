/*
 * Assembles the client's parts in the order they depend on each other: application names and
 * configuration, directories, log and settings, then the network manager with its helpers, and
 * last the session manager. The destructor takes them down explicitly, with the log outliving the
 * rest. Tests reach the object through the current ClientContext.
 */
#include "support/TestClientContext.h"

#include "browser/CookieJar.h"
#include "browser/DownloadHandler.h"
#include "browser/HbNetworkManager.h"
#include "browser/PageCache.h"
#include "core/BrandProfile.h"
#include "core/BuildInfo.h"
#include "core/Logger.h"
#include "core/MessageHandler.h"
#include "core/Paths.h"
#include "core/TextResources.h"
#include "sessions/HbX2GoClientManager.h"
#include "sessions/SessionFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QScreen>
#include <QSettings>

TestClientContext::TestClientContext()
{
    QApplication::setOrganizationName(BrandProfile::organizationName);
    QApplication::setOrganizationDomain(BrandProfile::organizationDomain);
    QApplication::setApplicationName(BrandProfile::applicationName);
    QApplication::setWindowIcon(QIcon(BrandProfile::appIconResource));

    QFile versionFile(QStringLiteral(":/Build/version"));
    if (versionFile.open(QIODevice::ReadOnly))
        config.version = versionFromBytes(versionFile.readAll());
    QApplication::setApplicationVersion(config.version);
    config.buildInfo = readBuildInfo(QStringLiteral(":Build/build.txt"));
    config.whitelist = readLines(QStringLiteral(":/Configuration/whitelist.txt"));
    config.resourceHosts = readLines(QStringLiteral(":/Configuration/resourcehosts.txt"));
    config.blacklistedExtensions = readLines(QStringLiteral(":/Configuration/blacklisted_extensions.txt"));
    config.skipUpdate = true;
    config.allowMultiple = true;

    // The log, settings and cache paths are used right below, so the directories are made first.
    for (const QString &path : {Paths::logPath(), Paths::x2goHomePath(), Paths::x2goSessionPath(), Paths::cachePath()})
        QDir().mkpath(path);
    logger = new Logger(Paths::logFilePath());
    setMessageHandlerLogger(logger);
    settings = new QSettings(Paths::settingsFilePath(), QSettings::IniFormat);

    networkManager = new HbNetworkManager(this);
    networkManager->setCookieJar(new CookieJar(this));
    auto *cache = new PageCache(this);
    cache->setCacheDirectory(Paths::cachePath());
    networkManager->setCache(cache);
    downloads = new DownloadHandler(this);
    networkManager->setDownloadHandler(downloads);
    clientManager = new HbX2GoClientManager(this);
    // The geometry is read when the callback runs, not now, so it follows later screen changes.
    // Without a primary screen the default-constructed value is returned.
    clientManager->setSessionSettings(settings, [] {
        SessionFiles::DesktopGeometry desktop;
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            desktop.screen = screen->geometry().size();
            desktop.available = screen->availableGeometry().size();
        }
        return desktop;
    });
}

TestClientContext::~TestClientContext()
{
    // These are children of this object, but QObject would delete them only after this body, when
    // the settings and the logger are already gone.
    delete clientManager;
    delete downloads;
    delete networkManager;
    delete settings;
    // Detached before deletion, so that a later message does not reach a dead logger.
    setMessageHandlerLogger(nullptr);
    delete logger;
}

TestClientContext *TestClientContext::instance()
{
    // The cast is unchecked: the current context must be a TestClientContext or null.
    return static_cast<TestClientContext *>(ClientContext::current());
}

QNetworkAccessManager *TestClientContext::sharedNetworkManager() const
{
    // Defined here because the conversion to the base class needs the full type, which the header
    // only declares.
    return networkManager;
}
