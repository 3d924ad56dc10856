#include "engine/FileHelpers.h"

#include <climits>
#include <ctime>

namespace tw {

namespace {

// The offset of local time from UTC at a moment. Offsets change only at
// transitions, which real zones put on quarter hours, so one look-up per
// quarter hour serves every file time inside it.
long utcOffsetAt(time_t t)
{
    struct Slot
    {
        qint64 quarter = INT64_MIN;
        long offset = 0;
    };
    thread_local Slot slots[1024];
    // Local time follows a new zone only after tzset(), which also changes
    // these globals: when they change, the memory starts afresh.
    struct Zone
    {
        long offset;
        int daylight;
        const char* names[2];
        bool operator==(const Zone&) const = default;
    };
    thread_local Zone known{};
    thread_local bool initialised = false;
    if (!initialised) {
        ::tzset();
        initialised = true;
    }
    const Zone current{::timezone, ::daylight, {::tzname[0], ::tzname[1]}};
    if (!(current == known)) {
        known = current;
        for (Slot& s : slots)
            s.quarter = INT64_MIN;
    }
    const qint64 quarter = t >= 0 ? t / 900 : (t - 899) / 900;
    Slot& slot = slots[static_cast<quint64>(quarter) % 1024];
    if (slot.quarter != quarter) {
        std::tm fields{};
        const time_t start = static_cast<time_t>(quarter * 900);
        if (!::localtime_r(&start, &fields))
            return 0;
        slot.quarter = quarter;
        slot.offset = fields.tm_gmtoff;
    }
    return slot.offset;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

const qint64 Days2000 = daysFromCivil(2000, 1, 1);

} // namespace

qint32 MinuteStamp(TimeValue time)
{
    // A missing file is older than anything that exists, whatever the zone.
    if (time == 0)
        return INT32_MIN;
    // Minutes of the local clock: whole days since 2000 (1 January 2000 is
    // day 1) times 1440 plus the minutes of the day.
    const qint64 local = time + utcOffsetAt(static_cast<time_t>(time));
    const qint64 localMinutes = local >= 0 ? local / 60 : (local - 59) / 60;
    const qint64 stamp = localMinutes - (Days2000 - 1) * 1440;
    if (stamp <= qint64(INT32_MIN) + 1)
        return INT32_MIN + 1;
    if (stamp > INT32_MAX)
        return INT32_MAX;
    return static_cast<qint32>(stamp);
}

bool IsExcepted(const QString& path, const QStringList& exceptions)
{
    bool result = false;
    for (const QString& e : exceptions) {
        // An entry too short to hold "/..." leaves an empty prefix, which every
        // path begins with: the safe reading of a damaged entry is "touch nothing".
        const QStringView prefix = QStringView(e).left(qMax<qsizetype>(0, e.size() - 3));
        if (path.startsWith(prefix, Qt::CaseSensitive))
            result = true;
    }
    return result;
}

} // namespace tw
