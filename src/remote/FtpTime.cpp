#include "remote/FtpTime.h"

#include <ctime>

namespace tw {

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : lengths[m - 1];
}

int digits(QByteArrayView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<qint64> UtcSecondsFromCalendar(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    // A leap second counts as the last second of its minute.
    if (second == 60)
        second = 59;
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

TimeValue TimeValueFromUtcSeconds(qint64 utcSeconds)
{
    // The instant itself, as a local file's time is kept: a round trip through
    // local calendar fields would move a time inside the hour that repeats
    // when daylight saving time ends by an hour, or not, as the calls before
    // it happened to leave the conversion.
    const time_t instant = static_cast<time_t>(utcSeconds);
    struct tm fields = {};
    if (!localtime_r(&instant, &fields) || fields.tm_year < 0)
        return 0;
    return static_cast<TimeValue>(utcSeconds);
}

std::optional<qint64> ParseFtpTimeText(QByteArrayView text)
{
    if (text.size() < 14)
        return std::nullopt;
    if (text.size() > 14) {
        if (text[14] != '.' || text.size() == 15)
            return std::nullopt;
        for (qsizetype i = 15; i < text.size(); ++i)
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
    }
    const int year = digits(text, 0, 4), month = digits(text, 4, 2), day = digits(text, 6, 2);
    const int hour = digits(text, 8, 2), minute = digits(text, 10, 2), second = digits(text, 12, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    return UtcSecondsFromCalendar(year, month, day, hour, minute, second);
}

QByteArray FtpTimeText(qint64 utcSeconds)
{
    const time_t instant = static_cast<time_t>(utcSeconds);
    struct tm fields = {};
    if (!gmtime_r(&instant, &fields))
        return QByteArray();
    char text[32];
    const size_t n = strftime(text, sizeof text, "%Y%m%d%H%M%S", &fields);
    return n == 14 ? QByteArray(text, 14) : QByteArray();
}

} // namespace tw
