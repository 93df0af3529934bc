#include "checks/HbHostCheckEntry.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTcpSocket>
#include <QTimerEvent>

namespace {
constexpr int connectTimeoutMs = 3000;
}

HbHostCheckEntry::HbHostCheckEntry(const QString &name, const QString &host, int port, const QString &failureHint,
                                   QObject *parent)
    : HbCheckEntry(name, parent)
    , host(host)
    , port(port)
    , hint(failureHint)
    , socket(new QTcpSocket(this))
{
}

QString HbHostCheckEntry::label() const
{
    return host + QLatin1Char(':') + QString::number(port);
}

QString HbHostCheckEntry::failureHint() const
{
    return hint;
}

void HbHostCheckEntry::doCheck()
{
    connect(socket, &QTcpSocket::connected, this, &HbHostCheckEntry::slotConnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &HbHostCheckEntry::slotError);
    timerId = startTimer(connectTimeoutMs, Qt::CoarseTimer);
    socket->setProxy(systemProxy());
    socket->connectToHost(host, static_cast<quint16>(port), QIODevice::ReadOnly, QAbstractSocket::AnyIPProtocol);
}

QNetworkProxy HbHostCheckEntry::systemProxy() const
{
    // Straight from the system's proxy configuration: the program's own proxy settings hold
    // page sockets to the brand's lists, and a check may reach any host of the service.
    // Loopback is reached directly, as the toolkit does for every socket.
    const QHostAddress address(host);
    if (host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback()))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(
        QNetworkProxyQuery(host, port, QString(), QNetworkProxyQuery::TcpSocket));
    return proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
}

void HbHostCheckEntry::slotConnected()
{
    stopTimer();
    disconnectAttempt();
    connect(socket, &QTcpSocket::disconnected, this, &HbHostCheckEntry::slotFinalizeConnected);
    socket->disconnectFromHost();
}

void HbHostCheckEntry::slotFinalizeConnected()
{
    disconnect(socket, &QTcpSocket::disconnected, this, &HbHostCheckEntry::slotFinalizeConnected);
    setState(Succeeded);
}

void HbHostCheckEntry::slotError()
{
    stopTimer();
    disconnectAttempt();
    setState(Failed);
}

void HbHostCheckEntry::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != timerId) {
        HbCheckEntry::timerEvent(event);
        return;
    }
    stopTimer();
    disconnectAttempt();
    // A socket that still waits for an answer cannot be reused: abandon it with its attempt.
    delete socket;
    socket = new QTcpSocket(this);
    setState(Failed);
}

void HbHostCheckEntry::stopTimer()
{
    if (timerId != -1) {
        killTimer(timerId);
        timerId = -1;
    }
}

void HbHostCheckEntry::disconnectAttempt()
{
    disconnect(socket, &QTcpSocket::connected, this, &HbHostCheckEntry::slotConnected);
    disconnect(socket, &QTcpSocket::errorOccurred, this, &HbHostCheckEntry::slotError);
}
