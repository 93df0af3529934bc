// Writes a cookie file as a long-time user's client would have it, through the client's own
// cookie jar, into the home directory given (HOME is set to it):
//
//   make_cookie_jar HOME [DOMAINS] [PER_DOMAIN]
//
// Persistent cookies for DOMAINS sites (PER_DOMAIN each, values from a short id to a
// 1 KiB token), a dozen for the portal on localhost, including its sign-in cookie.
#include "browser/CookieJar.h"

#include <QGuiApplication>
#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

namespace {

QByteArray value(int seed, int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QByteArray text(length, 'x');
    unsigned state = 2166136261u ^ unsigned(seed);
    for (int i = 0; i < length; ++i) {
        state = state * 16777619u + 12345u;
        text[i] = alphabet[(state >> 8) % 64];
    }
    return text;
}

QList<QNetworkCookie> cookiesFor(const QString &host, int count, int seed)
{
    static const int lengths[] = {8, 16, 32, 64, 120, 250, 1024};
    QList<QNetworkCookie> cookies;
    for (int i = 0; i < count; ++i) {
        QNetworkCookie cookie(QByteArray("c") + QByteArray::number(i) + '_' + value(seed + i, 4),
            value(seed * 31 + i, lengths[(seed + i) % 7]));
        cookie.setPath(i % 3 == 0 ? QStringLiteral("/") : QStringLiteral("/app%1").arg(i % 5));
        if (i % 4 == 1)
            cookie.setDomain(QLatin1Char('.') + host);
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1 + (seed + i) % 400));
        cookie.setHttpOnly(i % 2 == 0);
        cookies << cookie;
    }
    return cookies;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_cookie_jar HOME [DOMAINS] [PER_DOMAIN]\n");
        return 2;
    }
    qputenv("HOME", argv[1]);
    qputenv("QT_QPA_PLATFORM", "offscreen"); // the jar asks the web settings, which need fonts
    QGuiApplication app(argc, argv);
    const int domains = argc > 2 ? std::atoi(argv[2]) : 60;
    const int perDomain = argc > 3 ? std::atoi(argv[3]) : 8;

    auto *jar = new CookieJar;
    jar->load();
    int total = 0;
    for (int d = 0; d < domains; ++d) {
        const QString host = QStringLiteral("www.site%1.example").arg(d);
        const QList<QNetworkCookie> cookies = cookiesFor(host, perDomain, d * 1000);
        jar->setCookiesFromUrl(cookies, QUrl(QStringLiteral("https://") + host + QStringLiteral("/app0/")));
        total += cookies.size();
    }
    QList<QNetworkCookie> portal = cookiesFor(QStringLiteral("localhost"), 11, 424242);
    for (QNetworkCookie &cookie : portal)
        cookie.setDomain(QString());
    QNetworkCookie login("tessaro_login", "demo.student.0123456789abcdef0123456789abcdef");
    login.setPath(QStringLiteral("/"));
    login.setHttpOnly(true);
    login.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
    portal << login;
    jar->setCookiesFromUrl(portal, QUrl(QStringLiteral("http://localhost:18765/app0/")));
    total += portal.size();
    delete jar; // saves
    std::printf("%d cookies\n", total);
    return 0;
}
