/*
 * Holds the browser's cookies in memory, fills them from an ini file on first use and writes them
 * back some time after a change. startLoading() can read the file ahead on another thread; load()
 * takes that result or reads the file itself, and runs before cookies are looked up or set.
 * Cookies that are loaded or set pass through withinLimits(), which relies on the list running
 * from oldest to newest. Changes are reported to saveTimer, which calls save() later.
 */
#include "browser/CookieJar.h"

#include "core/Paths.h"
#include "browser/AutoSaver.h"

#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaType>
#include <QSettings>
#include <QWebSettings>

#include <system_error>

namespace {

// Stands ahead of the list in the stream; data with any other number reads as an empty list.
const qint32 cookieFileVersion = 23;
const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool privateBrowsing()
{
    return QWebSettings::globalSettings()->testAttribute(QWebSettings::PrivateBrowsingEnabled);
}

// Login cookies are credentials. The settings layer replaces the file atomically and
// gives the new file the old one's permissions, so making the old one owner-only
// first means the cookies are never readable by anybody else, not even briefly.
// A symbolic link in its place is removed first: both the permission change and the
// settings layer's save would follow it and overwrite whatever it points to.
bool prepareCookieFile(const QString &path)
{
    if (QFileInfo(path).isSymLink()) {
        qWarning() << "cookie file is a symbolic link, replacing the link by a file:" << path;
        if (!QFile::remove(path)) {
            qWarning() << "unable to remove symbolic link, cookies not saved:" << path;
            return false;
        }
    }
    QFile file(path);
    // With no file yet, an empty one is created, so that there is something to restrict before the
    // first cookie is written.
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.close();
    file.setPermissions(ownerOnly);
    return true;
}

bool fitsSizeLimit(const QNetworkCookie &cookie)
{
    // Only name and value count towards the limit, not attributes such as path or domain.
    return cookie.name().size() + cookie.value().size() <= CookieJar::maxCookieSize;
}

QString domainKey(const QNetworkCookie &cookie)
{
    QString domain = cookie.domain().toLower();
    if (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    return domain;
}

void registerStreamOperators()
{
    // QSettings keeps the list as a QVariant and needs these operators to read or write it. save()
    // does not register them itself: it runs only after load() has.
    qRegisterMetaTypeStreamOperators<QList<QNetworkCookie>>("QList<QNetworkCookie>");
}

// Reads nothing but the file: safe on any thread once the stream operators are registered.
QList<QNetworkCookie> readCookieFile(const QString &path)
{
    QSettings cookieSettings(path, QSettings::IniFormat);
    const QVariant value = cookieSettings.value(QStringLiteral("cookies"));
    // A value of any other type converts to an empty list.
    return value.value<QList<QNetworkCookie>>();
}

} // namespace

// Writes the version, the count, then each cookie in raw form with its attributes. operator>>
// reads the same order, so the two must change together.
QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list)
{
    stream << cookieFileVersion;
    stream << qint32(list.size());
    for (const QNetworkCookie &cookie : list)
        stream << cookie.toRawForm(QNetworkCookie::Full);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list)
{
    list.clear();

    qint32 version = 0;
    stream >> version;
    if (version != cookieFileVersion)
        return stream;

    qint32 count = 0;
    stream >> count;
    // Only the newest entries can stay in the jar; the others are skipped unparsed.
    const qint32 firstKept = count - CookieJar::maxCookies;
    if (firstKept > 0)
        qWarning() << "CookieJar: cookie file holds" << count << "cookies, reading the newest" << CookieJar::maxCookies;
    // A count larger than the data ends with the stream, keeping what was read up to there.
    for (qint32 i = 0; i < count && !stream.atEnd(); ++i) {
        QByteArray raw;
        stream >> raw;
        // A skipped entry is still read, to move the stream on to the next. With a count of
        // maxCookies + 10, firstKept is 10 and entries 0 to 9 are passed over; within the limit it
        // is zero or negative and none are.
        if (i < firstKept)
            continue;
        const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(raw);
        if (parsed.isEmpty() && !raw.isEmpty())
            qWarning() << "CookieJar: Unable to parse saved cookie:" << raw;
        list += parsed;
    }
    return stream;
}

CookieJar::CookieJar(QObject *parent)
    : CookieJar(AutoSaver::defaultSaveDelay, AutoSaver::defaultMaxWait, parent)
{
}

CookieJar::CookieJar(int saveDelay, int maxWait, QObject *parent)
    : QNetworkCookieJar(parent)
    , saveTimer(new AutoSaver(this, saveDelay, maxWait))
{
}

CookieJar::~CookieJar()
{
    // A pending save must run here, while save() can still be invoked on this object; saveTimer
    // itself is deleted later, by ~QObject.
    saveTimer->saveIfNecessary();
}

