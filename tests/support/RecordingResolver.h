#pragma once

#include <QObject>
#include <QStringList>
#include <QUdpSocket>

// A name server on 127.0.0.1:53 that answers every address question with 127.0.0.1 (no
// IPv6 address) and records each name asked for, in arrival order. It needs a network
// namespace of its own whose resolver configuration names 127.0.0.1 (in-private-network.sh
// --own-resolver) and root there for the port.
//
//     RecordingResolver resolver;
//     QVERIFY(resolver.isListening());
//     ... QCOMPARE(resolver.names(), QStringList{"listed.test"});
class RecordingResolver : public QObject
{
    Q_OBJECT

public:
    explicit RecordingResolver(QObject *parent = nullptr);

    bool isListening() const;
    QStringList names() const { return asked; }

private:
    void slotReadyRead();

    QUdpSocket socket;
    QStringList asked;
};
