#include "platform/FileError.h"
#include "platform/TextFile.h"
#include "support/TestEnvironment.h"

#include <QFile>

using namespace tw;

TEST(TextFile, ReadsLineEndsAsTheyComeAndStopsAtCtrlZ)
{
    struct Case {
        QByteArray bytes;
        QStringList lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\n\r\nb\n", {"a", "", "b"}},
        {"lone\rcr\n", {"lone\rcr"}},
        {"a\nb\x1a" "c\nd\n", {"a", "b"}},
        {"\x1a", {}},
        {"\n", {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextFile::SplitLines(c.bytes), c.lines) << c.bytes.toStdString();
}

TEST(TextFile, EveryLineRoundTripsWhateverItsCharacters)
{
    twtest::TestEnvironment env;
    const QStringList lines = {
        QStringLiteral("plain"),
        QString::fromUtf8("caf\xc3\xa9 \xc3\xbc"),             // Latin-1 range
        QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"), // Cyrillic
        QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"),          // CJK
        QString::fromUtf8("\xc3\x83\xc2\xa9"),                  // Latin-1 text that looks like UTF-8
        QString(),
    };
    const QString path = env.path(QStringLiteral("f.txt"));
    TextFile::WriteLines(path, lines);
    EXPECT_EQ(TextFile::ReadLines(path), lines);
}

TEST(TextFile, ExistingLatin1FileReadsUnchanged)
{
    twtest::TestEnvironment env;
    const QString path = env.writeFile(QStringLiteral("old.ini"), "Gr\xfc\xdf" "e\r\n\xe9t\xe9\r\n");
    EXPECT_EQ(TextFile::ReadLines(path),
              QStringList({QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e"), QString::fromUtf8("\xc3\xa9t\xc3\xa9")}));
    // Written back, Latin-1 lines stay one byte per character.
    TextFile::WriteLines(path, TextFile::ReadLines(path));
    EXPECT_EQ(twtest::TestEnvironment::readFile(path), QByteArray("Gr\xfc\xdf" "e\r\n\xe9t\xe9\r\n"));
}

TEST(TextFile, AppendEndsAnUnfinishedLastLineFirst)
{
    twtest::TestEnvironment env;
    const QString path = env.writeFile(QStringLiteral("h.txt"), "first\r\nno end");
    TextFile::AppendText(path, QStringLiteral("\n---\nentry"));
    EXPECT_EQ(twtest::TestEnvironment::readFile(path), QByteArray("first\r\nno end\r\n\r\n---\r\nentry\r\n"));
}

TEST(TextFile, AppendNeverCreatesAndWriteNeverLeavesHalfFiles)
{
    twtest::TestEnvironment env;
    EXPECT_THROW(TextFile::AppendText(env.path(QStringLiteral("missing.txt")), QStringLiteral("x")), FileError);
    EXPECT_THROW(TextFile::ReadLines(env.path(QStringLiteral("missing.txt"))), FileError);
    EXPECT_THROW(TextFile::WriteLines(env.path(QStringLiteral("no/such/folder/f.txt")), {QStringLiteral("x")}),
                 FileError);
}
