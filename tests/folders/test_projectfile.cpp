/*
 * Tests the project file's writer and reader: a fixed three-line header followed by five value
 * lines (sync interval, next sync, the two folder lists and the excepted folders), each ended by
 * CRLF. Writes are checked byte for byte and then read back through ReadProjectFile. That reader
 * returns nullopt for any file whose first line is not exactly the header, and throws FileError
 * when the file cannot be opened. The table cases set how reading treats short files, extra lines,
 * bare line feeds, control-Z, lone carriage returns and Latin-1 bytes. A refused write must leave
 * the old file byte for byte as it was.
 */
#include "folders/Entries.h"
#include "folders/ProjectFile.h"
#include "platform/FileError.h"
#include "platform/SecretProtection.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

using namespace tw;
using twtest::TestEnvironment;

namespace {
// The exact bytes written before the values. The reader checks only the first line: the "bare line
// feeds" case passes "xx" and "yy" as lines two and three and is still accepted.
const QByteArray HeaderLines = "Quillbrix Synchronization Project\r\n"
                               "=================================\r\n"
                               "\r\n";

// Compares all five fields and labels each failure with what, so a failing table case names
// itself. ASSERT_TRUE returns from this helper only; the calling loop goes on to the next case.
void expectValues(const std::optional<ProjectValues>& read, const ProjectValues& expected, const char* what)
{
    ASSERT_TRUE(read.has_value()) << what;
    EXPECT_EQ(read->syncInterval, expected.syncInterval) << what;
    EXPECT_EQ(read->nextSync, expected.nextSync) << what;
    EXPECT_EQ(read->folders1, expected.folders1) << what;
    EXPECT_EQ(read->folders2, expected.folders2) << what;
    EXPECT_EQ(read->exceptions, expected.exceptions) << what;
}
// Keeps the test's key inside its temporary folder.
class KeyFileOverride
{
public:
    // Records whether TW_SECRET_KEY_FILE was set, and its old value, before pointing it at path.
    explicit KeyFileOverride(const QString& path)
        : m_had(qEnvironmentVariableIsSet("TW_SECRET_KEY_FILE")), m_old(qgetenv("TW_SECRET_KEY_FILE"))
    {
        qputenv("TW_SECRET_KEY_FILE", QFile::encodeName(path));
    }
    // Puts back the old value, or unsets the variable if it had none. Setting it to an empty value
    // would not do, because qEnvironmentVariableIsSet counts an empty variable as set.
    ~KeyFileOverride()
    {
        if (m_had)
            qputenv("TW_SECRET_KEY_FILE", m_old);
        else
            qunsetenv("TW_SECRET_KEY_FILE");
    }

private:
    bool m_had;
    QByteArray m_old;
};
} // namespace

// The excepted folders go on the eighth line, which every reader of the
// seven-line form accepts, so a reopened project keeps them.
TEST(ProjectFile, WritesTheKnownLayoutWithTheExceptedFoldersLast)
{
    TestEnvironment env;
    const QString path = env.path("set.qbrx");
    // Field order is syncInterval, nextSync, folders1, folders2, exceptions.
    ProjectValues values{"90", "37", "/a/...*", "(MASTER) /b/...*", "/a/skip/...*"};
    WriteProjectFile(path, values);
    EXPECT_EQ(TestEnvironment::readFile(path),
              HeaderLines + "90\r\n37\r\n/a/...*\r\n(MASTER) /b/...*\r\n/a/skip/...*\r\n");
    expectValues(ReadProjectFile(path), values, "read back");
}

TEST(ProjectFile, ProjectsReadBackAsWritten)
{
    TestEnvironment env;
    // Needed because ProtectSecret below stores its key, which must live in the temporary folder.
    KeyFileOverride key(env.path("test.key"));
    const QString cyrillic =
        QString::fromUtf8("\xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82\xd1\x8b");
    const QString cjk = QString::fromUtf8("\xe6\x96\x87\xe6\xa1\xa3");
    const QString ftp = FormatFtpEntry("ftp://127.0.0.1:2121", "anna", ProtectSecret("s3cret"), "pub/" + cjk);
    const ProjectValues written{
        "1500", "12", JoinEntries({FormatLocalEntry("/home/u/" + cyrillic), MasterMarker + ftp}),
        JoinEntries({MasterMarker + FormatLocalEntry("/mnt/" + cjk), FormatLocalEntry("/")}), QString()};
    // The file name itself holds non-ASCII characters, so path encoding is exercised as well as
    // content.
    const QString path = env.path(cyrillic + ".qbrx");
    WriteProjectFile(path, written);
    expectValues(ReadProjectFile(path), written, "round trip");

    // folders1 holds two entries: a local folder, then the master-marked FTP entry.
    const QStringList firstSides = SplitEntries(ReadProjectFile(path)->folders1);
    ASSERT_EQ(firstSides.size(), 2);
    // Stripping the marker, parsing the entry and revealing the password gives back the original
    // text. This shows the protected password survived the write and read unchanged.
    EXPECT_EQ(RevealSecret(ParseFtpEntry(StripMasterMarker(firstSides[1])).Password).text, "s3cret");
}

