/*
 * Turns FTP folder listings into items: MLSD and MLST fact lines, and the free-form LIST output of
 * Unix-style and DOS-style servers. Lines are split into blank-separated tokens kept as offsets
 * into the line, and a field is copied out only when it is used. A name is kept only when its
 * bytes read back as the same UTF-8 and IsSafeListedName accepts it. parseLines walks a whole
 * listing and drops an item whose next line has no listing shape, taking it for a name cut by a
 * line break. LIST times that show only a clock are placed in the year of nowUtc, or the year
 * before.
 */
#include "remote/FtpListing.h"

#include "remote/FtpTime.h"

#include <ctime>

namespace tw {

namespace {

// A token as the half-open range [begin, end) of the line it came from; text() slices it back out.
struct Token
{
    qsizetype begin = 0;
    qsizetype end = 0;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Only space and tab separate tokens. Splitting stops after maxTokens, so callers take a name that
// holds blanks from the raw line after a token's end rather than from tokens.
QList<Token> tokenize(QByteArrayView line, int maxTokens)
{
    QList<Token> tokens;
    qsizetype i = 0;
    while (i < line.size() && tokens.size() < maxTokens) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i == line.size())
            break;
        Token t;
        t.begin = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        t.end = i;
        tokens.append(t);
    }
    return tokens;
}

QByteArrayView text(QByteArrayView line, const Token& t)
{
    return line.sliced(t.begin, t.end - t.begin);
}

// -1 unless every character is a digit (and there is at least one).
qint64 number(QByteArrayView digits, int maxDigits = 18)
{
    // The 18-digit limit keeps value inside qint64: eighteen nines is below 9.22e18, so the loop
    // cannot overflow.
    if (digits.isEmpty() || digits.size() > maxDigits)
        return -1;
    qint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The name as the server spelled it, or nothing when its bytes are not UTF-8
// that reads back the same (such a name could not be asked for again) or it is
// not safe to use.
std::optional<QString> decodeName(QByteArrayView bytes)
{
    // Bytes that are not valid UTF-8 decode to replacement characters, so the re-encoded bytes
    // differ and the name is refused.
    const QString name = QString::fromUtf8(bytes);
    if (name.toUtf8() != bytes || !IsSafeListedName(name))
        return std::nullopt;
    return name;
}

std::optional<FtpListItem> parseFacts(QByteArrayView facts)
{
    FtpListItem item;
    bool typed = false;
    // Keys are compared in lower case; a fact with no '=' or an empty key is skipped, and facts
    // other than these four are ignored.
    for (QByteArrayView fact : QByteArray(facts.toByteArray()).split(';')) {
        const qsizetype eq = fact.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = fact.first(eq).toByteArray().toLower();
        const QByteArrayView value = fact.sliced(eq + 1);
        if (key == "type") {
            const QByteArray type = value.toByteArray().toLower();
            if (type == "file") {
                item.kind = FtpListItem::Kind::File;
            } else if (type == "dir") {
                item.kind = FtpListItem::Kind::Folder;
            } else if (type.startsWith("os.unix=slink") || type.startsWith("os.unix=symlink")) {
                item.kind = FtpListItem::Kind::Link;
            } else {
                return std::nullopt; // "cdir", "pdir" and types we cannot use
            }
            typed = true;
        } else if (key == "modify") {
            item.utcTime = ParseFtpTimeText(value);
        } else if (key == "unique") {
            item.unique = value.toByteArray();
        } else if (key == "size") {
            // A size that is not all digits leaves item.size as it was.
            if (const qint64 bytes = number(value); bytes >= 0)
                item.size = bytes;
        }
    }
    // A line without a type fact is refused even when its name is valid.
    if (!typed)
        return std::nullopt;
    return item;
}

std::optional<int> monthNumber(QByteArrayView word)
{
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    // Only the three-letter English abbreviations match, in any case: "Mar" gives 3.
    if (word.size() != 3)
        return std::nullopt;
    const QByteArray lower = word.toByteArray().toLower();
    for (int i = 0; i < 12; ++i)
        if (lower == names[i])
            return i + 1;
    return std::nullopt;
}

// "10:15" -> hours and minutes.
bool clockTime(QByteArrayView t, int& hour, int& minute)
{
    const qsizetype colon = t.indexOf(':');
    // The colon must sit at index 1 or 2 with exactly two characters after it: "9:05" and "10:15"
    // pass, "10:5" fails. A non-digit part makes number() return -1, which the range check below
    // refuses.
    if (colon < 1 || colon > 2 || t.size() - colon - 1 != 2)
        return false;
    hour = static_cast<int>(number(t.first(colon)));
    minute = static_cast<int>(number(t.sliced(colon + 1)));
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

int yearOf(qint64 utc)
{
    const time_t instant = static_cast<time_t>(utc);
    struct tm fields = {};
    // 1970 when gmtime_r cannot convert the instant.
    return gmtime_r(&instant, &fields) ? fields.tm_year + 1900 : 1970;
}

std::optional<FtpListItem> parseUnixLine(QByteArrayView line, qint64 nowUtc)
{
    const QList<Token> tokens = tokenize(line, 16);
    if (tokens.size() < 6)
        return std::nullopt;
    const QByteArrayView mode = text(line, tokens[0]);
    // A mode such as "drwxr-xr-x" has ten characters; only the first decides the kind.
    if (mode.size() < 10)
        return std::nullopt;
    FtpListItem item;
    switch (mode[0]) {
    case '-':
        item.kind = FtpListItem::Kind::File;
        break;
    case 'd':
        item.kind = FtpListItem::Kind::Folder;
        break;
    case 'l':
        item.kind = FtpListItem::Kind::Link;
        break;
    default:
        return std::nullopt; // devices, pipes, sockets
    }
    // Owner and group may be missing or hold blanks, so the date is found by
    // its shape: size, month name, day, then a time or a year.
    for (qsizetype i = 2; i + 2 < tokens.size(); ++i) {
        const std::optional<int> month = monthNumber(text(line, tokens[i]));
        if (!month || number(text(line, tokens[i - 1])) < 0)
            continue;
        const qint64 day = number(text(line, tokens[i + 1]), 2);
        if (day < 1 || day > 31)
            continue;
        const QByteArrayView when = text(line, tokens[i + 2]);
        int hour = 0, minute = 0;
        const bool hasClock = clockTime(when, hour, minute);
        // Without a clock the token must be exactly four digits, read as the year.
        const qint64 year = hasClock ? -1 : number(when, 4);
        if (!hasClock && (when.size() != 4 || year < 0))
            continue;
        // Exactly one blank after the time or year is skipped; any further leading blanks stay in
        // the name.
        const qsizetype nameBegin = tokens[i + 2].end + 1;
        if (nameBegin >= line.size())
            return std::nullopt;
        QByteArrayView name = line.sliced(nameBegin);
        if (item.kind == FtpListItem::Kind::Link) {
            // A link's target after " -> " is cut off, so the item names the link itself.
            const qsizetype arrow = name.indexOf(" -> ");
            if (arrow >= 0)
                name = name.first(arrow);
        }
        const std::optional<QString> decoded = decodeName(name);
        if (!decoded)
            return std::nullopt;
        item.name = *decoded;
        if (item.kind == FtpListItem::Kind::File)
            item.size = number(text(line, tokens[i - 1]));
        if (hasClock) {
            // A clock without a year is dated in the current year. When that date does not exist
            // or lies more than a day past nowUtc, the year before is used: on 10 January, "Dec 20
            // 10:15" becomes 20 December of last year.
            const int thisYear = yearOf(nowUtc);
            item.utcTime = UtcSecondsFromCalendar(thisYear, *month, int(day), hour, minute, 0);
            if (!item.utcTime || *item.utcTime > nowUtc + 86400)
                item.utcTime = UtcSecondsFromCalendar(thisYear - 1, *month, int(day), hour, minute, 0);
        } else {
            // A year without a clock gives midnight, and hasClock tells callers that only the day
            // is known.
            item.utcTime = UtcSecondsFromCalendar(int(year), *month, int(day), 0, 0, 0);
            item.hasClock = false;
        }
        return item;
    }
    return std::nullopt;
}

std::optional<FtpListItem> parseDosLine(QByteArrayView line)
{
    // Five tokens cover date, time, an optional separate AM/PM, size or <DIR>, and the start of
    // the name.
    const QList<Token> tokens = tokenize(line, 5);
    if (tokens.size() < 4)
        return std::nullopt;
    const QByteArrayView date = text(line, tokens[0]);
    // "MM-DD-YY" or "MM-DD-YYYY"; two-digit years below 70 are 20xx: "03-05-24" is 2024,
    // "12-31-99" is 1999.
    if (date.size() != 8 && date.size() != 10)
        return std::nullopt;
    if (date[2] != '-' || date[5] != '-')
        return std::nullopt;
    const qint64 month = number(date.first(2)), day = number(date.sliced(3, 2));
    qint64 year = number(date.sliced(6));
    if (month < 0 || day < 0 || year < 0)
        return std::nullopt;
    if (date.size() == 8)
        year += year < 70 ? 2000 : 1900;

    int next = 1;
    // AM/PM may be attached ("10:15AM") or the next token ("10:15 AM"); both are joined before
    // parsing.
    QByteArray clock = text(line, tokens[next++]).toByteArray().toUpper();
    if (!clock.endsWith('M') && next < tokens.size()) {
        const QByteArray half = text(line, tokens[next]).toByteArray().toUpper();
        if (half == "AM" || half == "PM") {
            clock += half;
            ++next;
        }
    }
    int hour = 0, minute = 0;
    const bool am = clock.endsWith("AM"), pm = clock.endsWith("PM");
    if (am || pm)
        clock.chop(2);
    if (!clockTime(clock, hour, minute))
        return std::nullopt;
    if (am || pm) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        // 12-hour to 24-hour: 12AM gives 0, 12PM gives 12, 1PM gives 13.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    if (next >= tokens.size())
        return std::nullopt;

    FtpListItem item;
    const QByteArrayView sizeOrDir = text(line, tokens[next]);
    if (sizeOrDir.compare("<DIR>", Qt::CaseInsensitive) == 0)
        item.kind = FtpListItem::Kind::Folder;
    else if (number(sizeOrDir) >= 0) {
        item.kind = FtpListItem::Kind::File;
        item.size = number(sizeOrDir);
    } else
        return std::nullopt;
    // Unlike Unix lines, every blank after the size is skipped before the name.
    qsizetype nameBegin = tokens[next].end;
    while (nameBegin < line.size() && isBlank(line[nameBegin]))
        ++nameBegin;
    if (nameBegin >= line.size())
        return std::nullopt;
    const std::optional<QString> decoded = decodeName(line.sliced(nameBegin));
    if (!decoded)
        return std::nullopt;
    item.name = *decoded;
    item.utcTime = UtcSecondsFromCalendar(int(year), int(month), int(day), hour, minute, 0);
    // A date that does not exist on the calendar refuses the whole line.
    if (!item.utcTime)
        return std::nullopt;
    return item;
}

// Splits on '\n', drops one trailing '\r' from each line and skips empty lines.
QList<QByteArrayView> lines(const QByteArray& listing)
{
    QList<QByteArrayView> result;
    const QByteArrayView all(listing);
    qsizetype begin = 0;
    while (begin < all.size()) {
        qsizetype end = all.indexOf('\n', begin);
        if (end < 0)
            end = all.size();
        QByteArrayView line = all.sliced(begin, end - begin);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            result.append(line);
        begin = end + 1;
    }
    return result;
}

// Whether a line has the shape of a listing line at all, whatever it lists.
bool looksLikeMlsxLine(QByteArrayView line)
{
    // Either an MLST-style line starting with a blank, or one whose first word holds a fact
    // ("type=file;").
    const qsizetype space = line.indexOf(' ');
    return space == 0 || (space > 0 && line.first(space).contains('='));
}

bool looksLikeListLine(QByteArrayView line)
{
    // The first token must have the shape of a DOS date or a Unix mode (characters 1 to 9 from
    // "rwxsStTlL-"); the type character at index 0 is not checked.
    const QList<Token> tokens = tokenize(line, 1);
    if (tokens.isEmpty())
        return false;
    const QByteArrayView first = text(line, tokens[0]);
    if (first.size() >= 8 && first[2] == '-' && first[5] == '-')
        return number(first.first(2)) >= 0 && number(first.sliced(3, 2)) >= 0;
    if (first.size() < 10)
        return false;
    for (qsizetype i = 1; i < 10; ++i)
        if (!QByteArrayView("rwxsStTlL-").contains(first[i]))
            return false;
    return true;
}

// Servers put a name with a line break into their listing as it is, so its
// first part reads like a whole item and the rest like a line of its own. An
// item followed by a line that has no listing shape was cut short: dropped.
template <typename ParseLine, typename LooksLikeLine>
QList<FtpListItem> parseLines(const QByteArray& listing, ParseLine parseLine, LooksLikeLine looksLikeLine)
{
    // previousWasItem is true only directly after a parsed line. An unparsed line that still has
    // listing shape, such as a "cdir" entry or a device, leaves the item before it in place.
    // Example: "type=file; a" followed by "b" drops item "a".
    QList<FtpListItem> items;
    bool previousWasItem = false;
    for (QByteArrayView line : lines(listing)) {
        if (std::optional<FtpListItem> item = parseLine(line)) {
            items.append(*item);
            previousWasItem = true;
            continue;
        }
        if (previousWasItem && !looksLikeLine(line))
            items.removeLast();
        previousWasItem = false;
    }
    return items;
}

} // namespace

bool IsSafeListedName(const QString& name)
{
    // Refuses empty, "." and "..", and any name with a slash, a backslash or a control character.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

std::optional<FtpListItem> ParseMlsxLine(QByteArrayView line)
{
    const qsizetype space = line.indexOf(' ');
    if (space < 0)
        return std::nullopt;
    std::optional<FtpListItem> item = parseFacts(line.first(space));
    if (!item)
        return std::nullopt;
    const std::optional<QString> name = decodeName(line.sliced(space + 1));
    if (!name)
        return std::nullopt;
    item->name = *name;
    return item;
}

std::optional<FtpListItem> ParseMlstFacts(QByteArrayView line)
{
    // MLST reply lines begin with one blank, which is removed; only the facts before the next
    // blank are parsed and the name is ignored. Without a blank the whole line is taken as facts.
    if (line.startsWith(' '))
        line = line.sliced(1);
    const qsizetype space = line.indexOf(' ');
    return parseFacts(space < 0 ? line : line.first(space));
}

QList<FtpListItem> ParseMlsdListing(const QByteArray& listing)
{
    return parseLines(
        listing, [](QByteArrayView line) { return ParseMlsxLine(line); }, looksLikeMlsxLine);
}

std::optional<FtpListItem> ParseListLine(QByteArrayView line, qint64 nowUtc)
{
    if (line.isEmpty())
        return std::nullopt;
    // A leading digit selects the DOS form; anything else is tried as a Unix line.
    if (line[0] >= '0' && line[0] <= '9')
        return parseDosLine(line);
    return parseUnixLine(line, nowUtc);
}

QList<FtpListItem> ParseListListing(const QByteArray& listing, qint64 nowUtc)
{
    return parseLines(
        listing, [nowUtc](QByteArrayView line) { return ParseListLine(line, nowUtc); }, looksLikeListLine);
}

} // namespace tw
