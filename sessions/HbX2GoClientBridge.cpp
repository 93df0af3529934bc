/*
 * Passes calls from one page document to the client manager and the manager's signals back to the
 * page. Signals are chained signal to signal; calls go by name through the meta-object, after
 * liveManager() has said whether there is still a manager to reach. Once the bridge is retired or
 * the manager destroyed, calls do nothing or return empty values. event() lets a deferred delete
 * through only after retire().
 */
#include "sessions/HbX2GoClientBridge.h"

#include "sessions/HbX2GoClientManager.h"

#include <QEvent>
#include <QVariant>

HbX2GoClientBridge::HbX2GoClientBridge(HbX2GoClientManager *manager, QObject *parent)
    : QObject(parent)
    , manager(manager)
{
    if (!manager)
        return;
    // By signature, through the manager's own meta-object: what the page reaches is exactly
    // what the manager offers.
    connect(manager, SIGNAL(clientCreated(QString)), this, SIGNAL(clientCreated(QString)));
    connect(manager, SIGNAL(clientProcessStarted(QString)), this, SIGNAL(clientProcessStarted(QString)));
    connect(manager, SIGNAL(clientStarted(QString)), this, SIGNAL(clientStarted(QString)));
    connect(manager, SIGNAL(clientProcessFinished(QString)), this, SIGNAL(clientProcessFinished(QString)));
    connect(manager, SIGNAL(clientError(QString, QString)), this, SIGNAL(clientError(QString, QString)));
    connect(manager, SIGNAL(clientOutput(QString, QString)), this, SIGNAL(clientOutput(QString, QString)));
}

QStringList HbX2GoClientBridge::clients() const
{
    HbX2GoClientManager *live = liveManager();
    return live ? live->property("clients").toStringList() : QStringList();
}

QString HbX2GoClientBridge::loggedOutput(const QString &clientId) const
{
    // Stays empty without a live manager. The direct connection fills it before invokeMethod()
    // returns, which a queued call could not do.
    QString output;
    if (HbX2GoClientManager *live = liveManager())
        QMetaObject::invokeMethod(
            live, "loggedOutput", Qt::DirectConnection, Q_RETURN_ARG(QString, output), Q_ARG(QString, clientId));
    return output;
}

void HbX2GoClientBridge::retire()
{
    if (retired)
        return;
    // From here liveManager() gives null, even to a call still under way, and event() accepts the
    // deferred delete posted below.
    retired = true;
    if (manager)
        disconnect(manager, nullptr, this, nullptr);
    QObject::deleteLater();
}

bool HbX2GoClientBridge::event(QEvent *event)
{
    // Page script can call deleteLater() too; a bridge ends only when its document goes.
    if (event->type() == QEvent::DeferredDelete && !retired)
        return true;
    return QObject::event(event);
}

void HbX2GoClientBridge::createClient(
    const QString &clientId, const QString &session, const QString &config, const QString &key, const QString &password)
{
    // The slot is found at run time by name and argument types, so a changed signature in the
    // manager still builds but makes this call fail with a warning.
    if (HbX2GoClientManager *live = liveManager())
        QMetaObject::invokeMethod(live, "createClient", Qt::DirectConnection, Q_ARG(QString, clientId),
            Q_ARG(QString, session), Q_ARG(QString, config), Q_ARG(QString, key), Q_ARG(QString, password));
}

void HbX2GoClientBridge::startClient(const QString &clientId)
{
    if (HbX2GoClientManager *live = liveManager())
        QMetaObject::invokeMethod(live, "startClient", Qt::DirectConnection, Q_ARG(QString, clientId));
}

void HbX2GoClientBridge::stopClient(const QString &clientId)
{
    if (HbX2GoClientManager *live = liveManager())
        QMetaObject::invokeMethod(live, "stopClient", Qt::DirectConnection, Q_ARG(QString, clientId));
}

HbX2GoClientManager *HbX2GoClientBridge::liveManager() const
{
    // The QPointer turns null by itself when the manager is destroyed.
    return retired ? nullptr : manager.data();
}
