#include "sessions/HbX2GoClientManager.h"

#include "core/Paths.h"
#include "sessions/HbX2GoClientProcess.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEvent>

namespace {

// Enough for any burst of clients created in the same second.
constexpr int maxDirectorySuffix = 1000;

} // namespace

HbX2GoClientManager::HbX2GoClientManager(QObject *parent)
    : QObject(parent)
{
}

HbX2GoClientManager::~HbX2GoClientManager()
{
    // No page hears anything of the shut-down. Only the session signals: the engine's
    // bridge still has to hear of this object's destruction.
    disconnect(this, &HbX2GoClientManager::clientCreated, nullptr, nullptr);
    disconnect(this, &HbX2GoClientManager::clientProcessStarted, nullptr, nullptr);
    disconnect(this, &HbX2GoClientManager::clientStarted, nullptr, nullptr);
    disconnect(this, &HbX2GoClientManager::clientProcessFinished, nullptr, nullptr);
    disconnect(this, &HbX2GoClientManager::clientError, nullptr, nullptr);
    disconnect(this, &HbX2GoClientManager::clientOutput, nullptr, nullptr);
    // Finish handling removes entries while the walk runs; the copy visits each client once.
    const QMap<QString, HbX2GoClientProcess *> snapshot = table;
    for (HbX2GoClientProcess *process : snapshot)
        process->kill();
    table.clear();
}

bool HbX2GoClientManager::event(QEvent *event)
{
    // Page script can call every public slot, QObject's deleteLater() too. The manager ends
    // with the application object only.
    if (event->type() == QEvent::DeferredDelete)
        return true;
    return QObject::event(event);
}

QStringList HbX2GoClientManager::clients() const
{
    return table.keys();
}

HbX2GoClientProcess *HbX2GoClientManager::client(const QString &clientId) const
{
    return table.value(clientId, nullptr);
}

QString HbX2GoClientManager::loggedOutput(const QString &clientId) const
{
    const HbX2GoClientProcess *process = table.value(clientId, nullptr);
    return process ? process->outputLog() : QString();
}

void HbX2GoClientManager::setSessionSettings(
    const QSettings *store, HbX2GoClientProcess::DesktopGeometryProvider geometry)
{
    settings = store;
    desktopGeometry = std::move(geometry);
}

void HbX2GoClientManager::createClient(
    const QString &clientId, const QString &session, const QString &config, const QString &key, const QString &password)
{
    if (table.contains(clientId))
        return;

    QString directory;
    if (!createSessionDirectory(directory)) {
        emit clientError(clientId, QStringLiteral("unable to create x2go session path ") + directory);
        return;
    }
    qDebug() << "created x2go session path" << directory;

    auto *process = new HbX2GoClientProcess(clientId, directory, session, config, key, password, this);
    process->setSessionSettings(settings, desktopGeometry);
    table.insert(clientId, process);
    connect(process, &HbX2GoClientProcess::processStarted, this, &HbX2GoClientManager::slotClientProcessStarted);
    connect(process, &HbX2GoClientProcess::processFinished, this, &HbX2GoClientManager::slotClientProcessFinished);
    connect(process, &HbX2GoClientProcess::clientStarted, this, &HbX2GoClientManager::slotClientStarted);
    connect(process, &HbX2GoClientProcess::error, this, &HbX2GoClientManager::slotClientError);
    connect(process, &HbX2GoClientProcess::output, this, &HbX2GoClientManager::slotClientOutput);
    qDebug() << "created client" << clientId;
    emit clientCreated(clientId);
}

void HbX2GoClientManager::startClient(const QString &clientId)
{
    HbX2GoClientProcess *process = table.value(clientId, nullptr);
    if (!process)
        return;
    qDebug() << "starting client" << clientId;
    process->start();
}

void HbX2GoClientManager::stopClient(const QString &clientId)
{
    HbX2GoClientProcess *process = table.value(clientId, nullptr);
    if (!process)
        return;
    qDebug() << "stopping client" << clientId;
    process->kill();
}

void HbX2GoClientManager::slotClientProcessStarted()
{
    if (HbX2GoClientProcess *process = liveSender())
        emit clientProcessStarted(process->clientId());
}

void HbX2GoClientManager::slotClientStarted()
{
    if (HbX2GoClientProcess *process = liveSender())
        emit clientStarted(process->clientId());
}

void HbX2GoClientManager::slotClientProcessFinished()
{
    HbX2GoClientProcess *process = liveSender();
    if (!process)
        return;
    const QString clientId = process->clientId();
    // Handlers still find the client listed and its output readable.
    emit clientProcessFinished(clientId);
    if (table.value(clientId, nullptr) == process)
        table.remove(clientId);
    process->deleteLater();
}

void HbX2GoClientManager::slotClientError(QString message)
{
    if (HbX2GoClientProcess *process = liveSender())
        emit clientError(process->clientId(), message);
}

void HbX2GoClientManager::slotClientOutput(QString message)
{
    if (HbX2GoClientProcess *process = liveSender())
        emit clientOutput(process->clientId(), message);
}

HbX2GoClientProcess *HbX2GoClientManager::liveSender() const
{
    auto *process = qobject_cast<HbX2GoClientProcess *>(sender());
    if (!process || table.value(process->clientId(), nullptr) != process)
        return nullptr;
    return process;
}

bool HbX2GoClientManager::createSessionDirectory(QString &path)
{
    const QString parent = Paths::x2goSessionPath();
    const QString name = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
    QDir dir(parent);
    path = QDir(dir.filePath(name)).absolutePath();
    if (!QDir().mkpath(parent))
        return false;
    // Two clients of the same second must not share session files: later ones get "-1", "-2" ...
    // mkdir, not mkpath, so that a directory that exists already is never taken.
    for (int suffix = 0; suffix < maxDirectorySuffix; ++suffix) {
        const QString candidate = suffix == 0 ? name : name + QLatin1Char('-') + QString::number(suffix);
        if (dir.mkdir(candidate)) {
            path = QDir(dir.filePath(candidate)).absolutePath();
            return true;
        }
        if (!dir.exists(candidate))
            return false;
    }
    return false;
}
