#include "app/HbClientApp.h"

#include "app/LocalServerLocation.h"
#include "browser/CookieJar.h"
#include "browser/DownloadHandler.h"
#include "browser/HbMainWindow.h"
#include "browser/HbNetworkManager.h"
#include "browser/ListedHostsProxyFactory.h"
#include "browser/PageCache.h"
#include "browser/SystemOpener.h"
#include "core/BrandProfile.h"
#include "core/CommandLineFlags.h"
#include "core/Logger.h"
#include "core/MessageHandler.h"
#include "core/Paths.h"
#include "core/TextResources.h"
#include "core/UpdateChecker.h"
#include "dialogs/HbFolderShareDialog.h"
#include "dialogs/HbSettingsDialog.h"
#include "platform/Platform.h"
#include "sessions/HbX2GoClientManager.h"
#include "sessions/SessionFiles.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

#include <cstdlib>
#include <system_error>

HbClientApp *HbClientApp::self = nullptr;

namespace {
// How long a start waits for a running instance to answer its knock.
const int singleInstanceProbeMs = 1000;
} // namespace

HbClientApp::HbClientApp(int &argc, char **argv)
    : QApplication(argc, argv)
{
    qDebug() << "initializing...";
    if (self)
        qFatal("only one instance allowed");
    self = this;

    version = readVersion();
    buildInfo = readBuildInfo(QStringLiteral(":Build/build.txt"));

    setOrganizationName(BrandProfile::organizationName);
    setOrganizationDomain(BrandProfile::organizationDomain);
    setApplicationName(BrandProfile::applicationName);
    setApplicationVersion(version);
    // Icons come with pictures at twice their size (<name>@2x.png): ask for pixmaps at the
    // screen's pixel density, and give every window and dialog the brand's icon.
    setAttribute(Qt::AA_UseHighDpiPixmaps);
    setWindowIcon(QIcon(BrandProfile::appIconResource));

    createPaths();
    logger = new Logger(Paths::logFilePath());
    setMessageHandlerLogger(logger);
    settings = new QSettings(Paths::settingsFilePath(), QSettings::IniFormat);
    startTimeUtc = QDateTime::currentDateTimeUtc();

    const CommandLineFlags flags = CommandLineFlags::parse(arguments());
    sslEnabled = flags.sslEnabled;
    debugMode = flags.debugMode;
    skipUpdate = flags.skipUpdate;
    allowMultiple = flags.allowMultiple;

    loadContentLists();

    networkManager = new HbNetworkManager(this);
    downloads = new DownloadHandler(this);
    networkManager->setDownloadHandler(downloads);
    clientManager = new HbX2GoClientManager(this);
    clientManager->setSessionSettings(settings, [this] { return desktopGeometry(); });
    clientManager->setFolderShareAsker(HbFolderShareDialog::asker([this] { return mainWindow; }, settings));

    setupDiskCache();
    // Loading the TLS library for the certificates takes longer than anything else of the
    // start, so they are installed on another thread while the start goes on. Every request
    // waits for them (awaitTrustedCertificates), and the window's start asks for that too.
    if (sslEnabled) {
        try {
            trustInstallation = std::async(std::launch::async, [this] { installTrustedCas(); });
        } catch (const std::system_error &) {
            installTrustedCas();
        }
    }

    if (isAnotherInstanceRunning()) {
        qDebug() << "another instance already running";
        if (!allowMultiple) {
            // Not with the installation still running on its thread.
            awaitTrustedCertificates();
            std::exit(0);
        }
    } else {
        becomeFirstInstance();
    }

    connect(this, &QCoreApplication::aboutToQuit, this, &HbClientApp::slotAboutToQuit);
    qDebug() << "initialized.";
}

HbClientApp::~HbClientApp()
{
    delete updateChecker;
    delete singletonServer;
    singletonServer = nullptr;
    // The session manager and the cookie jar go with the application object's children;
    // they still log while going, so the logger stays until after them.
    delete clientManager;
    clientManager = nullptr;
    // Running downloads hold replies of the network manager.
    delete downloads;
    downloads = nullptr;
    delete networkManager;
    networkManager = nullptr;
    self = nullptr;
    delete settings;
    setMessageHandlerLogger(nullptr);
    delete logger;
}

HbClientApp *HbClientApp::instance()
{
    return self;
}

StartupConfig HbClientApp::startupConfig() const
{
    StartupConfig config;
    config.version = version;
    config.buildInfo = buildInfo;
    config.debugMode = debugMode;
    config.skipUpdate = skipUpdate;
    config.allowMultiple = allowMultiple;
    config.sslEnabled = sslEnabled;
    config.whitelist = whitelist;
    config.resourceHosts = resourceHosts;
    config.blacklistedExtensions = blacklistedExtensions;
    return config;
}