TEST(ProjectFile, EmptyProjectRoundTrips)
{
    TestEnvironment env;
    const QString path = env.path("empty.qbrx");
    // All five fields are empty, so the file is the header plus five empty CRLF lines, which read
    // back as five empty strings.
    WriteProjectFile(path, ProjectValues{});
    expectValues(ReadProjectFile(path), ProjectValues{}, "empty");
}

TEST(ProjectFile, ReadingTakesWhatIsThereAndRefusesAnyOtherHeader)
{
    struct Case
    {
        const char* what;
        QByteArray content;
        // A nullopt here means the reader must refuse the file. Missing trailing lines read as
        // empty strings. Control-Z ends the text, so "6" is the last value. A lone CR stays inside
        // a value. The header must match exactly: a different case, a trailing space, a byte order
        // mark or a leading empty line are each refused.
        std::optional<ProjectValues> expected;
    } cases[] = {
        {"three header lines", HeaderLines, ProjectValues{}},
        {"header alone", "Quillbrix Synchronization Project", ProjectValues{}},
        {"seven lines", HeaderLines + "5\r\n6\r\nA*\r\nB*\r\n", ProjectValues{"5", "6", "A*", "B*", ""}},
        {"eighth line", HeaderLines + "5\r\n6\r\nA*\r\nB*\r\nX/...*\r\n",
         ProjectValues{"5", "6", "A*", "B*", "X/...*"}},
        {"lines beyond eight", HeaderLines + "5\r\n6\r\nA*\r\nB*\r\nX*\r\nmore\r\nmore\r\n",
         ProjectValues{"5", "6", "A*", "B*", "X*"}},
        {"cut short", HeaderLines + "5\r\n6", ProjectValues{"5", "6", "", "", ""}},
        {"bare line feeds", "Quillbrix Synchronization Project\nxx\nyy\n7\n8\nA*\nB*\n",
         ProjectValues{"7", "8", "A*", "B*", ""}},
        {"control-Z ends the file", HeaderLines + "5\r\n6\x1a\r\nA*\r\n",
         ProjectValues{"5", "6", "", "", ""}},
        {"lone carriage return stays", HeaderLines + "5\r6\r\n", ProjectValues{"5\r6", "", "", "", ""}},
        {"Latin-1 bytes", HeaderLines + "1\r\n2\r\n/caf\xe9/...*\r\n",
         ProjectValues{"1", "2", "/caf\u00e9/...*", "", ""}},
        {"empty file", "", std::nullopt},
        {"other case", "quillbrix synchronization project\r\n\r\n\r\n5\r\n", std::nullopt},
        {"trailing blank", "Quillbrix Synchronization Project \r\n\r\n\r\n5\r\n", std::nullopt},
        {"byte order mark", "\xef\xbb\xbfQuillbrix Synchronization Project\r\n", std::nullopt},
        {"empty first line", "\r\nQuillbrix Synchronization Project\r\n", std::nullopt},
        {"binary", QByteArray("\x00\x01\xff\xfe\x80", 5), std::nullopt},
        {"configuration file", "Folders1\r\n/a/...*\r\n", std::nullopt},
    };
    TestEnvironment env;
    for (const Case& c : cases) {
        // Every case rewrites the same file, so no case's content leaks into the next.
        const QString path = env.writeFile("case.qbrx", c.content);
        const std::optional<ProjectValues> read = ReadProjectFile(path);
        if (c.expected)
            expectValues(read, *c.expected, c.what);
        else
            EXPECT_FALSE(read.has_value()) << c.what;
    }
}

