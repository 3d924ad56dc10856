/*
 * Tests the history file. HistoryFilePath puts history.txt in the given folder, or the program
 * folder when none is given. ClearHistoryFile rewrites the file to a three-line header,
 * HistoryTimestamp formats a time, and AppendHistory adds one entry as CRLF lines. Append never
 * creates the file and ends an unfinished last line first. It replaces characters that would end
 * or split the file with '?'. It grows the file in place. When the write fails, it leaves the file
 * as it was and throws FileError carrying the system's reason.
 */
#include "history/History.h"
#include "platform/FileError.h"
#include "platform/TextFile.h"
#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace tw;
using twtest::TestEnvironment;

namespace {
const QByteArray ClearedBytes = "Quillbrix Tandemweaver History File\r\n"
                                "===================================\r\n"
                                "\r\n";

// Comparing inodes before and after an append shows whether the file was grown in place or
// replaced by a new file.
ino_t inodeOf(const QString& path)
{
    struct stat st = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_ino;
}
} // namespace

TEST(History, FileLivesInTheFolderOrTheProgramFolder)
{
    TestEnvironment env;
    EXPECT_EQ(HistoryFilePath("/var/tw"), "/var/tw/history.txt");
    // An empty folder falls back to the program folder.
    EXPECT_EQ(HistoryFilePath(QString()), env.programFolder() + "/history.txt");

    // Clear comes first because AppendHistory never creates the file.
    ClearHistoryFile(QString());
    AppendHistory(QString(), "into the program folder");
    EXPECT_EQ(TestEnvironment::readFile(env.programFolder() + "/history.txt"),
              ClearedBytes + "into the program folder\r\n");
}

TEST(History, ClearWritesTheHeaderAloneWhateverWasThere)
{
    TestEnvironment env;
    const QString folder = env.path("hist");
    QDir().mkpath(folder);
    ClearHistoryFile(folder); // brings the file into being
    EXPECT_EQ(TestEnvironment::readFile(folder + "/history.txt"), ClearedBytes);

    AppendHistory(folder, QString(5000, QChar('x')));
    ClearHistoryFile(folder);
    EXPECT_EQ(TestEnvironment::readFile(folder + "/history.txt"), ClearedBytes);
    // No temporary or backup file is left beside the history file.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"history.txt"});
}

TEST(History, ClearIntoAMissingFolderFailsWithoutCreatingAnything)
{
    TestEnvironment env;
    EXPECT_THROW(ClearHistoryFile(env.path("no/such/folder")), FileError);
    EXPECT_FALSE(QFile::exists(env.path("no")));
}

TEST(History, RunEntriesLandAsTheirLines)
{
    TestEnvironment env;
    const QString folder = env.root();
    ClearHistoryFile(folder);
    // Each LF in an entry becomes CRLF, so a leading LF yields an empty line.
    AppendHistory(folder, "\n---\nNew synchronization process started on 2024-02-03 09:05");
    AppendHistory(folder, "(only fake synchronization, no real copying)");
    AppendHistory(folder, "2024-02-03 09:05 Copied file from /a/x.txt to /b/x.txt");
    AppendHistory(folder, "Synchronizing process ended on 2024-02-03 09:06\n---\n");
    EXPECT_EQ(TestEnvironment::readFile(folder + "/history.txt"),
              ClearedBytes + "\r\n"
                             "---\r\n"
                             "New synchronization process started on 2024-02-03 09:05\r\n"
                             "(only fake synchronization, no real copying)\r\n"
                             "2024-02-03 09:05 Copied file from /a/x.txt to /b/x.txt\r\n"
                             "Synchronizing process ended on 2024-02-03 09:06\r\n"
                             "---\r\n"
                             "\r\n");
}

