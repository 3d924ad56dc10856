// The history keeps its newest runs: past a size, the oldest whole runs go.
#include "history/History.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cctype>
#include <random>
#include <sys/stat.h>

using namespace tw;
using twtest::TestEnvironment;

namespace {

// The three lines every history begins with. The tests check that a trimmed file still starts with
// them, and subtract their size to measure only the runs that were kept.
const QByteArray Header = "Quillbrix Tandemweaver History File\r\n"
                          "===================================\r\n"
                          "\r\n";

// One run as the engine writes it: its start (after an empty line), a line per
// copied file, its end (followed by an empty line). Runs are told apart by
// their number in the start line.
QByteArray RunText(int number, int files, const QByteArray& lineEnd = "\r\n")
{
    // The run opens with a line end, so the empty line before its dashes belongs to the run. The
    // run number goes after "07:": run 12 gives "07:12", which RunNumbers reads back. Larger
    // numbers, such as "07:100", are read the same way, because only the digits count.
    QByteArray run = lineEnd + "---" + lineEnd +
                     "New synchronization process started on 2024-05-06 07:" + QByteArray::number(number) +
                     lineEnd;
    // Every file line names both its run and its index. No two runs hold the same bytes, so an
    // endsWith check would fail if part of another run were kept.
    for (int i = 0; i < files; ++i)
        run += "2024-05-06 07:08 Copied file from /a/run" + QByteArray::number(number) + "/file" +
               QByteArray::number(i) + ".txt to /b/run" + QByteArray::number(number) + "/file" +
               QByteArray::number(i) + ".txt" + lineEnd;
    // The closing dashes are followed by an empty line. Together with the next run's leading line
    // end, this puts two empty lines between runs.
    run += "Synchronizing process ended on 2024-05-06 07:09" + lineEnd + "---" + lineEnd + lineEnd;
    return run;
}

// The numbers of the runs in a history, oldest first.
QList<int> RunNumbers(const QByteArray& history)
{
    QList<int> numbers;
    const QByteArray marker = "New synchronization process started on 2024-05-06 07:";
    // Each search starts one byte past the last match, so the same marker is never counted twice.
    for (qsizetype at = history.indexOf(marker); at >= 0; at = history.indexOf(marker, at + 1)) {
        const qsizetype start = at + marker.size();
        qsizetype end = start;
        // The cast keeps bytes above 127 from reaching std::isdigit as negative values, where its
        // behaviour is undefined.
        while (end < history.size() && std::isdigit(static_cast<unsigned char>(history.at(end))))
            ++end;
        // Digits are read up to the first non-digit, so "07:12\r\n" gives 12. If no digit follows
        // the marker, the empty slice converts to 0.
        numbers << history.mid(start, end - start).toInt();
    }
    return numbers;
}

// Gives the inclusive list first..last, or an empty list if first is greater than last. Comparing
// kept run numbers with it shows they form one unbroken block ending at the newest run.
QList<int> Range(int first, int last)
{
    QList<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers << n;
    return numbers;
}

// Every test gets its own TestEnvironment, so files written by one test never reach another.
class HistoryTrim : public ::testing::Test
{
protected:
    QString write(const QByteArray& content) const
    {
        return env.writeFile(QStringLiteral("h/history.txt"), content);
    }
    QByteArray read() const { return TestEnvironment::readFile(path); }

    TestEnvironment env;
    // Members are initialised in declaration order, so env already exists when its path is taken
    // here.
    const QString path = env.path(QStringLiteral("h/history.txt"));
};

} // namespace

