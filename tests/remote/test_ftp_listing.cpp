/*
 * Tests the listing parsers for MLSD facts, Unix and DOS style LIST lines and single MLST fact
 * lines, the reader and writer of FTP time texts, the conversion of UTC seconds to a time value,
 * and FtpReplyReader, which splits a control connection's byte stream into replies. The listing
 * parsers turn raw bytes into FtpListItem values with a name, a kind, an optional UTC time, a size
 * and the unique fact, leaving out lines they cannot read and names IsSafeListedName refuses. LIST
 * dates without a year are placed using the now passed in. Helpers build expected times from
 * calendar fields and compare item lists field by field.
 */
#include "remote/FtpListing.h"
#include "remote/FtpPipeline.h"
#include "remote/FtpTime.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cstdlib>
#include <ctime>

using namespace tw;
using Kind = FtpListItem::Kind;

namespace {

// Every call here passes a real calendar date, so the optional result is read without a check.
qint64 utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return *UtcSecondsFromCalendar(y, mo, d, h, mi, s);
}

// Test names are written as UTF-8 byte strings; this turns them into the QString the parsers are
// expected to produce.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

struct Expected
{
    QString name;
    Kind kind;
    std::optional<qint64> time;
};

// The count is asserted first so the loop's indexing stays within both lists; then name, kind and
// time are compared per item, with what naming the listing form in failure output.
void expectItems(const QList<FtpListItem>& items, const std::vector<Expected>& expected, const char* what)
{
    ASSERT_EQ(items.size(), qsizetype(expected.size())) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(items[qsizetype(i)].name, expected[i].name) << what << " item " << i;
        EXPECT_EQ(items[qsizetype(i)].kind, expected[i].kind) << what << " item " << i;
        EXPECT_EQ(items[qsizetype(i)].utcTime, expected[i].time) << what << " item " << i;
    }
}

} // namespace

TEST(FtpListing, MlsdGivesFilesAndFoldersInServerOrderToTheSecond)
{
    // The cdir and pdir lines are dropped; fact names and values are read without regard to case,
    // so Type=DIR is a folder; 20220102030405.123 gives 03:04:05 with the fraction cut; the name
    // is everything after the first "; ", later semicolons and a trailing space included; device,
    // untyped and nameless lines are left out; a missing or short modify fact leaves a file
    // without a time.
    const QByteArray listing = "type=cdir;modify=20230101000000; .\r\n"
                               "type=pdir;modify=20230101000000; ..\r\n"
                               "type=file;size=12;modify=20230304101559;perm=r; b c.txt\r\n"
                               "Type=DIR;Modify=20220102030405.123;unique=801g4; sub folder\r\n"
                               "modify=20230304101500;type=file; semi;colon; and spaces \r\n"
                               "type=OS.unix=slink:/etc/x;modify=20230304101500; link\r\n"
                               "type=file; no time\r\n"
                               "type=file;modify=2023; bad time\r\n"
                               "type=OS.unix=chr-1/3; device\r\n"
                               "size=3; untyped\r\n"
                               "type=file;modify=20230304101500;\r\n"
                               "type=file;modify=20230304101500; "
                               "\xc3\xa4hnlich \xe6\x97\xa5\r\n";
    expectItems(ParseMlsdListing(listing),
                {{u("b c.txt"), Kind::File, utc(2023, 3, 4, 10, 15, 59)},
                 {u("sub folder"), Kind::Folder, utc(2022, 1, 2, 3, 4, 5)},
                 {u("semi;colon; and spaces "), Kind::File, utc(2023, 3, 4, 10, 15)},
                 {u("link"), Kind::Link, utc(2023, 3, 4, 10, 15)},
                 {u("no time"), Kind::File, std::nullopt},
                 {u("bad time"), Kind::File, std::nullopt},
                 {u("\xc3\xa4hnlich \xe6\x97\xa5"), Kind::File, utc(2023, 3, 4, 10, 15)}},
                "mlsd");
    // The unique fact is kept as raw bytes, here on the second item, sub folder.
    EXPECT_EQ(ParseMlsdListing(listing)[1].unique, QByteArray("801g4"));
}

