#include "browser/CookieJar.h"

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}