QNetworkAccessManager *HbClientApp::sharedNetworkManager() const
{
    return networkManager;
}

SessionFiles::DesktopGeometry HbClientApp::desktopGeometry() const
{
    SessionFiles::DesktopGeometry desktop;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        desktop.screen = screen->geometry().size();
        desktop.available = screen->availableGeometry().size();
    }
    if (mainWindow) {
        desktop.windowFrame = mainWindow->frameGeometry().size();
        desktop.window = mainWindow->size();
    }
    return desktop;
}

QString HbClientApp::singletonServerName()
{
    return LocalServerLocation::serverName(BrandProfile::instanceName);
}

void HbClientApp::logMessage(const QString &line)
{
    if (logger)
        logger->writeLine(line);
}

QString HbClientApp::readVersion()
{
    QFile file(QStringLiteral(":/Build/version"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("unable to read version");
    return versionFromBytes(file.readAll());
}

void HbClientApp::createPaths()
{
    struct Row {
        QString path;
        const char *created;
        const char *failed;
    };
    const Row rows[] = {
        {Paths::homePath(), "created home path", "unable to create home path %s"},
        {Paths::logPath(), "created log path", "unable to create log path %s"},
        {Paths::x2goHomePath(), "created x2go home path", "unable to create x2gohome path %s"},
        {Paths::x2goSessionPath(), "created x2go session path", "unable to create x2go session path %s"},
    };
    for (const Row &row : rows) {
        QDir dir(row.path);
        if (dir.exists())
            continue;
        const QString absolute = dir.absolutePath();
        if (!QDir().mkpath(row.path))
            qFatal(row.failed, absolute.toUtf8().constData());
        qDebug() << row.created << absolute;
        if (row.path == Paths::homePath()) {
            // Cookies, session keys and logs live below: nobody else may read them.
            QFile::setPermissions(absolute, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            platform::setHiddenAttribute(QDir::toNativeSeparators(absolute).toStdString());
        }
    }
}

void HbClientApp::setupDiskCache()
{
    auto *cache = new PageCache(this);
    cache->setCacheDirectory(Paths::cachePath());
    cache->clear();
    networkManager->setCache(cache);
}

void HbClientApp::installTrustedCas()
{
    QDirIterator it(QStringLiteral(":/Certificates/certs/trusted_cas/"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QSslCertificate certificate(&file, QSsl::Pem);
        // The whole certificate only for debugging: every start would print it to the terminal.
        const QString name = certificate.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
        if (debugMode)
            qDebug() << "installing additional CA by file" << path << name << "content: \n" << certificate.toText();
        else
            qDebug() << "installing additional CA by file" << path << name;
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QSslSocket::addDefaultCaCertificate(certificate);
        QT_WARNING_POP
    }

    // Taken after the additions, and no CA list set on it: an explicit list would switch
    // off the framework's on-demand loading of the system's CAs, leaving only ours trusted.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::SecureProtocols);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void HbClientApp::awaitTrustedCertificates() const
{
    if (trustInstallation.valid())
        trustInstallation.get();
}

void HbClientApp::loadContentLists()
{
    whitelist = readLines(QStringLiteral(":/Configuration/whitelist.txt"));
    resourceHosts = readLines(QStringLiteral(":/Configuration/resourcehosts.txt"));
    blacklistedExtensions = readLines(QStringLiteral(":/Configuration/blacklisted_extensions.txt"));
}

bool HbClientApp::isAnotherInstanceRunning()
{
    const QString name = singletonServerName();
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::ReadWrite);
    bool connected = socket.waitForConnected(singleInstanceProbeMs);
    // Only a server of this user is another instance of this client.
    if (connected && !platform::localPeerIsCurrentUser(socket.socketDescriptor())) {
        qWarning() << "single-instance server of another user ignored";
        connected = false;
    }
    socket.close();
    return connected;
}

void HbClientApp::becomeFirstInstance()
{
    const QString name = singletonServerName();
    if (name.isEmpty()) {
        qWarning() << "no private directory for the single-instance server, later starts will not find this one";
    } else {
        singletonServer = new QLocalServer(this);
        // Only this user may knock; the name lies where only this user can create or remove it.
        singletonServer->setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(name);
        singletonServer->listen(name);
        connect(singletonServer, &QLocalServer::newConnection, this,
                &HbClientApp::slotSingletonAppConnectionEstablished);
    }

    auto *jar = new CookieJar(this);
    networkManager->setCookieJar(jar);
    jar->startLoading();
}

void HbClientApp::slotSingletonAppConnectionEstablished()
{
    QLocalSocket *peer = singletonServer->nextPendingConnection();
    if (!peer)
        return;
    if (!platform::localPeerIsCurrentUser(peer->socketDescriptor())) {
        qWarning() << "single-instance knock from another user ignored";
        peer->abort();
        peer->deleteLater();
        return;
    }
    qDebug() << "another instance started, bringing window to front";
    if (mainWindow)
        mainWindow->activateWindow();
    emit showUp();
}

void HbClientApp::slotAboutToQuit()
{
}

void HbClientApp::slotUpdateCheckFinished(bool otherVersionAvailable, QString newVersion)
{
    if (otherVersionAvailable)
        promptAndStartUpdate(newVersion);
}

void HbClientApp::promptAndStartUpdate(const QString &newVersion)
{
    const QString title = QStringLiteral("Software Update");
    const QString launcher = UpdateChecker::launcherPath();
    if (QFileInfo(launcher).isFile()) {
        QMessageBox::information(mainWindow, title,
                                 QStringLiteral("There is a software update available for the ") + BrandProfile::displayName
                                     + QStringLiteral(".\nPlease click OK to start the update process."),
                                 QMessageBox::Ok);
        const QStringList arguments{QStringLiteral("--updater")};
        qDebug() << "Starting" << launcher << arguments.join(QLatin1Char(' ')) << "for update" << newVersion;
        // The launcher runs the maintenance program of its current directory: that is its own
        // installation directory, never the directory the client happened to be started from.
        QProcess::startDetached(launcher, arguments, QFileInfo(launcher).absolutePath());
    } else {
        QMessageBox::information(mainWindow, title,
                                 QStringLiteral("There is an update available for the ") + BrandProfile::displayName
                                     + QStringLiteral(".\nPlease click OK to open a browser with the update available."),
                                 QMessageBox::Ok);
        qDebug() << "No Uninstaller found, starting browser for update" << newVersion;
        QDesktopServices::openUrl(QUrl(BrandProfile::webSite));
    }
    // The client ends so that the update can replace its files.
    QCoreApplication::quit();
}

void HbClientApp::logStartupReport()
{
    qDebug() << "starting app" << version << "debug" << debugMode << "ssl" << sslEnabled;
    qDebug() << "build info:" << buildInfo.dateText << "hash" << buildInfo.hash;
    qDebug() << "using generic log path" << QDir(Paths::logPath()).absolutePath();
    qDebug() << "using x2go client path" << QDir(Paths::applicationDirPath()).absolutePath();
    qDebug() << "using x2go home path" << QDir(Paths::x2goHomePath()).absolutePath();
    qDebug() << "using x2go session path" << QDir(Paths::x2goSessionPath()).absolutePath();
    qDebug() << "using tessaroClientLogFileName" << QStringLiteral("client.log");
    qDebug() << "using tessaroClientLogFilePath" << Paths::logFilePath();
    qDebug() << "using downloadUrl" << BrandProfile::webSite;
    qDebug() << "using versionFileUrl" << UpdateChecker::versionFileUrl();
    qDebug() << "whitelisted urls" << whitelist;
    qDebug() << "resource hosts" << resourceHosts;
    qDebug() << "checking for updates";
}

void HbClientApp::runFirstStart()
{
    if (!settings->value(QStringLiteral("firstUse"), true).toBool())
        return;

    QMessageBox::information(mainWindow, tr("Information"),
                             tr("This is the first time you use the client. "
                                "Please take a moment to configure your settings"),
                             QMessageBox::Ok);

    auto *dialog = new HbSettingsDialog(mainWindow);
    dialog->autodetectDefaultSettings();
    if (dialog->exec() == QDialog::Accepted) {
        qDebug() << "settings changed";
        settings->setValue(QStringLiteral("firstUse"), false);
    }
    dialog->deleteLater();
}

int HbClientApp::run()
{
    logStartupReport();
    // The system's proxy configuration, and no socket of a page to a host outside the lists.
    QNetworkProxyFactory::setApplicationProxyFactory(new ListedHostsProxyFactory);
    // Whatever the system cannot open is told, not dropped.
    SystemOpener::install();

    mainWindow = new HbMainWindow();
    // The first-start checks and the update check make requests of their own.
    awaitTrustedCertificates();
    runFirstStart();
    mainWindow->show();
    mainWindow->activateWindow();

    delete updateChecker;
    updateChecker = new UpdateChecker();
    connect(updateChecker, &UpdateChecker::updateCheckFinished, this, &HbClientApp::slotUpdateCheckFinished);
    updateChecker->check();

    return exec();
}