TEST(FtpListing, NamesThatCouldPointElsewhereAreLeftOut)
{
    // Separators of both kinds, the dot names, tab, carriage return and other control characters,
    // and a relative climb each make a name refused.
    const char* unsafe[] = {"a/b",      "a\\b",    ".",       "..",         "tab\there",
                            "cr\rhere", "nul\x01", "del\x7f", "c1\xc2\x85", "../../etc/passwd"};
    // Each name is checked directly and inside all three listing forms, so no parser lets one
    // through.
    for (const char* name : unsafe) {
        EXPECT_FALSE(IsSafeListedName(u(name))) << name;
        const QByteArray mlsd = QByteArray("type=file;modify=20230304101500; ") + name + "\r\n";
        EXPECT_TRUE(ParseMlsdListing(mlsd).isEmpty()) << name;
        const QByteArray unix = QByteArray("-rw-r--r--   1 u g 12 Mar  4  2023 ") + name + "\r\n";
        EXPECT_TRUE(ParseListListing(unix, utc(2024, 1, 1, 0, 0)).isEmpty()) << name;
        const QByteArray dos = QByteArray("03-04-23  10:15AM   12 ") + name + "\r\n";
        EXPECT_TRUE(ParseListListing(dos, utc(2024, 1, 1, 0, 0)).isEmpty()) << name;
    }
    // Bytes that are not UTF-8 could not be asked for again under the same name.
    EXPECT_TRUE(ParseMlsdListing("type=file; caf\xe9\r\n").isEmpty());
    // Dots elsewhere in a name, a leading dot, a leading blank and non-ASCII letters all pass.
    for (const char* name : {"a", "...", ".hidden", "a.", " x", "\xc3\xa4"})
        EXPECT_TRUE(IsSafeListedName(u(name))) << name;
}

TEST(FtpListing, ANameCutByALineBreakIsNotTakenForItsFirstPart)
{
    // Lines here end in bare LF; a name cut by an LF break or by a CR LF break must yield neither
    // the part before it nor the fragment after, while the lines around it still parse.
    const QByteArray mlsd = "type=file;modify=20230304101500; before\n"
                            "type=file;modify=20230304101500; line\nbreak.txt\n"
                            "type=file;modify=20230304101500; cr\r\n.txt\r\n"
                            "type=file;modify=20230304101500; after\n";
    const QList<FtpListItem> fromMlsd = ParseMlsdListing(mlsd);
    ASSERT_EQ(fromMlsd.size(), 2);
    EXPECT_EQ(fromMlsd[0].name, u("before"));
    EXPECT_EQ(fromMlsd[1].name, u("after"));

    // The same holds for LIST, whose total line is skipped as no entry.
    const QByteArray list = "total 3\n"
                            "-rw-r--r-- 1 u g 1 Mar  4  2023 before\n"
                            "-rw-r--r-- 1 u g 1 Mar  4  2023 line\nbreak.txt\n"
                            "-rw-r--r-- 1 u g 1 Mar  4  2023 after\n";
    const QList<FtpListItem> fromList = ParseListListing(list, utc(2024, 1, 1, 0, 0));
    ASSERT_EQ(fromList.size(), 2);
    EXPECT_EQ(fromList[0].name, u("before"));
    EXPECT_EQ(fromList[1].name, u("after"));
}

