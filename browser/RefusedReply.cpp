#include "browser/RefusedReply.h"

#include <QMetaObject>

RefusedReply::RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    setError(QNetworkReply::ContentAccessDenied, tr("Requests to this host are not allowed"));
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    setFinished(true);
    // The caller connects after it got the reply; a synchronous caller finds it finished.
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit errorOccurred(error());
            emit finished();
        },
        Qt::QueuedConnection);
}
