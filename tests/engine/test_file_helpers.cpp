/*
 * Checks two helpers. MinuteStamp turns a time into a count of whole minutes on the local
 * calendar, and IsExcepted tests a path against a list of folder patterns ending in "/...". Each
 * MinuteStamp case runs under several POSIX TZ rules set by ZoneGuard, and its times are built
 * from local calendar fields by localTime. The expected counts therefore hold whatever the zone's
 * offset or daylight saving rule.
 */
#include "engine/FileHelpers.h"
#include "support/ZoneGuard.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace tw;

using twtest::ZoneGuard;

namespace {

// Returns the time_t of a local wall-clock moment through mktime, so the same calendar fields give
// a different instant in each zone under test.
TimeValue localTime(int y, int mo, int d, int h, int mi, int s = 0)
{
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // -1 lets the C library decide whether daylight saving applies on that date, so a summer time
    // in a DST zone is not shifted by an hour.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

} // namespace

TEST(MinuteStamp, CountsWholeMinutesOverLocalCalendarFields)
{
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "JST-9"}) {
        SCOPED_TRACE(zone);
        ZoneGuard guard(zone);
        // Midnight on 2000-01-01 is 1440: the stamp counts that date as day 1, one full day of
        // minutes.
        EXPECT_EQ(MinuteStamp(localTime(2000, 1, 1, 0, 0)), 1440);
        // 2012 is a leap year, so 29 Feb to 1 Mar is one day and 28 Feb to 1 Mar is two; 2013 has
        // no 29 Feb, so its span is one day.
        EXPECT_EQ(MinuteStamp(localTime(2012, 3, 1, 0, 0)) - MinuteStamp(localTime(2012, 2, 29, 0, 0)), 1440);
        EXPECT_EQ(MinuteStamp(localTime(2012, 3, 1, 0, 0)) - MinuteStamp(localTime(2012, 2, 28, 0, 0)), 2880);
        EXPECT_EQ(MinuteStamp(localTime(2013, 3, 1, 0, 0)) - MinuteStamp(localTime(2013, 2, 28, 0, 0)), 1440);
        // Seconds are dropped, not rounded: 10:15:00 and 10:15:59 share a stamp, and the very next
        // second starts minute 10:16.
        EXPECT_EQ(MinuteStamp(localTime(2024, 5, 1, 10, 15, 0)),
                  MinuteStamp(localTime(2024, 5, 1, 10, 15, 59)));
        EXPECT_EQ(MinuteStamp(localTime(2024, 5, 1, 10, 16, 0)) -
                      MinuteStamp(localTime(2024, 5, 1, 10, 15, 59)),
                  1);
    }
}

// MinuteStamp(0) stands for a file that does not exist, so it must fall below every real time,
// including a negative one before 1970 and one in 2100. Real times must also keep their order
// across month, year and century ends.
TEST(MinuteStamp, AMissingFileIsOlderThanAnythingAndOldDatesKeepTheirOrder)
{
    for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "JST-9", "NZST-12"}) {
        SCOPED_TRACE(zone);
        ZoneGuard guard(zone);
        const TimeValue ordered[] = {
            -86400 * 365, // 1969
            localTime(1971, 1, 1, 0, 0),
            localTime(1985, 6, 1, 12, 0),
            localTime(1999, 2, 28, 0, 0),
            localTime(1999, 3, 1, 0, 0),
            localTime(1999, 12, 30, 23, 0),
            localTime(1999, 12, 31, 23, 59),
            localTime(2000, 1, 1, 0, 0),
            localTime(2000, 12, 30, 20, 0),
            localTime(2100, 3, 1, 0, 0),
        };
        for (TimeValue t : ordered)
            EXPECT_LT(MinuteStamp(0), MinuteStamp(t)) << t;
        // Consecutive entries are compared, so one pair out of order pins the failing index.
        for (size_t i = 1; i < std::size(ordered); ++i)
            EXPECT_LT(MinuteStamp(ordered[i - 1]), MinuteStamp(ordered[i])) << i;
    }
}

// A "/..." pattern covers everything below its folder, but not the folder path itself. It is
// case-sensitive, needs the slash so that "/dataOld" does not match, and keeps spaces inside
// names.
TEST(IsExcepted, MatchesTheFolderAndEverythingBelowExactly)
{
    const QStringList list = {QStringLiteral("/data/..."), QStringLiteral("/home/u/keep out/...")};
    struct Case
    {
        const char* path;
        bool excepted;
    } cases[] = {
        {"/data/a.txt", true},     {"/data/sub/b.txt", true},
        {"/dataOld/a.txt", false}, {"/DATA/a.txt", false},
        {"/data", false},          {"/home/u/keep out/x", true},
        {"/home/u/keep/x", false}, {"ftp://data/...@!@u@!@p@!@/data/a.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsExcepted(QString::fromUtf8(c.path), list), c.excepted) << c.path;
    // An empty list excepts nothing.
    EXPECT_FALSE(IsExcepted(QStringLiteral("/x"), {}));
}
