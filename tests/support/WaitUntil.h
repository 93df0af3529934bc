#pragma once

#include <QDeadlineTimer>
#include <QTest>

#include <functional>

// QTRY_* counts only its own sleeps, so a check that runs a command each time stretches its
// time-out many times over; this wait keeps to the clock.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(200);
    }
    return true;
}
