#include "browser/CookieJar.h"

#include "core/Paths.h"
#include "browser/AutoSaver.h"

#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QMetaType>
#include <QSettings>
#include <QWebSettings>

namespace {

const qint32 cookieFileVersion = 23;
const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool privateBrowsing()
{
    return QWebSettings::globalSettings()->testAttribute(QWebSettings::PrivateBrowsingEnabled);
}

// Login cookies are credentials. The settings layer replaces the file atomically and
// gives the new file the old one's permissions, so making the old one owner-only
// first means the cookies are never readable by anybody else, not even briefly.
void prepareCookieFile(const QString &path)
{
    QFile file(path);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.close();
    file.setPermissions(ownerOnly);
}

} // namespace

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
    for (qint32 i = 0; i < count && !stream.atEnd(); ++i) {
        QByteArray raw;
        stream >> raw;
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
    saveTimer->saveIfNecessary();
}

void CookieJar::load()
{
    if (loaded)
        return;

    qRegisterMetaTypeStreamOperators<QList<QNetworkCookie>>("QList<QNetworkCookie>");

    QSettings cookieSettings(Paths::cookieFilePath(), QSettings::IniFormat);
    const QVariant value = cookieSettings.value(QStringLiteral("cookies"));
    // A value of any other type converts to an empty list.
    const QList<QNetworkCookie> cookies = value.value<QList<QNetworkCookie>>();

    setAllCookies(cookies);
    loaded = true;
    emit cookiesChanged();
}

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    const_cast<CookieJar *>(this)->load();
    if (privateBrowsing())
        return QList<QNetworkCookie>();
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    load();
    if (privateBrowsing())
        return false;

    for (const QNetworkCookie &cookie : cookieList)
        QNetworkCookieJar::setCookiesFromUrl(QList<QNetworkCookie>() << cookie, url);

    if (cookieList.isEmpty())
        return false;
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

void CookieJar::purgeOldCookies()
{
    QList<QNetworkCookie> cookies = allCookies();
    if (cookies.isEmpty())
        return;

    const QDateTime now = QDateTime::currentDateTime();
    const int before = cookies.size();
    for (int i = cookies.size() - 1; i >= 0; --i) {
        if (!cookies.at(i).isSessionCookie() && cookies.at(i).expirationDate() < now)
            cookies.removeAt(i);
    }
    if (cookies.size() != before) {
        setAllCookies(cookies);
        emit cookiesChanged();
    }
}

void CookieJar::save()
{
    if (!loaded)
        return;
    purgeOldCookies();

    QList<QNetworkCookie> cookies = allCookies();
    for (int i = cookies.size() - 1; i >= 0; --i) {
        if (cookies.at(i).isSessionCookie())
            cookies.removeAt(i);
    }

    const QString path = Paths::cookieFilePath();
    prepareCookieFile(path);
    QSettings cookieSettings(path, QSettings::IniFormat);
    cookieSettings.setValue(QStringLiteral("cookies"), QVariant::fromValue(cookies));
}
