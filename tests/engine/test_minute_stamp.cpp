#include "engine/FileHelpers.h"
#include "support/ZoneGuard.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

using namespace tw;

using twtest::ZoneGuard;

namespace {

bool isLeap(long long year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 2000-01-01 to the date, counted the long way: year lengths added
// up one by one (once, into a table), then the months of the year.
long long daysSince2000(long long year, int month, int day)
{
    static const std::vector<long long> yearStarts = [] {
        std::vector<long long> starts; // from 1900 to 2100
        long long days = 0;
        for (long long y = 2000; y > 1900; --y)
            days -= isLeap(y - 1) ? 366 : 365;
        for (long long y = 1900; y <= 2100; ++y) {
            starts.push_back(days);
            days += isLeap(y) ? 366 : 365;
        }
        return starts;
    }();
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long long days = yearStarts.at(size_t(year - 1900));
    for (int m = 1; m < month; ++m)
        days += lengths[m - 1] + (m == 2 && isLeap(year) ? 1 : 0);
    return days + day - 1;
}

// What MinuteStamp must say, from the C library's own local calendar fields:
// 2000-01-01 is day 1, each day 1440 minutes.
long long expectedStamp(time_t t)
{
    std::tm f{};
    if (!::localtime_r(&t, &f))
        return LLONG_MIN;
    return (daysSince2000(f.tm_year + 1900LL, f.tm_mon + 1, f.tm_mday) + 1) * 1440 + f.tm_hour * 60 +
           f.tm_min;
}

long offsetAt(time_t t)
{
    std::tm f{};
    return ::localtime_r(&t, &f) ? f.tm_gmtoff : 0;
}

// Every second at which the offset changes between 1970 and 2040, found by
// looking each hour and narrowing a change down to the second.
std::vector<time_t> transitions(time_t from, time_t to)
{
    std::vector<time_t> found;
    long before = offsetAt(from);
    for (time_t hour = from + 3600; hour <= to; hour += 3600) {
        const long after = offsetAt(hour);
        if (after == before)
            continue;
        time_t same = hour - 3600;
        time_t changed = hour;
        while (changed - same > 1) {
            const time_t middle = same + (changed - same) / 2;
            (offsetAt(middle) == before ? same : changed) = middle;
        }
        found.push_back(changed);
        before = after;
    }
    return found;
}

const char* const Zones[] = {
    // Transitions off the quarter hour.
    "America/St_Johns",
    "America/Goose_Bay",
    "America/Moncton",
    "Asia/Gaza",
    "Asia/Hebron",
    "Antarctica/Casey",
    // Offsets and steps that are not whole hours, the date line, seconds in an offset.
    "Australia/Lord_Howe",
    "Asia/Kathmandu",
    "Pacific/Chatham",
    "Pacific/Apia",
    "Africa/Monrovia",
    // Ordinary daylight saving time on both hemispheres, negative summer time, none at all.
    "Europe/Berlin",
    "Europe/Paris",
    "America/New_York",
    "America/Sao_Paulo",
    "Europe/Dublin",
    "UTC",
};

bool zoneKnown(const char* zone)
{
    const QByteArray folder = qEnvironmentVariableIsSet("TZDIR") ? qgetenv("TZDIR") : "/usr/share/zoneinfo";
    return QFileInfo::exists(QString::fromLocal8Bit(folder + '/' + zone));
}

} // namespace

TEST(MinuteStampZones, AgreesWithTheLocalCalendarAtEverySecondAroundEveryTransition)
{
    constexpr time_t From = 0;             // 1970-01-01
    constexpr time_t To = 2209075200 - 1;  // the end of 2039
    constexpr int SecondsAround = 20 * 60; // either side of a transition
    std::mt19937_64 random(20240203);
    int zonesChecked = 0;
    for (const char* zone : Zones) {
        if (!zoneKnown(zone)) {
            std::cout << "[  SKIPPED ] zone " << zone << " is not in the time zone database here\n";
            continue;
        }
        SCOPED_TRACE(zone);
        ZoneGuard guard(zone);
        ++zonesChecked;
        int mismatches = 0;
        auto compare = [&](time_t t, long long expected) {
            if (t == 0 || mismatches > 5)
                return;
            const qint32 stamp = MinuteStamp(t);
            if (stamp != expected) {
                ++mismatches;
                ADD_FAILURE() << "at " << t << ": " << stamp << ", local calendar " << expected;
            }
        };
        auto check = [&](time_t t) { compare(t, expectedStamp(t)); };

        // Random seconds of every year, in an order that keeps no two close.
        for (time_t year = From; year < To; year += 31556952)
            for (int i = 0; i < 300; ++i)
                check(year + time_t(random() % 31556952));

        // Every second around each transition, walking forwards and backwards,
        // so that whatever is remembered comes from either side.
        const std::vector<time_t> changes = transitions(From, To);
        for (time_t change : changes) {
            std::vector<long long> expected;
            for (time_t t = change - SecondsAround; t <= change + SecondsAround; ++t)
                expected.push_back(expectedStamp(t));
            for (time_t t = change - SecondsAround; t <= change + SecondsAround; ++t)
                compare(t, expected[size_t(t - (change - SecondsAround))]);
            for (time_t t = change + SecondsAround; t >= change - SecondsAround; --t)
                compare(t, expected[size_t(t - (change - SecondsAround))]);
            // Straight onto the transition from far away, then right before it.
            check(change + 86400 * 30);
            check(change);
            check(change - 1);
        }
        if (std::string(zone) != "UTC") {
            EXPECT_GT(changes.size(), 0u);
        }
    }
    EXPECT_GT(zonesChecked, 0) << "no zone of the list is in the time zone database";
}

TEST(MinuteStampZones, AMissingFileStaysOlderThanEverythingInEveryZone)
{
    for (const char* zone : Zones) {
        if (!zoneKnown(zone))
            continue;
        SCOPED_TRACE(zone);
        ZoneGuard guard(zone);
        EXPECT_EQ(MinuteStamp(0), INT32_MIN);
        EXPECT_LT(MinuteStamp(0), MinuteStamp(1));
        EXPECT_LT(MinuteStamp(0), MinuteStamp(-1));
    }
}