TEST(FtpListing, UnixListReadsBothDateFormsAndNamesWithBlanks)
{
    // With now at 12:00 on 5 March 2024, a date without a year goes into 2024 unless that lies
    // more than a day ahead: Dec 31 23:59 would be nine months ahead and moves to 2023, while Mar
    // 6 00:30 is twelve and a half hours ahead and stays in 2024.
    const qint64 now = utc(2024, 3, 5, 12, 0);
    // Names keep inner double blanks, a plus after the modes is accepted, a missing group and
    // blanks in owner and group are still read, a link's name stops before " -> ", and a year-only
    // date means midnight; the device line, the dot entry and the impossible month, day and hour
    // are left out, and the last line is read without a line end.
    const QByteArray listing = "total 24\r\n"
                               "-rw-r--r--   1 user  group       123 Mar  4 10:15 name with  spaces\r\n"
                               "-rw-r--r--   1 user  group       123 Mar  4  2023 old.txt\r\n"
                               "drwxr-xr-x   2 user  group      4096 Dec 31 23:59 last year\r\n"
                               "drwxr-xr-x+  2 user  group      4096 Mar  6 00:30 tomorrow\r\n"
                               "-rw-r--r--   1 owner             7 Jan 10  2020 no group\r\n"
                               "lrwxrwxrwx   1 user  group        11 Feb 29  2020 link -> target\r\n"
                               "-rw-r--r--   1 my user my group  5 Mar  4 09:00 blanks in owner\r\n"
                               "crw-rw-rw-   1 root  root     1,   3 Mar  4 10:15 null\r\n"
                               "-rw-r--r--   1 user  group       123 Mar  4 10:15 .\r\n"
                               "-rw-r--r--   1 user  group       123 Foo  4 10:15 bad month\n"
                               "-rw-r--r--   1 user  group       123 Mar 32 10:15 bad day\n"
                               "-rw-r--r--   1 user  group       123 Mar  4 25:15 bad hour\n"
                               "-rw-r--r--   1 user  group       123 Mar  4 10:15 \xc3\xbc"
                               "ber"; // no final line end
    expectItems(ParseListListing(listing, now),
                {{u("name with  spaces"), Kind::File, utc(2024, 3, 4, 10, 15)},
                 {u("old.txt"), Kind::File, utc(2023, 3, 4, 0, 0)},
                 {u("last year"), Kind::Folder, utc(2023, 12, 31, 23, 59)},
                 {u("tomorrow"), Kind::Folder, utc(2024, 3, 6, 0, 30)},
                 {u("no group"), Kind::File, utc(2020, 1, 10, 0, 0)},
                 {u("link"), Kind::Link, utc(2020, 2, 29, 0, 0)},
                 {u("blanks in owner"), Kind::File, utc(2024, 3, 4, 9, 0)},
                 {u("\xc3\xbc"
                    "ber"),
                  Kind::File, utc(2024, 3, 4, 10, 15)}},
                "unix");
}

TEST(FtpListing, UnixTimeWithoutYearNeverLiesMoreThanADayAhead)
{
    // Now is midnight starting 2 January 2024: Dec 30 in 2024 would be almost a year ahead, so
    // 2023; Jan 2 23:00 is 23 hours ahead and stays in 2024; Jan 3 00:01 is a day and a minute
    // ahead, so it moves back to 2023.
    struct Case
    {
        qint64 now;
        const char* line;
        qint64 expected;
    } cases[] = {
        {utc(2024, 1, 2, 0, 0), "-rw-r--r-- 1 u g 1 Dec 30 10:00 f", utc(2023, 12, 30, 10, 0)},
        {utc(2024, 1, 2, 0, 0), "-rw-r--r-- 1 u g 1 Jan  2 23:00 f", utc(2024, 1, 2, 23, 0)},
        {utc(2024, 1, 2, 0, 0), "-rw-r--r-- 1 u g 1 Jan  3 00:01 f", utc(2023, 1, 3, 0, 1)},
        // 29 February in a year that has none falls back to the year before,
        // which has none either: the item stays, without a time.
        {utc(2023, 6, 1, 0, 0), "-rw-r--r-- 1 u g 1 Feb 29 10:00 f", 0},
    };
    for (const Case& c : cases) {
        const QList<FtpListItem> items = ParseListListing(c.line, c.now);
        ASSERT_EQ(items.size(), 1) << c.line;
        // value_or(0) lets the last case, whose item has no time, be compared with 0.
        EXPECT_EQ(items[0].utcTime.value_or(0), c.expected) << c.line;
    }
}