TEST(History, AppendFinishesAnUnfinishedLastLineAndKeepsEverythingElse)
{
    // The cases set these rules. An empty file gets no leading CRLF. A lone CR does not end a
    // line, so a CRLF is still added. Old bytes are kept as they are. An entry given as UTF-8 is
    // written as the single Latin-1 byte. An empty entry adds a blank line.
    struct Case
    {
        QByteArray before;
        QString entry;
        QByteArray after;
    } cases[] = {
        {"old line", "new", "old line\r\nnew\r\n"},
        {"a\r\nold line", "new", "a\r\nold line\r\nnew\r\n"},
        {"", "first", "first\r\n"},
        {"a\r\n", "x\r\ny", "a\r\nx\r\ny\r\n"},
        {"lone\rcr", "e", "lone\rcr\r\ne\r\n"},
        {"gr\xfc\xdf\r\n", "caf\xc3\xa9", "gr\xfc\xdf\r\ncaf\xe9\r\n"},
        {"a\r\n", "", "a\r\n\r\n"},
    };
    for (const Case& c : cases) {
        TestEnvironment env;
        const QString path = env.writeFile("h/history.txt", c.before);
        AppendHistory(env.path("h"), c.entry);
        EXPECT_EQ(TestEnvironment::readFile(path), c.after) << c.before.toStdString();
    }
}

TEST(History, EntriesBeyondLatin1ReadBackAndLeaveOtherLinesAlone)
{
    TestEnvironment env;
    const QString path = env.writeFile("history.txt", "caf\xe9\r\n");
    const QString cyrillic = QString::fromUtf8("\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb");
    const QString cjk = QString::fromUtf8("\xe6\x96\x87\xe4\xbb\xb6");
    const QString entry = "2024-02-03 09:05 Copied file from /a/" + cyrillic + " to /b/" + cjk;
    AppendHistory(env.root(), entry);
    AppendHistory(env.root(), "plain");
    // The Latin-1 first line reads back with its accented character, and the two appended entries
    // read back whole.
    EXPECT_EQ(TextFile::ReadLines(path), (QStringList{QString::fromUtf8("caf\xc3\xa9"), entry, "plain"}));
    // The first line's bytes are left unchanged.
    EXPECT_TRUE(TestEnvironment::readFile(path).startsWith("caf\xe9\r\n"));
}

TEST(History, AppendGrowsTheFileInPlace)
{
    TestEnvironment env;
    QByteArray history = ClearedBytes;
    for (int i = 0; i < 20000; ++i)
        history += "2024-02-03 09:05 Copied file from /a/" + QByteArray::number(i) + " to /b\r\n";
    const QString path = env.writeFile("history.txt", history);
    const ino_t before = inodeOf(path);
    AppendHistory(env.root(), "one more");
    // The same inode means the append wrote into the existing file rather than rewriting it
    // elsewhere.
    EXPECT_EQ(inodeOf(path), before);
    const QByteArray after = TestEnvironment::readFile(path);
    EXPECT_EQ(after, history + "one more\r\n");
}

TEST(History, AppendNeverCreatesTheFile)
{
    TestEnvironment env;
    QFile::remove(env.programFolder() + "/history.txt");
    // In turn: a folder without the file, a folder that does not exist, and the program folder
    // with its file removed.
    const QString folders[] = {env.path("empty"), env.path("missing"), QString()};
    QDir().mkpath(env.path("empty"));
    for (const QString& folder : folders) {
        try {
            AppendHistory(folder, "lost");
            ADD_FAILURE() << "appended to a missing file in " << folder.toStdString();
        } catch (const FileError& e) {
            EXPECT_EQ(e.kind(), FileError::Kind::Open);
            // The error names the full history path, not the folder.
            EXPECT_EQ(e.path(), HistoryFilePath(folder));
        }
        EXPECT_FALSE(QFile::exists(HistoryFilePath(folder)));
    }
}

