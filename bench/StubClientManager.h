// The start-up baseline's stand-in for the page's session manager: the same scriptable
// interface (property, slots, invokable, signals) with nothing behind it, so the portal's
// script takes the same branches and connects the same handlers in both programs.
#pragma once

#include <QObject>
#include <QStringList>

class StubClientManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList clients READ clients)

public:
    using QObject::QObject;

    QStringList clients() const { return {}; }
    Q_INVOKABLE QString loggedOutput(const QString &clientId) const
    {
        return clientId == outputClientId ? outputText : QString();
    }

    // What loggedOutput() answers for one client; nothing for every other one.
    void setLoggedOutput(const QString &clientId, const QString &text)
    {
        outputClientId = clientId;
        outputText = text;
    }

public slots:
    void createClient(const QString &clientId, const QString &session, const QString &config, const QString &key,
        const QString &password)
    {
        Q_UNUSED(session)
        Q_UNUSED(config)
        Q_UNUSED(key)
        Q_UNUSED(password)
        emit clientCreated(clientId);
    }
    void startClient(const QString &clientId) { Q_UNUSED(clientId) }
    void stopClient(const QString &clientId) { Q_UNUSED(clientId) }

signals:
    void clientCreated(QString clientId);
    void clientProcessStarted(QString clientId);
    void clientStarted(QString clientId);
    void clientProcessFinished(QString clientId);
    void clientError(QString clientId, QString message);
    void clientOutput(QString clientId, QString message);

private:
    QString outputClientId;
    QString outputText;
};
