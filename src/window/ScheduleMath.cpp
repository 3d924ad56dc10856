/*
 * Reads digit strings into 32-bit counts and sums days, hours and minutes into minutes, capping at
 * the largest qint32 instead of overflowing.
 */
#include "window/ScheduleMath.h"

#include <limits>

namespace tw {

namespace {
constexpr qint64 Max32 = std::numeric_limits<qint32>::max();
}

qint32 BoundedDecimal(const QString& text)
{
    qint64 value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // A non-digit counts as a zero digit, so "1a" reads as 10.
        const int digit = (u >= u'0' && u <= u'9') ? int(u - u'0') : 0;
        value = value * 10 + digit;
        if (value > Max32)
            return qint32(Max32);
    }
    return qint32(value);
}

qint32 IntervalMinutes(const QString& days, const QString& hours, const QString& minutes)
{
    // Each part is at most 2^31 - 1, so the sum stays far inside 64 bits.
    const qint64 total = qint64(BoundedDecimal(minutes)) +
                         60 * (qint64(BoundedDecimal(hours)) + 24 * qint64(BoundedDecimal(days)));
    // Capped, so very large parts give the largest qint32.
    return qint32(qMin(total, Max32));
}

} // namespace tw
