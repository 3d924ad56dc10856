#include "engine/FileHelpers.h"

#include <QByteArray>
#include <QList>

#include <climits>
#include <ctime>
#include <unistd.h>

namespace tw {

namespace {

// The offset of local time from UTC at a moment. Offsets change only at the
// zone's transitions, which fall on any second (St. John's moved at 00:01
// local time, Monrovia's old offset had seconds), so what is kept is the span
// between two real transitions, found to the second: it serves every file time
// inside it, and a run over files of many years finds a few dozen per zone.
long utcOffsetAt(time_t t)
{
    struct Span
    {
        qint64 first; // both ends belong to the span
        qint64 last;
        long offset;
    };
    // Sorted by first; spans never overlap.
    thread_local QList<Span> spans;

    // localtime_r follows a new zone after tzset(), which changes these
    // globals, but zones such as America/Goose_Bay and America/Moncton leave
    // the same ones behind; TZ itself tells those apart. Looking it up with
    // getenv on every call would cost about what the memory saves, so the
    // place of its entry in environ is kept and checked instead: setenv,
    // putenv and unsetenv all change that place or the pointer in it.
    struct Zone
    {
        long offset = 0;
        int daylight = 0;
        const char* names[2] = {nullptr, nullptr};
        char** env = nullptr;
        qsizetype slot = 0;           // TZ's entry, or the end of environ without one
        const char* entry = nullptr;  // environ[slot] as seen
        const char* before = nullptr; // environ[slot - 1] as seen (the end moves with unsetenv)
        QByteArray text;              // TZ's entry as seen ("TZ=..."), empty without one
    };
    thread_local Zone known;
    thread_local bool initialised = false;
    if (!initialised) {
        ::tzset();
        initialised = true;
    }
    const bool sameZone = known.offset == ::timezone && known.daylight == ::daylight &&
                          known.names[0] == ::tzname[0] && known.names[1] == ::tzname[1] &&
                          known.env == environ && known.env != nullptr &&
                          known.env[known.slot] == known.entry &&
                          (known.slot == 0 || known.env[known.slot - 1] == known.before) &&
                          (known.entry == nullptr || qstrcmp(known.entry, known.text.constData()) == 0);
    if (!sameZone) {
        Zone current;
        current.offset = ::timezone;
        current.daylight = ::daylight;
        current.names[0] = ::tzname[0];
        current.names[1] = ::tzname[1];
        current.env = environ;
        qsizetype i = 0;
        while (environ && environ[i] && qstrncmp(environ[i], "TZ=", 3) != 0)
            ++i;
        current.slot = i;
        current.entry = environ ? environ[i] : nullptr;
        current.before = environ && i > 0 ? environ[i - 1] : nullptr;
        current.text = QByteArray(current.entry);
        const bool sameRules = current.offset == known.offset && current.daylight == known.daylight &&
                               current.names[0] == known.names[0] && current.names[1] == known.names[1] &&
                               current.text == known.text;
        if (!sameRules)
            spans.clear();
        known = current;
    }

    auto offsetAt = [](qint64 when, long& offset) {
        const time_t moment = static_cast<time_t>(when);
        std::tm fields{};
        if (!::localtime_r(&moment, &fields))
            return false;
        offset = fields.tm_gmtoff;
        return true;
    };

    // The last span starting at or before t.
    qsizetype low = 0;
    qsizetype high = spans.size();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (spans[middle].first <= t)
            low = middle + 1;
        else
            high = middle;
    }
    if (low > 0 && t <= spans[low - 1].last)
        return spans[low - 1].offset;

    long offset = 0;
    if (!offsetAt(t, offset))
        return 0;
    // Walks out from t in steps no two transitions of a real zone fall within,
    // then pins the transition down to the second. A span is looked for no
    // further than a year and a bit either way; beyond that a new one starts.
    constexpr qint64 Step = 6 * 3600;
    constexpr qint64 Reach = 400 * 86400LL;
    const auto edge = [&](qint64 direction) {
        qint64 inside = t;
        long probeOffset = 0;
        while (qAbs(inside - qint64(t)) < Reach) {
            const qint64 probe = inside + direction * Step;
            if (!offsetAt(probe, probeOffset) || probeOffset != offset) {
                qint64 outside = probe;
                while (qAbs(outside - inside) > 1) {
                    const qint64 middle = inside + (outside - inside) / 2;
                    if (offsetAt(middle, probeOffset) && probeOffset == offset)
                        inside = middle;
                    else
                        outside = middle;
                }
                return inside;
            }
            inside = probe;
        }
        return inside;
    };
    Span found{edge(-1), edge(+1), offset};
    // A span cut short by the reach may meet or overlap one found before with
    // the same offset; they become one. Misses are rare enough for a rebuild.
    if (spans.size() >= 4096)
        spans.clear();
    QList<Span> rebuilt;
    rebuilt.reserve(spans.size() + 1);
    for (const Span& span : spans) {
        const bool overlaps = span.first <= found.last && span.last >= found.first;
        const bool touches = span.first == found.last + 1 || span.last + 1 == found.first;
        if ((overlaps || touches) && span.offset == found.offset) {
            found.first = qMin(found.first, span.first);
            found.last = qMax(found.last, span.last);
        } else if (!overlaps) {
            rebuilt.append(span);
        }
    }
    qsizetype at = 0;
    while (at < rebuilt.size() && rebuilt[at].first < found.first)
        ++at;
    rebuilt.insert(at, found);
    spans = std::move(rebuilt);
    return offset;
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
