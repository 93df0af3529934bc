#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>

#include <future>

class AutoSaver;
class QDataStream;

// Cookie jar of the first running instance; keeps the portal's cookies between runs
// in cookies.ini, read on first use and written a few seconds after they change.
class CookieJar : public QNetworkCookieJar
{
    Q_OBJECT

public:
    // Limits as browsers have them: a cookie's name and value together, cookies per domain,
    // cookies in all. Beyond a limit the oldest cookies go first.
    static constexpr int maxCookieSize = 4096;
    static constexpr int maxCookiesPerDomain = 50;
    static constexpr int maxCookies = 3000;

    explicit CookieJar(QObject *parent = nullptr);
    // saveDelay and maxWait as for AutoSaver; the defaults are what the client uses.
    CookieJar(int saveDelay, int maxWait, QObject *parent = nullptr);
    ~CookieJar() override;

    // Starts reading cookies.ini on another thread, so that the reading overlaps the rest of
    // the start; the first use of the jar (load()) takes the result.
    void startLoading();
    void load();

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

signals:
    void cookiesChanged();

public slots:
    void clear();

private slots:
    void save();

private:
    void purgeOldCookies();
    // Drops what is beyond the limits from a list in insertion order (oldest first).
    static QList<QNetworkCookie> withinLimits(const QList<QNetworkCookie> &cookies);

    bool loaded = false;
    std::future<QList<QNetworkCookie>> pendingCookies;
    AutoSaver *saveTimer = nullptr;
};

// The stream form stored in cookies.ini: version 23, count, one full raw form per cookie.
QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list);
QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list);
