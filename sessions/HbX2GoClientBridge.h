#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class HbX2GoClientManager;

// What one document sees as x2goClientManager: the manager's calls, property and signals,
// forwarded. Every document gets its own; when the document goes, its bridge is retired and
// the handlers that document connected hear nothing more. The clients stay in the manager.
class HbX2GoClientBridge : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList clients READ clients)

public:
    explicit HbX2GoClientBridge(HbX2GoClientManager *manager, QObject *parent = nullptr);

    QStringList clients() const;
    Q_INVOKABLE QString loggedOutput(const QString &clientId) const;

    // Cuts the bridge off from the manager at once and deletes it later, so that a call of
    // this bridge that is still running finishes first.
    void retire();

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

private:
    // The manager while this bridge serves a live document.
    HbX2GoClientManager *liveManager() const;

    QPointer<HbX2GoClientManager> manager;
    bool retired = false;
};
