/*
 * Limits how often addresses are handed to the system, using a bucket of tokens that refills with
 * time, and strips mail addresses down to the standard fields.
 */
#include "browser/SystemHandOff.h"

#include <QStringList>
#include <QUrlQuery>

#include <algorithm>

SystemHandOff &SystemHandOff::instance()
{
    static SystemHandOff handOff;
    return handOff;
}

SystemHandOff::SystemHandOff()
{
    clock.start();
}

bool SystemHandOff::mayHandOff()
{
    const qint64 now = clock.elapsed();
    // The division is done in double so that part of refillMs earns part of a token; half of it
    // adds 0.5, and the total never exceeds burst.
    tokens = std::min<double>(burst, tokens + double(now - lastRefill) / refillMs);
    lastRefill = now;
    if (tokens < 1.0)
        return false;
    tokens -= 1.0;
    return true;
}

void SystemHandOff::reset()
{
    tokens = burst;
    lastRefill = clock.elapsed();
}

QUrl SystemHandOff::withStandardMailFields(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0 || !url.hasQuery())
        return url;
    static const QStringList standard = {QStringLiteral("to"), QStringLiteral("cc"), QStringLiteral("bcc"),
                                         QStringLiteral("subject"), QStringLiteral("body")};
    const QUrlQuery query(url);
    QUrlQuery kept;
    for (const auto &item : query.queryItems(QUrl::FullyEncoded)) {
        // Names are decoded for the comparison only, so "s%75bject" counts as "subject" while the
        // kept item stays encoded as it was.
        if (standard.contains(QUrl::fromPercentEncoding(item.first.toUtf8()).toLower()))
            kept.addQueryItem(item.first, item.second);
    }
    QUrl result = url;
    // A null string removes the question mark as well when no field is left.
    result.setQuery(kept.isEmpty() ? QString() : kept.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return result;
}
