/*
 * Tests a host and port by opening a TCP connection and closing it again. doCheck() connects the
 * signals, starts the timer and begins the attempt; slotConnected(), slotError() or timerEvent()
 * then ends it, each first stopping the timer and dropping the signals so that no other can report
 * as well. Success is set in slotFinalizeConnected(), once the socket has closed and can serve the
 * next check. Failures fill reason before setState(), because listeners may read it during the
 * signal.
 */
#include "checks/HbHostCheckEntry.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTcpSocket>
#include <QTimerEvent>

namespace {
// Also shown to the user in whole seconds (3000 / 1000 = 3), so keep it a multiple of 1000.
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
    reason.clear();
    // Connected anew for each attempt and removed at its end; left in place, they would make the
    // slots run twice at the next check.
    connect(socket, &QTcpSocket::connected, this, &HbHostCheckEntry::slotConnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &HbHostCheckEntry::slotError);
    // Started before connectToHost(), so that an error reported inside that call finds the timer
    // and stops it.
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
    // A host name gives a null address, so names other than localhost go on to the proxy query.
    if (host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback()))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(
        QNetworkProxyQuery(host, port, QString(), QNetworkProxyQuery::TcpSocket));
    // The first proxy of the list is the one tried; an empty list means a direct connection.
    return proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
}

void HbHostCheckEntry::slotConnected()
{
    stopTimer();
    disconnectAttempt();
    // Connected before disconnectFromHost(), which may emit disconnected before it returns. Until
    // then the state stays Checking.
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
    switch (socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        reason = tr("connection refused");
        break;
    case QAbstractSocket::HostNotFoundError:
        reason = tr("name not found");
        break;
    case QAbstractSocket::SocketTimeoutError:
        reason = tr("no answer in time");
        break;
    case QAbstractSocket::NetworkError:
        reason = tr("network unreachable");
        break;
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        reason = tr("proxy not reachable");
        break;
    // Other errors show the socket's own text.
    default:
        reason = socket->errorString();
        break;
    }
    setState(Failed);
}

void HbHostCheckEntry::timerEvent(QTimerEvent *event)
{
    // Timers not started by doCheck() belong to the base class.
    if (event->timerId() != timerId) {
        HbCheckEntry::timerEvent(event);
        return;
    }
    stopTimer();
    disconnectAttempt();
    // A socket that still waits for an answer cannot be reused: abandon it with its attempt.
    delete socket;
    // The new socket has no signals connected yet; the next doCheck() does that.
    socket = new QTcpSocket(this);
    reason = tr("no answer in %1 s").arg(connectTimeoutMs / 1000);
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
