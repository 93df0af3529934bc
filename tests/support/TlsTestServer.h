#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

// A loopback HTTPS server that answers every request with 200 and a fixed body.
class TlsTestServer : public QTcpServer
{
    Q_OBJECT

public:
    TlsTestServer(const QString &certificateFile, const QString &keyFile, QObject *parent = nullptr);

    bool listenOnLoopback();
    QByteArray body = "ok";

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    QSslCertificate certificate;
    QSslKey key;
};
