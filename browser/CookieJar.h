#pragma once

#include <QNetworkCookieJar>

// Cookie jar of the first running instance; keeps the portal's cookies between runs.
class CookieJar : public QNetworkCookieJar
{
    Q_OBJECT

public:
    explicit CookieJar(QObject *parent = nullptr);
};