TEST(FtpListing, DosListReadsTwelveAndTwentyFourHourClocks)
{
    // 12:05AM is 00:05 and 12:05PM is 12:05; the year 98 becomes 1998; a four-digit year with a
    // 24-hour clock and a blank before PM are read, so 10:15 PM is 22:15; 13:15PM, month 13, a
    // size with a letter and a line without a name are left out.
    const QByteArray listing = "03-04-23  10:15AM                  123 name with spaces\r\n"
                               "03-04-23  12:05AM       <DIR>          just after midnight\r\n"
                               "03-04-23  12:05PM       <dir>          just after noon\r\n"
                               "11-30-98  01:00PM                    0 ninety eight\r\n"
                               "03-04-2023  17:45                    9 four digit year\r\n"
                               "03-04-23  10:15 PM                   5 split half\r\n"
                               "03-04-23  13:15PM                   5 bad clock\r\n"
                               "13-04-23  10:15AM                   5 bad month\r\n"
                               "03-04-23  10:15AM                  12x bad size\r\n"
                               "03-04-23  10:15AM                  12\r\n";
    // The month comes first, so 03-04-23 is 4 March 2023.
    expectItems(ParseListListing(listing, utc(2024, 1, 1, 0, 0)),
                {{u("name with spaces"), Kind::File, utc(2023, 3, 4, 10, 15)},
                 {u("just after midnight"), Kind::Folder, utc(2023, 3, 4, 0, 5)},
                 {u("just after noon"), Kind::Folder, utc(2023, 3, 4, 12, 5)},
                 {u("ninety eight"), Kind::File, utc(1998, 11, 30, 13, 0)},
                 {u("four digit year"), Kind::File, utc(2023, 3, 4, 17, 45)},
                 {u("split half"), Kind::File, utc(2023, 3, 4, 22, 15)}},
                "dos");
}

// A pair's record knows a file changed on the server by its size too, where
// the listing gives one; a folder has none, and a size that is no number is none.
TEST(FtpListing, FilesCarryTheSizeTheListingGives)
{
    const qint64 now = utc(2024, 3, 5, 12, 0);
    // A folder's size comes through in MLSD, while LIST folders in both forms carry none;
    // 5000000000 needs more than 32 bits.
    const struct
    {
        const char* form;
        QByteArray line;
        std::optional<qint64> size;
    } cases[] = {
        {"mlsd", "type=file;size=12;modify=20230304101559; a.txt\r\n", 12},
        {"mlsd", "type=file;Size=0;modify=20230304101559; empty\r\n", 0},
        {"mlsd", "type=file;modify=20230304101559; no size\r\n", std::nullopt},
        {"mlsd", "type=file;size=-4;modify=20230304101559; negative\r\n", std::nullopt},
        {"mlsd", "type=file;size=12x;modify=20230304101559; not a number\r\n", std::nullopt},
        {"mlsd", "type=dir;size=4096;modify=20230304101559; folder\r\n", 4096},
        {"list", "-rw-r--r--   1 user  group  5000000000 Mar  4 10:15 big\r\n", 5000000000},
        {"list", "-rw-r--r--   1 my user my group  5 Mar  4 09:00 blanks in owner\r\n", 5},
        {"list", "drwxr-xr-x   2 user  group      4096 Dec 31 23:59 folder\r\n", std::nullopt},
        {"list", "03-04-23  10:15AM                  123 dos file\r\n", 123},
        {"list", "03-04-23  12:05AM       <DIR>          dos folder\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // The form field picks the parser for each line.
        const QList<FtpListItem> items =
            QByteArray(c.form) == "mlsd" ? ParseMlsdListing(c.line) : ParseListListing(c.line, now);
        ASSERT_EQ(items.size(), 1) << c.line.constData();
        EXPECT_EQ(items[0].size, c.size) << c.line.constData();
    }
}

TEST(FtpListing, MlstFactsIgnoreThePathTheServerEchoes)
{
    // The path after the facts is not taken as the name, which stays empty; the time is read to
    // the second.
    const std::optional<FtpListItem> item =
        ParseMlstFacts(" modify=20261215053616;perm=radfwMT;size=2;type=file;unique=fe00g; /sub/b c.txt");
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->kind, Kind::File);
    EXPECT_EQ(item->utcTime, utc(2026, 12, 15, 5, 36, 16));
    EXPECT_TRUE(item->name.isEmpty());
    // A cdir line, text without facts and an empty line each yield nothing.
    EXPECT_FALSE(ParseMlstFacts(" type=cdir; /sub").has_value());
    EXPECT_FALSE(ParseMlstFacts(" Listing of nothing").has_value());
    EXPECT_FALSE(ParseMlstFacts("").has_value());
}