TEST(ProjectFile, FilesThatCannotBeReadRaiseFileError)
{
    TestEnvironment env;
    // A missing file and a missing parent folder both fail at the open step.
    const QString paths[] = {env.path("missing.qbrx"), env.path("no/such/folder/x.qbrx")};
    for (const QString& path : paths) {
        try {
            ReadProjectFile(path);
            ADD_FAILURE() << path.toStdString();
        } catch (const FileError& e) {
            EXPECT_EQ(e.kind(), FileError::Kind::Open);
        }
    }
    // A folder bearing the file's name also throws; its kind is not checked here.
    QDir().mkpath(env.path("folder.qbrx"));
    EXPECT_THROW(ReadProjectFile(env.path("folder.qbrx")), FileError);
}

TEST(ProjectFile, WriteReplacesTheWholeFileOrNothing)
{
    TestEnvironment env;
    const QString path = env.path("p.qbrx");
    // The first write is over 10000 bytes, far longer than the second. The exact bytes checked
    // below show that no tail of it is left behind.
    WriteProjectFile(path, ProjectValues{"1", "2", QString(10000, QChar('a')) + "*", "b*", {}});
    WriteProjectFile(path, ProjectValues{"3", "4", "c*", "d*", {}});
    EXPECT_EQ(TestEnvironment::readFile(path), HeaderLines + "3\r\n4\r\nc*\r\nd*\r\n\r\n");

    const QByteArray before = TestEnvironment::readFile(path);
    // Each value holds a LF, a CRLF, a control-Z or a lone CR, any of which would split or end the
    // file. Each must throw and leave the earlier bytes untouched.
    const ProjectValues unfit[] = {
        {"1\n2", "", "", "", {}},
        {"", "", "a\r\n*", "", {}},
        {"", "", "", QString("b") + QChar(0x1A), {}},
        {"", "x\r", "", "", {}},
    };
    for (const ProjectValues& values : unfit) {
        EXPECT_THROW(WriteProjectFile(path, values), FileError);
        EXPECT_EQ(TestEnvironment::readFile(path), before);
    }

    // A missing parent folder makes the write fail, and the folder must not be created.
    EXPECT_THROW(WriteProjectFile(env.path("missing/p.qbrx"), ProjectValues{}), FileError);
    EXPECT_FALSE(QFile::exists(env.path("missing")));
    // Only the project file itself remains; no other file whose name begins with p.qbrx is left by
    // the failed writes.
    EXPECT_EQ(QDir(env.root()).entryList({"p.qbrx*"}, QDir::Files), QStringList{"p.qbrx"});
}

TEST(ProjectFile, RandomBytesNeverBreakTheReader)
{
    TestEnvironment env;
    // A fixed seed makes every round repeat exactly, so a failure can be reproduced.
    QRandomGenerator random(7110);
    const QByteArray pieces[] = {"Quillbrix Synchronization Project",
                                 "\r\n",
                                 "\n",
                                 "\r",
                                 "\x1a",
                                 "*",
                                 "@!@",
                                 "ftp://h/...",
                                 "\xff",
                                 "\xc3\xa9",
                                 "\xe6\x96",
                                 QByteArray(1, '\0'),
                                 "=====",
                                 "12"};
    const QString path = env.path("junk.qbrx");
    for (int round = 0; round < 2000; ++round) {
        QByteArray content;
        // Half the rounds start with the full header, so the reader gets past the header check
        // often.
        if (random.bounded(2))
            content = HeaderLines;
        // bounded(16) gives 0 to 15 pieces per round.
        const int count = random.bounded(16);
        for (int i = 0; i < count; ++i)
            content += pieces[random.bounded(int(std::size(pieces)))];
        env.writeFile("junk.qbrx", content);
        const std::optional<ProjectValues> read = ReadProjectFile(path);
        // Acceptance is only checked one way: an accepted file must start with the header's first
        // line.
        if (read) {
            EXPECT_TRUE(content.startsWith("Quillbrix Synchronization Project"));
        }
    }

    // 3 << 20 is 3145728 'x' bytes on line four. Reading them back whole as syncInterval shows the
    // reader puts no cap on line length.
    const QByteArray hugeLine = HeaderLines + QByteArray(3 << 20, 'x') + "\r\n";
    env.writeFile("junk.qbrx", hugeLine);
    const std::optional<ProjectValues> read = ReadProjectFile(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->syncInterval.size(), 3 << 20);
}
