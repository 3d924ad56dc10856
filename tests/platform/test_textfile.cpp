/*
 * Tests TextFile. SplitLines splits on LF or CRLF, keeps a lone CR and stops at Ctrl-Z. Lines
 * round-trip in any script, and Latin-1 files come back byte for byte. Lines are written and
 * appended with CRLF endings. A failing write or append throws FileError and leaves the old
 * content whole, with no leftover file. FileSizeLimit stands in for a full disk. Replacing a file
 * keeps its mode and follows symlinks, and keepExisting writes only where no file exists.
 */
#include "platform/FileError.h"
#include "platform/TextFile.h"
#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace tw;

// A final line end adds no empty line, so "\n" gives one empty line and "" gives none. Everything
// from Ctrl-Z on is dropped, even mid-line.
TEST(TextFile, ReadsLineEndsAsTheyComeAndStopsAtCtrlZ)
{
    struct Case
    {
        QByteArray bytes;
        QStringList lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\n\r\nb\n", {"a", "", "b"}},
        {"lone\rcr\n", {"lone\rcr"}},
        {"a\nb\x1a"
         "c\nd\n",
         {"a", "b"}},
        {"\x1a", {}},
        {"\n", {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextFile::SplitLines(c.bytes), c.lines) << c.bytes.toStdString();
}

// The sample marked as looking like UTF-8 must not be reinterpreted on reading, and the empty
// string checks that an empty line survives.
TEST(TextFile, EveryLineRoundTripsWhateverItsCharacters)
{
    twtest::TestEnvironment env;
    const QStringList lines = {
        QStringLiteral("plain"),
        QString::fromUtf8("caf\xc3\xa9 \xc3\xbc"),                             // Latin-1 range
        QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"), // Cyrillic
        QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"),                         // CJK
        QString::fromUtf8("\xc3\x83\xc2\xa9"), // Latin-1 text that looks like UTF-8
        QString(),
    };
    const QString path = env.path(QStringLiteral("f.txt"));
    TextFile::WriteLines(path, lines);
    EXPECT_EQ(TextFile::ReadLines(path), lines);
}

TEST(TextFile, ExistingLatin1FileReadsUnchanged)
{
    twtest::TestEnvironment env;
    // The literal is split after "\xdf" because 'e' is a hex digit and would otherwise be
    // swallowed into the escape.
    const QString path = env.writeFile(QStringLiteral("old.ini"), "Gr\xfc\xdf"
                                                                  "e\r\n\xe9t\xe9\r\n");
    EXPECT_EQ(TextFile::ReadLines(path), QStringList({QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                                        "e"),
                                                      QString::fromUtf8("\xc3\xa9t\xc3\xa9")}));
    // Written back, Latin-1 lines stay one byte per character.
    TextFile::WriteLines(path, TextFile::ReadLines(path));
    // Every character here fits in one byte, so the file is rewritten in Latin-1 with CRLF,
    // identical to the original.
    EXPECT_EQ(twtest::TestEnvironment::readFile(path), QByteArray("Gr\xfc\xdf"
                                                                  "e\r\n\xe9t\xe9\r\n"));
}

// "no end" has no line end, so CRLF is added first. Each '\n' in the text then becomes CRLF and a
// final CRLF ends the entry: "\n---\nentry" gives "\r\n---\r\nentry\r\n" after that first CRLF.
TEST(TextFile, AppendEndsAnUnfinishedLastLineFirst)
{
    twtest::TestEnvironment env;
    const QString path = env.writeFile(QStringLiteral("h.txt"), "first\r\nno end");
    TextFile::AppendText(path, QStringLiteral("\n---\nentry"));
    EXPECT_EQ(twtest::TestEnvironment::readFile(path), QByteArray("first\r\nno end\r\n\r\n---\r\nentry\r\n"));
}

// Append and read throw on a missing file rather than creating one, and a write into a missing
// folder throws rather than making the folders.
TEST(TextFile, AppendNeverCreatesAndWriteNeverLeavesHalfFiles)
{
    twtest::TestEnvironment env;
    EXPECT_THROW(TextFile::AppendText(env.path(QStringLiteral("missing.txt")), QStringLiteral("x")),
                 FileError);
    EXPECT_THROW(TextFile::ReadLines(env.path(QStringLiteral("missing.txt"))), FileError);
    EXPECT_THROW(
        TextFile::WriteLines(env.path(QStringLiteral("no/such/folder/f.txt")), {QStringLiteral("x")}),
        FileError);
}

// A 64 KiB write against a 4096-byte limit must fail with EFBIG's text, and so must a line list of
// 8192 characters.
TEST(TextFile, AFullDiskLeavesTheOldFileWholeAndSaysWhy)
{
    twtest::TestEnvironment env;
    const QByteArray old = "old content\r\n";
    const QString path = env.writeFile(QStringLiteral("full/f.txt"), old);
    const QByteArray big(64 * 1024, 'x');
    {
        twtest::FileSizeLimit limit(4096);
        try {
            TextFile::WriteBytes(path, big);
            ADD_FAILURE() << "a write past the size limit went through";
        } catch (const FileError& error) {
            EXPECT_EQ(error.kind(), FileError::Kind::Write);
            EXPECT_EQ(error.path(), path);
            EXPECT_EQ(error.reason(), QString::fromLocal8Bit(std::strerror(EFBIG)));
        }
        EXPECT_THROW(TextFile::WriteLines(path, {QString(8192, QChar(u'y'))}), FileError);
    }
    EXPECT_EQ(twtest::TestEnvironment::readFile(path), old);
    // QDir::Hidden is included so that a dot-named temporary file left behind would also show up.
    EXPECT_EQ(QDir(env.path(QStringLiteral("full"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("f.txt")});
}

TEST(TextFile, ReplacingKeepsPermissionsAndCanCarryATime)
{
    twtest::TestEnvironment env;
    const QString path = env.writeFile(QStringLiteral("private.txt"), "a\r\n");
    // Mode 0640 must survive the replacement, not fall back to the default for new files.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    TextFile::WriteBytes(path, "b\n");
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(twtest::TestEnvironment::readFile(path), QByteArray("b\n"));

    const QString fresh = env.path(QStringLiteral("fresh.txt"));
    // umask can only be read by setting it, so it is set and at once put back; a new file should
    // get 0666 with the masked bits cleared.
    const mode_t mask = ::umask(027);
    ::umask(mask);
    const qint64 when = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC).toMSecsSinceEpoch();
    TextFile::WriteBytes(fresh, "c\n", {.modifiedMSecs = when});
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(QFileInfo(fresh).lastModified().toMSecsSinceEpoch(), when);

    // A link stays a link; the file it points to gets the new content.
    const QString link = env.path(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(fresh, link));
    TextFile::WriteBytes(link, "d\n");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(twtest::TestEnvironment::readFile(fresh), QByteArray("d\n"));
}

// The limit leaves room for just 10 more bytes, so the append does not fit. Not even the CRLF that
// would end "unfinished" may be written.
TEST(TextFile, AnAppendThatDoesNotFitLeavesNoHalfLine)
{
    twtest::TestEnvironment env;
    const QByteArray before = "first\r\nunfinished";
    const QString path = env.writeFile(QStringLiteral("h.txt"), before);
    {
        twtest::FileSizeLimit limit(before.size() + 10);
        try {
            TextFile::AppendText(path, QStringLiteral("a line longer than what is left\nand a second one"));
            ADD_FAILURE() << "an append past the size limit went through";
        } catch (const FileError& error) {
            EXPECT_EQ(error.kind(), FileError::Kind::Write);
            EXPECT_EQ(error.reason(), QString::fromLocal8Bit(std::strerror(EFBIG)));
        }
        EXPECT_EQ(twtest::TestEnvironment::readFile(path), before);
    }
    // Once there is room again the file goes on as if nothing had happened.
    TextFile::AppendText(path, QStringLiteral("next"));
    // The later append still ends "unfinished" first, giving before + "\r\nnext\r\n".
    EXPECT_EQ(twtest::TestEnvironment::readFile(path), before + "\r\nnext\r\n");
}

// With keepExisting, WriteBytes returns false and leaves an existing file alone, and returns true
// when it creates the file.
TEST(TextFile, KeepingAnExistingFileWritesOnlyWhereThereIsNone)
{
    twtest::TestEnvironment env;
    const QString taken = env.writeFile(QStringLiteral("keys/taken"), "first");
    EXPECT_FALSE(TextFile::WriteBytes(taken, "second", {.newFileMode = 0600, .keepExisting = true}));
    EXPECT_EQ(twtest::TestEnvironment::readFile(taken), QByteArray("first"));

    const QString fresh = env.path(QStringLiteral("keys/fresh"));
    EXPECT_TRUE(TextFile::WriteBytes(fresh, "new", {.newFileMode = 0600, .keepExisting = true}));
    EXPECT_EQ(twtest::TestEnvironment::readFile(fresh), QByteArray("new"));
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    // The new file has no group or other bits. A single link and the listing below show no
    // temporary name is left pointing at it.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(QDir(env.path(QStringLiteral("keys"))).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("fresh"), QStringLiteral("taken")}));
}
