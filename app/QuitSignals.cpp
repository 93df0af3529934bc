#include "app/QuitSignals.h"

#include "app/HbClientApp.h"
#include "browser/HbNetworkManager.h"
#include "platform/Platform.h"

#include <QDebug>
#include <QGuiApplication>
#include <QMetaObject>
#include <QNetworkCookieJar>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
    , quitAgain(new QTimer(this))
{
    // A quit asked for while a dialog runs its own event loop, or before the main loop
    // runs, only ends that loop: it is asked again until the main loop has ended.
    quitAgain->setInterval(100);
    connect(quitAgain, &QTimer::timeout, this, [] { QCoreApplication::quit(); });

    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::commitDataRequest, this, &QuitSignals::slotCommitData);

    if (!platform::createSignalPipe(fds))
        return;
    notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitSignals::slotSignalArrived);
    if (!platform::redirectQuitSignals(fds[1])) {
        delete notifier;
        notifier = nullptr;
    }
}

QuitSignals::~QuitSignals()
{
    // The handlers stay: a signal during the rest of the orderly end is written nowhere
    // and the end goes on.
    platform::redirectQuitSignals(-1);
    for (int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

void QuitSignals::slotSignalArrived()
{
    unsigned char signalNumber = 0;
    bool arrived = false;
    while (::read(fds[0], &signalNumber, 1) == 1) {
        arrived = true;
        qDebug() << "received signal" << static_cast<int>(signalNumber) << "quitting";
    }
    if (!arrived || quitAgain->isActive())
        return;
    QCoreApplication::quit();
    quitAgain->start();
}

void QuitSignals::slotCommitData()
{
    // The desktop session may end the program without any further notice.
    const HbClientApp *app = HbClientApp::instance();
    QNetworkCookieJar *jar = app && app->networkManager ? app->networkManager->cookieJar() : nullptr;
    if (jar && jar->metaObject()->indexOfMethod("save()") >= 0) {
        qDebug() << "desktop session ends, saving cookies";
        QMetaObject::invokeMethod(jar, "save", Qt::DirectConnection);
    }
}
