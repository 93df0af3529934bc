/*
 * Fetches a short text from the update address and decides whether it names a newer release than
 * the running client. check() only sends the request; size checks and a timer may end the reply
 * early through abortReply(). Aborted, failed or complete, the reply arrives in
 * slotReplyFinished(), where every path leads to finish(). A skipped or failed check reports false
 * with the client's own version, a valid number that is not newer reports false with that number.
 */
#include "core/UpdateChecker.h"

#include "core/BrandProfile.h"
#include "core/ClientContext.h"
#include "core/Paths.h"
#include "core/TextResources.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
{
    connect(manager, &QNetworkAccessManager::finished, this, &UpdateChecker::slotReplyFinished);
}

QString UpdateChecker::versionFileUrl()
{
    return BrandProfile::updateUrl;
}

void UpdateChecker::check()
{
    const QUrl url(versionFileUrl());
    qDebug() << "checking" << url.toString() << "for update...";
    QNetworkRequest request(url);
    // A redirect is not followed; its own body is then judged like any other reply.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = manager->get(request);

    // The reply takes in no more than one byte beyond the limit, and ends once it has it.
    reply->setReadBufferSize(maxReplySize + 1);
    const auto checkSize = [this, reply] {
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // Without a length header, announced is 0 and only the received bytes count. A body of
        // 65536 bytes passes; byte 65537, the one extra that the buffer admits, exceeds the limit.
        if (announced > maxReplySize || reply->bytesAvailable() > maxReplySize)
            abortReply(reply, tooLargeMessage());
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, checkSize);
    connect(reply, &QIODevice::readyRead, this, checkSize);
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, reply] {
        abortReply(reply, QStringLiteral("update check timed out after %1 ms on").arg(timeoutMs));
    });
    // The timer is a child of the reply and goes away with it. setTimeout() has to be called
    // before check(), as a later call does not move a running timer.
    timer->start(timeoutMs);
}

QString UpdateChecker::tooLargeMessage()
{
    return QStringLiteral("update reply too large, more than %1 bytes from").arg(maxReplySize);
}

void UpdateChecker::abortReply(QNetworkReply *reply, const QString &reason)
{
    // The size check and the timer can both ask for an abort; the first reason stays.
    if (reply->isFinished() || reply->property("abortReason").isValid())
        return;
    // Stored before abort(), because abort() makes the reply finish and slotReplyFinished() then
    // looks for the reason.
    reply->setProperty("abortReason", reason);
    reply->abort();
}

void UpdateChecker::slotReplyFinished(QNetworkReply *reply)
{
    // The reply is still emitting its signal, so it must not be deleted directly. Scheduling it
    // first covers every return below.
    reply->deleteLater();
    // The context has to exist until the reply has finished, as it is read here and not in
    // check().
    const StartupConfig config = ClientContext::current()->startupConfig();
    const QString local = config.version;

    if (config.skipUpdate) {
        qWarning() << "skipping update, debug is enabled";
        finish(false, local);
        return;
    }
    QVariant abortReason = reply->property("abortReason");
    // Catches a body that is too large when the reply had already finished, since abortReply()
    // leaves finished replies alone.
    if (!abortReason.isValid() && reply->bytesAvailable() > maxReplySize)
        abortReason = tooLargeMessage();
    // Tested before error(): an aborted reply carries an error too, and the log would lose the
    // real reason.
    if (abortReason.isValid()) {
        qWarning() << qPrintable(abortReason.toString()) << reply->url().toString();
        finish(false, local);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "An error occured while trying to update" << reply->errorString();
        finish(false, local);
        return;
    }

    const QString remote = versionFromBytes(reply->read(maxReplySize));
    const QString url = reply->url().toString();

    // An error page served with status 200 must not pass for a release number.
    if (!isVersionNumber(remote)) {
        qWarning() << "no version number found on" << url << "reply starts with" << remote.left(64);
        finish(false, local);
        return;
    }
    if (compareVersions(remote, local) > 0) {
        qDebug() << "Found update on" << url << "update available: " << remote;
        finish(true, remote);
    } else {
        qDebug() << "No update found on" << url;
        finish(false, remote);
    }
}

void UpdateChecker::finish(bool otherVersionAvailable, const QString &newVersion)
{
    // The flag is never reset, so another result needs a new UpdateChecker.
    if (finished)
        return;
    finished = true;
    emit updateCheckFinished(otherVersionAvailable, newVersion);
}

QList<int> UpdateChecker::parseVersion(const QString &text)
{
    QString cleaned = text;
    cleaned.remove(QLatin1Char('\n'));
    QList<int> numbers;
    const QStringList parts = cleaned.trimmed().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // A part that is no number or does not fit an int counts as 0; empty parts were skipped, so
    // "1..2" reads as 1.2.
    for (const QString &part : parts)
        numbers.append(part.toInt());
    return numbers;
}

int UpdateChecker::compareVersions(const QString &a, const QString &b)
{
    const QList<int> first = parseVersion(a);
    const QList<int> second = parseVersion(b);
    const int count = std::max(first.size(), second.size());
    for (int i = 0; i < count; ++i) {
        // Numbers are compared, not text: 1.10 against 1.9 gives 10 - 9 = 1, so 1.10 is newer. The
        // wider type keeps the subtraction from overflowing.
        const long long x = first.value(i, 0);
        const long long y = second.value(i, 0);
        if (x != y)
            return static_cast<int>(std::clamp(x - y, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
    }
    return 0;
}

bool UpdateChecker::isVersionNumber(const QString &text)
{
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9')); });
}

QString UpdateChecker::launcherFileName(const QString &clientFileName)
{
    static const QString exe = QStringLiteral(".exe");
    if (!clientFileName.contains(exe, Qt::CaseSensitive))
        return clientFileName + QStringLiteral("Uninstaller");
    QString name = clientFileName;
    return name.replace(exe, QStringLiteral("Uninstaller.exe"), Qt::CaseSensitive);
}

QString UpdateChecker::launcherPath()
{
    const QString clientFileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return Paths::applicationDirPath() + QLatin1Char('/') + launcherFileName(clientFileName);
}
