#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Asks the update server for the current release number and compares it with the
// client's own version. Reports once through updateCheckFinished.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    explicit UpdateChecker(QObject *parent = nullptr);

    void check();

    // The reply is a version number: a bigger body is no answer. The whole check, from
    // request to last byte, must end within the time-out.
    static constexpr qint64 maxReplySize = 64 * 1024;
    static constexpr int defaultTimeoutMs = 30000;
    void setTimeout(int milliseconds) { timeoutMs = milliseconds; }

    static QString versionFileUrl();
    static QList<int> parseVersion(const QString &text);
    // Positive when a is newer than b, 0 when equal, negative when older. Components
    // compare one by one; a missing component counts as 0, so 1.1 equals 1.1.0.
    static int compareVersions(const QString &a, const QString &b);
    // Digits and dots only, and not empty.
    static bool isVersionNumber(const QString &text);

    // The update launcher's file name for the client's own file name: ".exe" becomes
    // "Uninstaller.exe"; a name without ".exe" gets "Uninstaller" appended.
    static QString launcherFileName(const QString &clientFileName);
    // The launcher next to the running client.
    static QString launcherPath();

signals:
    void updateCheckFinished(bool otherVersionAvailable, QString newVersion);

private slots:
    void slotReplyFinished(QNetworkReply *reply);

private:
    void finish(bool otherVersionAvailable, const QString &newVersion);
    void abortReply(QNetworkReply *reply, const QString &reason);
    static QString tooLargeMessage();

    QNetworkAccessManager *manager;
    bool finished = false;
    int timeoutMs = defaultTimeoutMs;
};