TEST(FtpListing, GarbageNeverCrashesAndYieldsNothingUseful)
{
    // Seeded, so the same 64 KiB of random bytes are parsed in every run.
    QByteArray junk(1 << 16, '\0');
    QRandomGenerator rng(4711);
    for (char& c : junk)
        c = char(rng.bounded(256));
    const QByteArray megabyteLine =
        QByteArray("type=file;modify=20230304101500; ") + QByteArray(1 << 20, 'x');
    // Empty and control input, lone CRs, megabyte runs of one byte, lines cut short at each field
    // and random bytes check that the parsers end and keep only names IsSafeListedName accepts.
    const QByteArray inputs[] = {
        QByteArray(),
        QByteArray("\x1a"),
        QByteArray("\r"),
        QByteArray("\r\r\r\n\n"),
        QByteArray("lone\rcr in the middle"),
        QByteArray(1 << 20, 'a'),
        QByteArray(1 << 20, ' '),
        QByteArray(1 << 20, '\n'),
        QByteArray("type=file"),
        QByteArray("-rw-r--r--"),
        QByteArray("-rw-r--r-- 1 u g 1 Mar"),
        QByteArray("-rw-r--r-- 1 u g 1 Mar 4 10:15"),
        QByteArray("-rw-r--r-- 1 u g 1 Mar 4 10:15 "),
        QByteArray("03-04-23"),
        QByteArray("03-04-23 10:15AM"),
        QByteArray("03-04-23 10:15AM <DIR>"),
        QByteArray("99-99-99 99:99ZZ 1 x"),
        junk,
    };
    for (const QByteArray& input : inputs) {
        for (const FtpListItem& item : ParseMlsdListing(input))
            EXPECT_TRUE(IsSafeListedName(item.name));
        for (const FtpListItem& item : ParseListListing(input, utc(2024, 1, 1, 0, 0)))
            EXPECT_TRUE(IsSafeListedName(item.name));
        (void)ParseMlstFacts(input);
    }
    // A valid line whose name is 2^20 characters long is kept whole, so length alone does not drop
    // an entry.
    const QList<FtpListItem> big = ParseMlsdListing(megabyteLine);
    ASSERT_EQ(big.size(), 1);
    EXPECT_EQ(big[0].name.size(), 1 << 20);
}

TEST(FtpTime, ServerTimeTextsReadAsUtcAndRoundTrip)
{
    // Fractions are cut, not rounded, so .987 still gives 59 seconds; 1970-01-01 00:00:00 is zero.
    EXPECT_EQ(ParseFtpTimeText("20230304101559"), utc(2023, 3, 4, 10, 15, 59));
    EXPECT_EQ(ParseFtpTimeText("20230304101559.987"), utc(2023, 3, 4, 10, 15, 59));
    EXPECT_EQ(ParseFtpTimeText("19700101000000"), 0);
    // A seconds value of 60 is read as 59 of the same minute, so 20240229235960 stays on 29
    // February.
    EXPECT_EQ(ParseFtpTimeText("20240229235960"), utc(2024, 2, 29, 23, 59, 59));
    // Empty, too short, month 13, 30 February, hour 24, a letter, a dot without digits, trailing
    // text, the year 1899 and a leading sign are refused.
    for (const char* bad :
         {"", "2023", "20231304101559", "20230230101559", "20230304241559", "2023030410155x",
          "20230304101559.", "20230304101559x", "18991231235959", "-0230304101559"})
        EXPECT_FALSE(ParseFtpTimeText(bad).has_value()) << bad;
    // Writing and reading back gives the same second, for a leap day, the second after the largest
    // signed 32-bit time and the end of 2100.
    for (qint64 t :
         {qint64(0), utc(2000, 2, 29, 12, 0, 1), utc(2038, 1, 19, 3, 14, 8), utc(2100, 12, 31, 23, 59, 59)})
        EXPECT_EQ(ParseFtpTimeText(FtpTimeText(t)), t) << t;
}