TEST(History, TimestampPadsEverythingButTheYear)
{
    // Month, day, hour and minute are padded to two digits, while the year prints as it is, three
    // or five digits alike. Seconds are dropped.
    struct Case
    {
        QDate date;
        QTime time;
        QString text;
    } cases[] = {
        {{2024, 2, 3}, {9, 5}, "2024-02-03 09:05"},       {{1999, 12, 31}, {23, 59, 59}, "1999-12-31 23:59"},
        {{2000, 1, 1}, {0, 0}, "2000-01-01 00:00"},       {{987, 7, 14}, {12, 30}, "987-07-14 12:30"},
        {{12345, 10, 10}, {10, 10}, "12345-10-10 10:10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistoryTimestamp(QDateTime(c.date, c.time)), c.text);

    const QString before = HistoryTimestamp(QDateTime::currentDateTime());
    const QString now = HistoryTimestamp();
    // The current time may cross a minute boundary between readings, so the test accepts either
    // bracketing value.
    const QString after = HistoryTimestamp(QDateTime::currentDateTime());
    EXPECT_TRUE(now == before || now == after) << now.toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d{4,}-\\d\\d-\\d\\d \\d\\d:\\d\\d$").match(now).hasMatch());
}

TEST(History, NoCharacterOfAnEntryCanEndOrSplitTheFileForItsReaders)
{
    // Control-Z and lone CRs become '?', each LF becomes CRLF and existing CRLFs stay. For
    // example, "\r\r\n\n" becomes "?" for the lone CR, then the kept CRLF, then CRLF for the LF,
    // then the closing line end.
    struct Case
    {
        QString entry;
        QByteArray written;
    } cases[] = {
        {QString::fromUtf8("2024-02-03 09:05 Copied file from /a/x\x1ay to /b/x\x1ay"),
         "2024-02-03 09:05 Copied file from /a/x?y to /b/x?y\r\n"},
        {QString::fromUtf8("\x1a"), "?\r\n"},
        {"lone\rcr\r", "lone?cr?\r\n"},
        {"\n---\nNew synchronization process started on 2024-02-03 09:05",
         "\r\n---\r\nNew synchronization process started on 2024-02-03 09:05\r\n"},
        {"Synchronizing process ended on 2024-02-03 09:06\n---\n",
         "Synchronizing process ended on 2024-02-03 09:06\r\n---\r\n\r\n"},
        {"first\r\nsecond\nthird\x1a\rend", "first\r\nsecond\r\nthird??end\r\n"},
        {"\r\r\n\n", "?\r\n\r\n\r\n"},
    };
    for (const Case& c : cases) {
        TestEnvironment env;
        const QString path = env.writeFile("history.txt", ClearedBytes);
        AppendHistory(env.root(), c.entry);
        AppendHistory(env.root(), "after");
        const QByteArray bytes = TestEnvironment::readFile(path);
        EXPECT_EQ(bytes, ClearedBytes + c.written + "after\r\n") << c.entry.toStdString();
        // What every reader sees: the cleared header, the entry's lines, the next entry.
        const QStringList lines = TextFile::ReadLines(path);
        ASSERT_FALSE(lines.isEmpty());
        // The next entry must still be the last line a reader sees.
        EXPECT_EQ(lines.last(), "after") << c.entry.toStdString();
    }
}

TEST(History, AFullDiskLeavesNoHalfEntryAndSaysWhy)
{
    TestEnvironment env;
    QByteArray before = ClearedBytes + "2024-02-03 09:05 Copied file from /a/x to /b/x\r\n";
    const QString path = env.writeFile("history.txt", before);
    const QString entry = "2024-02-03 09:06 Copied file from /a/a rather long name to /b/a rather long name\n"
                          "2024-02-03 09:06 Copied file from /a/another to /b/another";
    // The first entry line is 80 characters plus CRLF, 82 bytes, and the second is 60 bytes with
    // its CRLF. With 90 bytes of room the first line would fit and the second would not, yet the
    // file must still be unchanged.
    for (qint64 room : {0, 1, 20, 90}) {
        // Caps the size of files this process writes. Going past the cap fails with EFBIG, whose
        // system message the error must carry.
        twtest::FileSizeLimit limit(rlim_t(before.size() + room));
        try {
            AppendHistory(env.root(), entry);
            ADD_FAILURE() << "an entry past the size limit went through, room " << room;
        } catch (const FileError& e) {
            EXPECT_EQ(e.kind(), FileError::Kind::Write);
            EXPECT_EQ(e.path(), path);
            EXPECT_EQ(e.reason(), QString::fromLocal8Bit(std::strerror(EFBIG)));
        }
        EXPECT_EQ(TestEnvironment::readFile(path), before) << "room " << room;
    }
    AppendHistory(env.root(), entry);
    // mid(3) skips the three header lines.
    EXPECT_EQ(TextFile::ReadLines(path).mid(3),
              (QStringList{"2024-02-03 09:05 Copied file from /a/x to /b/x"} + entry.split('\n')));
}