TEST(HistoryRuns, ARunBeginsWithALineOfDashesAndTextAfterIt)
{
    struct Case
    {
        const char* entry;
        bool begins;
    };
    // A run begins with a line of exactly three dashes, followed by a non-empty line that is not
    // dashes itself. LF and CRLF both count, and the leading line end is optional. Four dashes,
    // dashes with nothing after them, or dashes inside a path never begin a run.
    const Case cases[] = {
        {"\n---\nNew synchronization process started on 2024-05-06 07:08", true},
        {"\r\n---\r\nUndoing the synchronization run 7, started on 2024-05-06 07:08", true},
        {"---\nNeue Synchronisation", true},
        {"Synchronizing process ended on 2024-05-06 07:09\n---\n", false},
        {"\n---\n", false},
        {"---", false},
        {"---\n---\n", false},
        {"Copied file from /a/--- to /b/---", false},
        {"----\nNew", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BeginsHistoryRun(QString::fromLatin1(c.entry)), c.begins) << c.entry;
}

TEST_F(HistoryTrim, TheNewestWholeRunsStayWithinHalfTheLimitAndTheHeaderStays)
{
    QByteArray history = Header;
    for (int n = 1; n <= 40; ++n)
        history += RunText(n, 20);
    write(history);
    // Trimming keeps at most half the limit, so about a quarter of the forty runs should stay.
    const qint64 limit = history.size() / 2; // about twenty runs' worth
    // The bound for "one run more would not fit". Run 40 has the same length as every run numbered
    // 10 to 39.
    const qint64 runSize = RunText(40, 20).size();

    ASSERT_TRUE(TrimHistoryFile(path, limit));

    const QByteArray trimmed = read();
    // The header is followed directly by a run's start, so no part of a dropped run is left
    // behind.
    ASSERT_TRUE(trimmed.startsWith(Header + "\r\n---\r\nNew synchronization process started on"));
    // Every kept byte after the header is the end of the old file, unchanged.
    EXPECT_TRUE(history.endsWith(trimmed.mid(Header.size())));
    const QList<int> kept = RunNumbers(trimmed);
    ASSERT_FALSE(kept.isEmpty());
    // The kept runs are consecutive and end with run 40, so only the oldest whole runs went.
    EXPECT_EQ(kept, Range(kept.first(), 40));
    // As many runs as fit into half the limit, and not one fewer.
    EXPECT_LE(trimmed.size() - Header.size(), limit / 2);
    EXPECT_GT(trimmed.size() - Header.size() + runSize, limit / 2);

    // Below the limit now: nothing more to do.
    EXPECT_FALSE(TrimHistoryFile(path, limit));
    EXPECT_EQ(read(), trimmed);
}

TEST_F(HistoryTrim, AFileWithinTheLimitOrWithoutRunsToDropStaysAsItIs)
{
    struct Case
    {
        const char* name;
        QByteArray content;
        qint64 limit;
    };
    // A fixed seed gives the same noise on every run of the test.
    std::mt19937 random(23); // the same bytes every time
    QByteArray noise(200000, '\0');
    for (char& c : noise)
        c = char(random() % 256);
    noise.replace('-', '+'); // no line of dashes by chance
    // None of these has an older whole run to drop. A single run is never cut. "---" as the very
    // last line has no text after it, so it is not a run start. "---" followed by an empty line
    // only ends a run.
    const Case cases[] = {
        {"within the limit", Header + RunText(1, 50) + RunText(2, 50), 1 << 20},
        {"one run, larger than the limit", Header + RunText(1, 500), 1000},
        {"no run at all", Header + QByteArray(5000, 'x'), 1000},
        {"binary noise", noise, 1000},
        {"a run's start as the very last line", Header + QByteArray(5000, 'x') + "\r\n---\r\n", 1000},
        {"run ends only", Header + QByteArray("x\r\n---\r\n\r\n").repeated(500), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.content);
        // False together with identical bytes shows that the file was neither rewritten nor
        // shortened.
        EXPECT_FALSE(TrimHistoryFile(path, c.limit));
        EXPECT_EQ(read(), c.content);
    }
}

TEST_F(HistoryTrim, TheNewestRunStaysWholeWhateverItsSize)
{
    const QByteArray big = RunText(3, 400);
    const QByteArray history = Header + RunText(1, 5) + RunText(2, 5) + big;
    write(history);
    // The older runs go. The newest run stays whole even though it alone is larger than the limit.
    const qint64 limit = big.size() / 2; // the newest run alone is twice the limit

    ASSERT_TRUE(TrimHistoryFile(path, limit));

    EXPECT_EQ(read(), Header + big);
}

TEST_F(HistoryTrim, GarbageBeforeTheRunsGoesWithTheOldestOnesAndNothingNewerIsLost)
{
    struct Case
    {
        const char* name;
        QByteArray before; // what stands before the runs
        QByteArray header; // what the trimmed file begins with
        QByteArray lineEnd;
    };
    std::mt19937 random(7);
    QByteArray noise(20000, '\0');
    for (char& c : noise)
        c = char(random() % 256);
    noise.replace('-', '+'); // no line of dashes by chance
    // The explicit length keeps the leading NUL byte. Without it, the literal would end at that
    // byte.
    const QByteArray controls = QByteArray("\x00\x1a\r\r\xff", 5);
    // Except for noise, whatever stands before the first run is kept as it is. The kept runs use
    // the case's own line ends.
    const Case cases[] = {
        // Nothing before the first run within the first few kilobytes: the
        // program's own header takes the place of what was there.
        {"binary noise", noise, Header, "\r\n"},
        {"control characters in a short header", controls + "\r\n", controls + "\r\n", "\r\n"},
        {"lines that end in LF alone", "History\n\n", "History\n\n", "\n"},
        {"no header at all", QByteArray(), QByteArray(), "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray runs;
        for (int n = 1; n <= 30; ++n)
            runs += RunText(n, 10, c.lineEnd);
        write(c.before + runs);
        const qint64 limit = runs.size() / 2;

        ASSERT_TRUE(TrimHistoryFile(path, limit));

        const QByteArray trimmed = read();
        ASSERT_TRUE(trimmed.startsWith(c.header)) << trimmed.left(100).toStdString();
        const QByteArray kept = trimmed.mid(c.header.size());
        EXPECT_TRUE(
            kept.startsWith(c.lineEnd + "---" + c.lineEnd + "New synchronization process started on"));
        // The kept bytes are an unchanged tail of the runs, so nothing newer than the first kept
        // run is lost.
        EXPECT_TRUE(runs.endsWith(kept));
        const QList<int> numbers = RunNumbers(kept);
        ASSERT_FALSE(numbers.isEmpty());
        EXPECT_EQ(numbers, Range(numbers.first(), 30));
        // At least run 1 is dropped, because the runs alone are twice the limit.
        EXPECT_GT(numbers.first(), 1);
    }
}

TEST_F(HistoryTrim, TheTrimmedFileKeepsItsPermissions)
{
    QByteArray history = Header;
    for (int n = 1; n <= 10; ++n)
        history += RunText(n, 10);
    write(history);
    // The file is made readable and writable by its owner only, so the test can see whether the
    // rewrite widens these rights.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    ASSERT_TRUE(TrimHistoryFile(path, history.size() / 2));

    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QDir::Hidden also lists dot files, so any temporary or leftover copy of the history beside
    // it would show up here.
    EXPECT_EQ(QDir(env.path(QStringLiteral("h"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("history.txt")});
}

TEST_F(HistoryTrim, APipeUnderTheHistorysNameIsNotRead)
{
    QDir().mkpath(env.path(QStringLiteral("h")));
    // A named pipe opened for reading blocks until a writer appears, so this test would hang if
    // trimming tried to read it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_FALSE(TrimHistoryFile(path, 0));
}

TEST_F(HistoryTrim, AppendingARunTrimsAFileThatPassedTheLimitOtherEntriesNever)
{
    QByteArray history = Header;
    int runs = 0;
    // Runs of fifty files are added until the file is just past HistoryTrimLimit. The variable
    // runs counts them.
    while (history.size() <= HistoryTrimLimit)
        history += RunText(++runs, 50);
    const QString folder = env.path(QStringLiteral("h"));
    write(history);

    // A line inside a run never trims: the run's lines stay together.
    AppendHistory(folder, QStringLiteral("2024-05-06 07:10 Copied file from /a/x to /b/x"));
    // The appended entry ends with CR LF, while the file stays over the limit and untouched.
    history += "2024-05-06 07:10 Copied file from /a/x to /b/x\r\n";
    EXPECT_EQ(read(), history);

    // Only a run's start triggers trimming. Its leading LF and the line end after it are written
    // as CR LF, as the last check shows.
    AppendHistory(folder, QStringLiteral("\n---\nNew synchronization process started on 2024-05-06 07:") +
                              QString::number(runs + 1));

    const QByteArray trimmed = read();
    // Half the limit, plus room for the new lines.
    EXPECT_LT(trimmed.size(), HistoryTrimLimit / 2 + 1000);
    EXPECT_TRUE(trimmed.startsWith(Header + "\r\n---\r\n"));
    const QList<int> kept = RunNumbers(trimmed);
    // At least the newest whole run and the run just begun.
    ASSERT_GE(kept.size(), 2);
    EXPECT_EQ(kept, Range(kept.first(), runs + 1));
    EXPECT_TRUE(trimmed.endsWith("2024-05-06 07:10 Copied file from /a/x to /b/x\r\n\r\n---\r\n"
                                 "New synchronization process started on 2024-05-06 07:" +
                                 QByteArray::number(runs + 1) + "\r\n"));
}
