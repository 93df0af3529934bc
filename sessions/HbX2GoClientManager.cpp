/*
 * Keeps the remote session clients in a table by identifier and stands between their process
 * objects and whoever calls or listens. createClient() prepares a directory and a process object
 * and lists it; startClient() and stopClient() look it up and ignore unknown identifiers. Signals
 * of a process come back through the private slots, which add the identifier and drop signals from
 * a process that is no longer listed. A client leaves the table once its finish has been
 * announced. Settings and asker must be set before createClient(), since later changes do not
 * reach existing clients.
 */
#include "sessions/HbX2GoClientManager.h"

#include "core/Logger.h"
#include "core/Paths.h"
#include "sessions/HbX2GoClientProcess.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QSet>

#include <algorithm>

namespace {

// Each client holds a few file descriptors while it runs; a page cannot create more.
constexpr int maxClients = 128;
// Old session directories are looked at again after this many new ones.
constexpr int pruneInterval = 25;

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
    for (HbX2GoClientProcess *process : snapshot) {
        // Set before kill(), which writes the reason to the session log and then clears it;
        // without one the log would say that the portal stopped the session.
        process->setStopReason(QStringLiteral("session stopped as the program ended"));
        process->kill();
    }
    // Drops the pointers only: the process objects are children of the manager, and QObject's
    // destructor deletes them.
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
    // Sorted by identifier, as QMap keeps its keys, not in order of creation.
    return table.keys();
}

HbX2GoClientProcess *HbX2GoClientManager::client(const QString &clientId) const
{
    return table.value(clientId, nullptr);
}

int HbX2GoClientManager::runningCount() const
{
    return int(std::count_if(table.cbegin(), table.cend(),
        [](const HbX2GoClientProcess *process) { return process && process->isRunning(); }));
}

QString HbX2GoClientManager::loggedOutput(const QString &clientId) const
{
    const HbX2GoClientProcess *process = table.value(clientId, nullptr);
    // The output is reachable only while the client is listed; after the finish handlers have run,
    // the identifier gives an empty string.
    return process ? process->outputLog() : QString();
}

void HbX2GoClientManager::setSessionSettings(
    const QSettings *store, HbX2GoClientProcess::DesktopGeometryProvider geometry)
{
    // Only the pointer is kept, here and in each client, which reads it at launch, so the store
    // must outlive them.
    settings = store;
    desktopGeometry = std::move(geometry);
}

void HbX2GoClientManager::setFolderShareAsker(FolderShare::Asker asker)
{
    folderShareAsker = std::move(asker);
}

void HbX2GoClientManager::createClient(
    const QString &clientId, const QString &session, const QString &config, const QString &key, const QString &password)
{
    // A known identifier is ignored without a signal, and the existing client keeps its
    // configuration. Asked first, so a repeated call reports no error even when the table is full.
    if (table.contains(clientId))
        return;
    // A NUL would end the name on the session program's command line: another session.
    if (session.contains(QChar(0))) {
        qDebug() << "not creating client" << Logger::shortened(clientId) << "with an invalid session name";
        emit clientError(clientId, QStringLiteral("invalid session name"));
        return;
    }
    // Counts listed clients, started or not: with 127 listed one more is accepted, with 128 it is
    // refused until one finishes.
    if (table.size() >= maxClients) {
        qDebug() << "not creating client" << Logger::shortened(clientId) << ", too many clients";
        emit clientError(clientId, QStringLiteral("too many clients"));
        return;
    }

    QString directory;
    // On failure the variable names the directory that could not be made, for the message below.
    if (!createSessionDirectory(directory)) {
        emit clientError(clientId, QStringLiteral("unable to create x2go session path ") + directory);
        return;
    }
    qDebug() << "created x2go session path" << directory;

    auto *process = new HbX2GoClientProcess(clientId, directory, session, config, key, password, this);
    process->setSessionSettings(settings, desktopGeometry);
    process->setFolderShareAsker(folderShareAsker);
    // Listed before anything is announced: liveSender() drops signals of unlisted processes, and a
    // clientCreated handler may call startClient() straight away.
    table.insert(clientId, process);
    connect(process, &HbX2GoClientProcess::processStarted, this, &HbX2GoClientManager::slotClientProcessStarted);
    connect(process, &HbX2GoClientProcess::processFinished, this, &HbX2GoClientManager::slotClientProcessFinished);
    connect(process, &HbX2GoClientProcess::clientStarted, this, &HbX2GoClientManager::slotClientStarted);
    connect(process, &HbX2GoClientProcess::error, this, &HbX2GoClientManager::slotClientError);
    connect(process, &HbX2GoClientProcess::output, this, &HbX2GoClientManager::slotClientOutput);
    qDebug() << "created client" << Logger::shortened(clientId);
    emit clientCreated(clientId);
}

void HbX2GoClientManager::startClient(const QString &clientId)
{
    HbX2GoClientProcess *process = table.value(clientId, nullptr);
    if (!process)
        return;
    qDebug() << "starting client" << Logger::shortened(clientId);
    // Starts no second program while one exists or the user is still being asked about a folder.
    process->start();
}

void HbX2GoClientManager::stopClient(const QString &clientId)
{
    HbX2GoClientProcess *process = table.value(clientId, nullptr);
    if (!process)
        return;
    qDebug() << "stopping client" << Logger::shortened(clientId);
    // Waits for a running child to end, so the finish handlers can run, and the client leave the
    // table, before this returns. A client that was never started, or whose question to the user
    // is still open, stays listed.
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
    // Looked up again because handlers have run since; only this process's own entry is removed.
    // From then on the identifier can be used for a new client.
    if (table.value(clientId, nullptr) == process)
        table.remove(clientId);
    // Not deleted directly: this slot runs inside the process object's own signal, and that object
    // still releases its child afterwards.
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
    // sender() is set only while a signal is being delivered, so a private slot called directly
    // finds null here and does nothing.
    auto *process = qobject_cast<HbX2GoClientProcess *>(sender());
    if (!process || table.value(process->clientId(), nullptr) != process)
        return nullptr;
    return process;
}

bool HbX2GoClientManager::createSessionDirectory(QString &path)
{
    const QString parent = Paths::x2goSessionPath();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!directories.create(parent, now, path))
        return false;
    // The counter is read before it is raised, so the 1st, 26th and 51st new directories trigger a
    // clean-up. A failed creation returned earlier and does not count.
    if (createdSincePrune++ % pruneInterval == 0) {
        // The new directory is added by hand, because its client enters the table only after this
        // returns and the loop below would miss it.
        QSet<QString> inUse{path};
        for (const HbX2GoClientProcess *process : qAsConst(table))
            inUse.insert(QDir(process->sessionDirectory()).absolutePath());
        SessionDirectories::prune(parent, now, inUse);
    }
    return true;
}