void CookieJar::startLoading()
{
    // The future stays valid until load() takes its result, so a repeated call starts no second
    // read.
    if (loaded || pendingCookies.valid())
        return;
    registerStreamOperators();
    try {
        // The path is worked out on the calling thread and copied to the worker, which touches no
        // member of the jar.
        pendingCookies = std::async(std::launch::async, readCookieFile, Paths::cookieFilePath());
    } catch (const std::system_error &) {
        // No thread to be had: load() reads the file itself.
    }
}

void CookieJar::load()
{
    if (loaded)
        return;

    registerStreamOperators();
    // get() waits for a read still under way, so the caller finds the jar filled either way.
    const QList<QNetworkCookie> cookies
        = pendingCookies.valid() ? pendingCookies.get() : readCookieFile(Paths::cookieFilePath());
    const QList<QNetworkCookie> kept = withinLimits(cookies);
    if (kept.size() != cookies.size())
        qWarning() << "CookieJar: dropped" << cookies.size() - kept.size() << "stored cookies beyond the limits";

    setAllCookies(kept);
    // Set before the signal: a slot that asks for cookies comes back into load(), which must then
    // return at once.
    loaded = true;
    emit cookiesChanged();
}

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    const_cast<CookieJar *>(this)->load();
    // The cookies are only withheld, not removed; they are handed out again once private browsing
    // is off.
    if (privateBrowsing())
        return QList<QNetworkCookie>();
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    load();
    if (privateBrowsing())
        return false;

    for (const QNetworkCookie &cookie : cookieList) {
        if (!fitsSizeLimit(cookie)) {
            qDebug() << "CookieJar: cookie larger than" << maxCookieSize << "bytes refused from" << url.host();
            continue;
        }
        // The base class fills in a missing domain or path from the URL and refuses a cookie whose
        // domain does not fit it.
        QNetworkCookieJar::setCookiesFromUrl(QList<QNetworkCookie>() << cookie, url);
    }

    if (cookieList.isEmpty())
        return false;
    const QList<QNetworkCookie> cookies = allCookies();
    const QList<QNetworkCookie> kept = withinLimits(cookies);
    if (kept.size() != cookies.size()) {
        qDebug() << "CookieJar: dropped" << cookies.size() - kept.size() << "oldest cookies beyond the limits";
        setAllCookies(kept);
    }
    saveTimer->changeOccurred();
    emit cookiesChanged();
    return true;
}

void CookieJar::clear()
{
    setAllCookies(QList<QNetworkCookie>());
    saveTimer->changeOccurred();
    emit cookiesChanged();
}

// Prepending restores the oldest-first order after the backward walk. With two allowed per domain,
// a1, a2, b1, a3 becomes a2, b1, a3: a1 is the third of its domain counted from the newest.
// Cookies over the size limit are dropped without using up their domain's room.
QList<QNetworkCookie> CookieJar::withinLimits(const QList<QNetworkCookie> &cookies)
{
    // Walk from the newest: a cookie stays while its domain and the jar have room.
    QList<QNetworkCookie> kept;
    QHash<QString, int> perDomain;
    for (int i = cookies.size() - 1; i >= 0 && kept.size() < maxCookies; --i) {
        const QNetworkCookie &cookie = cookies.at(i);
        if (!fitsSizeLimit(cookie))
            continue;
        int &count = perDomain[domainKey(cookie)];
        if (count >= maxCookiesPerDomain)
            continue;
        ++count;
        kept.prepend(cookie);
    }
    return kept;
}

void CookieJar::purgeOldCookies()
{
    QList<QNetworkCookie> cookies = allCookies();
    if (cookies.isEmpty())
        return;

    const QDateTime now = QDateTime::currentDateTime();
    const int before = cookies.size();
    // Backwards, so that a removal does not shift the entries still to be checked.
    for (int i = cookies.size() - 1; i >= 0; --i) {
        // A session cookie has no expiration date to compare, so it is ruled out first.
        if (!cookies.at(i).isSessionCookie() && cookies.at(i).expirationDate() < now)
            cookies.removeAt(i);
    }
    // No save is scheduled here: save() calls this just before it writes, and would otherwise
    // cause another write.
    if (cookies.size() != before) {
        setAllCookies(cookies);
        emit cookiesChanged();
    }
}

void CookieJar::save()
{
    // Until load() has run the jar does not hold the stored cookies, and saving it would overwrite
    // them.
    if (!loaded)
        return;
    purgeOldCookies();

    // Works on a copy: session cookies stay out of the file but remain in the jar.
    QList<QNetworkCookie> cookies = allCookies();
    for (int i = cookies.size() - 1; i >= 0; --i) {
        if (cookies.at(i).isSessionCookie())
            cookies.removeAt(i);
    }

    const QString path = Paths::cookieFilePath();
    if (!prepareCookieFile(path))
        return;
    // The file is written at the latest when this object is destroyed on return, so the
    // permissions must already be set by now.
    QSettings cookieSettings(path, QSettings::IniFormat);
    cookieSettings.setValue(QStringLiteral("cookies"), QVariant::fromValue(cookies));
}
