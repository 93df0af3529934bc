#pragma once

#include <QElapsedTimer>
#include <QUrl>

// Guards what pages may hand to the desktop's URL handler: a burst of a few addresses,
// then one a second, for the whole program (pop-ups and frames share it), and mail
// addresses only with the standard fields.
class SystemHandOff
{
public:
    static constexpr int burst = 3;
    static constexpr int refillMs = 1000;

    // The program's one guard.
    static SystemHandOff &instance();

    // True when one more address may go now; counts it.
    bool mayHandOff();
    // Full again, as at start (for tests).
    void reset();

    // A mailto address with only to, cc, bcc, subject and body; anything else (attachments
    // that some mail programs read from the local disk) is dropped. Other URLs unchanged.
    static QUrl withStandardMailFields(const QUrl &url);

private:
    SystemHandOff();

    double tokens = burst;
    QElapsedTimer clock;
    qint64 lastRefill = 0;
};
