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
    void replyFinished(QNetworkReply *reply);

private:
    void finish(bool otherVersionAvailable, const QString &newVersion);

    QNetworkAccessManager *manager;
    bool finished = false;
};
