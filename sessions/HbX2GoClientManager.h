#pragma once

#include "sessions/HbX2GoClientProcess.h"
#include "sessions/SessionDirectories.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QSettings;

// The page's handle on remote sessions, offered to portal documents as x2goClientManager.
// Clients belong to the manager, not to a document: they outlive page navigations.
class HbX2GoClientManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList clients READ clients)

public:
    explicit HbX2GoClientManager(QObject *parent = nullptr);
    ~HbX2GoClientManager() override;

    QStringList clients() const;
    // The client's process object, or null; for the program's own use, not the page's.
    HbX2GoClientProcess *client(const QString &clientId) const;
    // How many clients have a session program running.
    int runningCount() const;

    // The user's session settings and the desktop they are fitted to, handed to every client
    // created from now on.
    void setSessionSettings(const QSettings *store, HbX2GoClientProcess::DesktopGeometryProvider geometry);
    // Who asks the user before a session that asks for a folder of theirs starts (the program
    // shows a dialog); handed to every client created from now on.
    void setFolderShareAsker(FolderShare::Asker asker);

    Q_INVOKABLE QString loggedOutput(const QString &clientId) const;

protected:
    bool event(QEvent *event) override;

public slots:
    void createClient(const QString &clientId, const QString &session, const QString &config, const QString &key,
        const QString &password);
    void startClient(const QString &clientId);
    void stopClient(const QString &clientId);

signals:
    void clientCreated(QString clientId);
    void clientProcessStarted(QString clientId);
    void clientStarted(QString clientId);
    void clientProcessFinished(QString clientId);
    void clientError(QString clientId, QString message);
    void clientOutput(QString clientId, QString message);

private slots:
    void slotClientProcessStarted();
    void slotClientStarted();
    void slotClientProcessFinished();
    void slotClientError(QString message);
    void slotClientOutput(QString message);

private:
    // The sending process object if it is still the live entry of its identifier.
    HbX2GoClientProcess *liveSender() const;
    // A new directory of its own for a client; `path` names it, or the one that failed.
    bool createSessionDirectory(QString &path);

    QMap<QString, HbX2GoClientProcess *> table;
    const QSettings *settings = nullptr;
    HbX2GoClientProcess::DesktopGeometryProvider desktopGeometry;
    FolderShare::Asker folderShareAsker;
    SessionDirectories directories;
    int createdSincePrune = 0;
};
