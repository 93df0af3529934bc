/*
 * Declares a check that works on one socket and one timer, and so on one attempt at a time, which
 * the base class ensures by ignoring check() while one runs.
 */
#pragma once

#include "checks/HbCheckEntry.h"

class QNetworkProxy;
class QTcpSocket;
class QTimerEvent;

// Passes when a TCP connection to host and port opens within three seconds.
class HbHostCheckEntry : public HbCheckEntry
{
    Q_OBJECT

public:
    HbHostCheckEntry(const QString &name, const QString &host, int port, const QString &failureHint,
                     QObject *parent = nullptr);

    QString label() const override;
    QString failureHint() const override;
    QString failureReason() const override { return reason; }

protected:
    void doCheck() override;
    void timerEvent(QTimerEvent *event) override;

private slots:
    void slotConnected();
    void slotError();
    void slotFinalizeConnected();

private:
    void stopTimer();
    QNetworkProxy systemProxy() const;
    void disconnectAttempt();

    QString host;
    int port;
    QString hint;
    // Emptied when a check starts, filled when it fails.
    QString reason;
    // Owned by this object and replaced after a timeout, so do not keep copies of the pointer.
    QTcpSocket *socket;
    // -1 while no attempt is being timed.
    int timerId = -1;
};
