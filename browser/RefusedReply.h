#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>

// The answer to a request the program does not send: it fails at once, as a network error
// would, without a byte of content, so the page sees a failed load and goes on.
class RefusedReply : public QNetworkReply
{
    Q_OBJECT

public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent);

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};