TEST(FtpTime, TimeValueOfAnInstantKeepsItsSecondsInEveryZone)
{
    // TZ is set per zone and tzset makes the C library pick it up; the old value, null if unset,
    // is put back at the end.
    const QByteArray oldTz = qgetenv("TZ");
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata"}) {
        qputenv("TZ", zone);
        tzset();
        // The last two are 02:43:05 in Berlin twice: in summer time, then an hour later in winter time.
        for (qint64 t :
             {utc(2023, 1, 15, 10, 15, 7), utc(2023, 7, 15, 10, 15, 59), utc(1999, 12, 31, 23, 59, 59),
              utc(2023, 10, 29, 0, 43, 5), utc(2023, 10, 29, 1, 43, 5), utc(2023, 10, 29, 0, 43, 5)})
            EXPECT_EQ(TimeValueFromUtcSeconds(t), t) << zone << " " << t;
    }
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    // Called again after restoring, so later tests see the original zone.
    tzset();
}

// The replies of a control connection arrive in pieces of any size; each is
// handed out whole, and what is no FTP reply stops the stream.
TEST(FtpReplyReader, HandsOutWholeRepliesAndRefusesWhatIsNone)
{
    using Replies = QList<QList<QByteArray>>;
    // A multi-line reply runs until a line with its own code followed by a blank, so " MFMT" and
    // "211-not the end" belong inside it; a bare code and a bare LF end are accepted; unfinished
    // input yields nothing yet without failing; text or a code with a wrong separator fails, as do
    // 20000 bytes without a line end.
    struct Case
    {
        const char* name;
        QByteArray stream;
        Replies replies;
        bool failed;
    } cases[] = {
        {"one line", "250 done\r\n", {{"250 done"}}, false},
        {"several at once", "350 ready\r\n250 renamed\r\n", {{"350 ready"}, {"250 renamed"}}, false},
        {"bare code and bare LF", "200\n213 x\n", {{"200"}, {"213 x"}}, false},
        {"multi-line",
         "211-Features:\r\n MFMT\r\n211-not the end\r\n211 End\r\n200 ok\r\n",
         {{"211-Features:", " MFMT", "211-not the end", "211 End"}, {"200 ok"}},
         false},
        {"a reply not yet whole", "250 do", {}, false},
        {"multi-line not yet ended", "211-a\r\n b\r\n", {}, false},
        {"text where a code belongs", "hello\r\n", {}, true},
        {"a code without a separator", "250x\r\n", {}, true},
        {"replies before garbage still count", "250 ok\r\n\x01\x02\r\n", {{"250 ok"}}, true},
        {"a line without end beyond reason", QByteArray(20000, '2'), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fed whole, and byte by byte: the pieces must not matter.
        for (const qsizetype piece : {c.stream.size() + 1, qsizetype(1)}) {
            FtpReplyReader reader;
            Replies got;
            for (qsizetype at = 0; at < c.stream.size(); at += piece) {
                reader.feed(c.stream.mid(at, piece));
                // All complete replies are drained after each piece, since one piece can finish
                // several.
                while (std::optional<QList<QByteArray>> reply = reader.next())
                    got << *reply;
            }
            EXPECT_EQ(got, c.replies);
            // failed stays set after garbage even though earlier replies were handed out.
            EXPECT_EQ(reader.failed(), c.failed);
        }
    }
}
