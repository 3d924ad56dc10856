/*
 * Tests PowerClass against real files in a TestEnvironment. The settings file is a sequence of key
 * lines, each followed by its value line: ReadSetting and WriteSetting work on that file, with
 * ConfigPath empty meaning the program folder's config.ini. LocateConfiguration copies that
 * template into a per-user folder and points ConfigPath there, or falls back to the template,
 * which may then only be read. Further groups cover writes that are killed, hit a size limit or
 * are refused, registry reads and writes through PowerClass, and the static number and text
 * helpers.
 */
#include "platform/FileError.h"
#include "platform/Registry.h"
#include "platform/TextFile.h"
#include "settings/PowerClass.h"
#include "support/EnvironmentGuard.h"
#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tw;
using twtest::TestEnvironment;

namespace {

// Ten lines, so the Homepage value is line index 9. The Version value "1.0" becomes the last
// folder level of the per-user copy, and "1000111000" is the Options value that a fresh copy must
// show.
const QByteArray Template = "Product ID\r\nTandemweaver\r\nVersion\r\n1.0\r\nLanguage\r\n[----]\r\n"
                            "Options\r\n1000111000\r\nHomepage\r\nhttps://example.org/\r\n";

// Without a ConfigPath, PowerClass reads and writes this program-folder file. Returns the path
// written.
QString writeConfig(const TestEnvironment& env, const QByteArray& bytes)
{
    return env.writeFile(QStringLiteral("program/config.ini"), bytes);
}

// Hidden and system files are listed too, so a leftover temporary file of any name shows up when
// two listings are compared; the result is sorted so listings compare as lists.
QStringList filesBelow(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

// Thousands of rewrites, each synced to disk: a memory file system keeps them
// quick where there is one.
QString scratchFolder(const TestEnvironment& env, QTemporaryDir& memory)
{
    // When the folder under /dev/shm could not be made, the test's own root is used instead.
    return memory.isValid() ? memory.path() : env.root();
}
// QTemporaryDir replaces the XXXXXX with a unique suffix; if /dev/shm does not exist, the
// directory is invalid.
QString memoryTemplate()
{
    return QStringLiteral("/dev/shm/tw-test-XXXXXX");
}

// Registry answers that the desktop never gives (an empty or relative
// application-data folder, uppercase hex digits) come from this store.
class FixedRegistry : public Registry
{
public:
    // A hash lookup stands in for each registry read, so only values set through set or
    // WriteString are ever found.
    QHash<QString, RegistryValue> values; // "root|key|name"

    static QString id(RegistryRoot root, const QString& key, const QString& name)
    {
        return QString::number(int(root)) + QLatin1Char('|') + key + QLatin1Char('|') + name;
    }
    void set(RegistryRoot root, const QString& key, const QString& name, const QString& text)
    {
        values.insert(id(root, key, name), RegistryValue{true, true, true, text});
    }
    RegistryValue Read(RegistryRoot root, const QString& key, const QString& name) override
    {
        // An id that was never set yields a default-constructed RegistryValue, since QHash::value
        // returns one for a missing key.
        return values.value(id(root, key, name));
    }
    void WriteString(RegistryRoot root, const QString& key, const QString& name, const QString& text) override
    {
        set(root, key, name, text);
    }
    void Delete(RegistryRoot root, const QString& key, const QString& name) override
    {
        values.remove(id(root, key, name));
    }
};

} // namespace

// ---------------------------------------------------------------- ReadSetting

TEST(ReadSetting, TakesTheLineAfterTheLastKeyLine)
{
    struct Case
    {
        const char* why;
        QByteArray file;
        QString key;
        QString value;
    } cases[] = {
        {"plain pair", "Version\r\n1.0\r\n", "Version", "1.0"},
        {"absent key", "Version\r\n1.0\r\n", "Options", ""},
        {"second occurrence wins", "Options\r\n1\r\nX\r\nOptions\r\n2\r\n", "Options", "2"},
        {"key on the last line", "Options\r\n1111111111\r\nOptions", "Options", ""},
        {"key on the last line with a line end", "Options\r\n1111111111\r\nOptions\r\n", "Options", ""},
        {"exact, case-sensitive match", "Options \r\nx\r\noptions\r\ny\r\n", "Options", ""},
        {"value line equal to the key is a value only", "Homepage\r\nHomepage\r\nnot this\r\n", "Homepage",
         "Homepage"},
        {"LF-only file", "Version\n2.0\nOptions\n0\n", "Version", "2.0"},
        {"no final line end", "Version\r\n1.0", "Version", "1.0"},
        {"empty value line", "Version\r\n\r\nX\r\nY\r\n", "Version", ""},
        {"no trimming", "Version\r\n  1.0 \t\r\n", "Version", "  1.0 \t"},
        {"0x1A ends the file", "Version\r\n1\x1a\r\nVersion\r\n2\r\n", "Version", "1"},
        {"lone CR stays in the value", "Version\r\na\rb\r\n", "Version", "a\rb"},
        {"ISO-8859-1 bytes", "Folders1\r\nC:\xe9t\xe9\r\n", "Folders1",
         QString::fromUtf8("C:\xc3\xa9t\xc3\xa9")},
        {"empty file", "", "Version", ""},
    };
    // A fresh environment per case, so each case sees only its own file.
    for (const Case& c : cases) {
        TestEnvironment env;
        writeConfig(env, c.file);
        EXPECT_EQ(PowerClass().ReadSetting(c.key), c.value) << c.why;
    }
}

// Reads follow whatever ConfigPath holds at the moment of the call; switching it back and forth
// needs no other step.
TEST(ReadSetting, EmptyConfigPathMeansTheProgramFolderFile)
{
    TestEnvironment env;
    writeConfig(env, Template);
    env.writeFile(QStringLiteral("elsewhere.ini"), "Version\r\n9.9\r\n");

    PowerClass config;
    EXPECT_EQ(config.ReadSetting(QStringLiteral("Version")), QStringLiteral("1.0"));
    config.ConfigPath = env.path(QStringLiteral("elsewhere.ini"));
    EXPECT_EQ(config.ReadSetting(QStringLiteral("Version")), QStringLiteral("9.9"));
    EXPECT_EQ(PowerClass::GetProgramFolder(), env.programFolder());
}

TEST(ReadSetting, MissingFileRaisesAnOpenError)
{
    TestEnvironment env;
    PowerClass config;
    config.ConfigPath = env.path(QStringLiteral("missing/config.ini"));
    // The error carries ConfigPath as its path, so a caller can report which file failed.
    try {
        config.ReadSetting(QStringLiteral("Version"));
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::Open);
        EXPECT_EQ(e.path(), config.ConfigPath);
    }
}

// --------------------------------------------------------------- WriteSetting

TEST(WriteSetting, ReplacesEveryValueAfterAKeyLineAndRewritesWithCrLf)
{
    struct Case
    {
        const char* why;
        QByteArray before;
        QString key;
        QString value;
        QByteArray after;
    } cases[] = {
        {"plain pair", "Version\r\n1.0\r\nOptions\r\n0\r\n", "Version", "2.0",
         "Version\r\n2.0\r\nOptions\r\n0\r\n"},
        {"absent key: same lines, CR LF", "A\nx\nB", "Options", "1", "A\r\nx\r\nB\r\n"},
        {"both occurrences", "Options\r\n1\r\nX\r\nOptions\r\n2\r\n", "Options", "3",
         "Options\r\n3\r\nX\r\nOptions\r\n3\r\n"},
        {"a value line equal to the key also counts as a key line", "Options\r\nOptions\r\nkeep?\r\n",
         "Options", "1", "Options\r\n1\r\n1\r\n"},
        {"another key's value equal to the key", "Language\r\nOptions\r\nOptions\r\n0\r\n", "Options", "1",
         "Language\r\nOptions\r\n1\r\n1\r\n"},
        {"a value equal to its key is written once", "Options\r\n0\r\nHomepage\r\nh\r\n", "Options",
         "Options", "Options\r\nOptions\r\nHomepage\r\nh\r\n"},
        {"headings and blank lines pass through", "# settings\r\n\r\nVersion\r\n1\r\n", "Version", "2",
         "# settings\r\n\r\nVersion\r\n2\r\n"},
        {"LF-only without final line end", "Version\n1\nOptions\n0", "Version", "2",
         "Version\r\n2\r\nOptions\r\n0\r\n"},
        {"empty value", "Version\r\n1\r\n", "Version", "", "Version\r\n\r\n"},
        {"ISO-8859-1 stays one byte per character", "Folders1\r\nx\r\n", "Folders1",
         QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                           "e*"),
         "Folders1\r\nGr\xfc\xdf"
         "e*\r\n"},
        {"nothing after 0x1A survives", "Version\r\n1\r\n\x1agarbage", "Version", "2", "Version\r\n2\r\n"},
    };
    for (const Case& c : cases) {
        TestEnvironment env;
        const QString path = writeConfig(env, c.before);
        PowerClass().WriteSetting(c.key, c.value);
        EXPECT_EQ(TestEnvironment::readFile(path), c.after) << c.why;
    }
}

// The key on the last line has no value line to replace, so the whole write is refused with
// InvalidArgument. Comparing file listings checks that no temporary file was left beside it.
TEST(WriteSetting, KeyOnTheLastLineIsRefusedAndTheFileStaysAsItWas)
{
    TestEnvironment env;
    const QByteArray before = "Options\r\n1111111111\r\nHomepage\r\nh\r\nOptions";
    const QString path = writeConfig(env, before);
    const QStringList filesBefore = filesBelow(env.programFolder());
    PowerClass config;
    EXPECT_EQ(config.ReadSetting(QStringLiteral("Options")), QString());
    try {
        config.WriteSetting(QStringLiteral("Options"), QStringLiteral("0000000000"));
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::InvalidArgument);
    }
    EXPECT_EQ(TestEnvironment::readFile(path), before);
    EXPECT_EQ(filesBelow(env.programFolder()), filesBefore);
}

// Only files whose name contains "config" are checked, so neither the target nor a temporary copy
// of it may appear.
TEST(WriteSetting, MissingFileRaisesAnOpenErrorAndCreatesNothing)
{
    TestEnvironment env;
    QFile::remove(env.programFolder() + QStringLiteral("/config.ini"));
    PowerClass config;
    try {
        config.WriteSetting(QStringLiteral("Version"), QStringLiteral("1"));
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::Open);
    }
    EXPECT_TRUE(filesBelow(env.programFolder()).filter(QStringLiteral("config")).isEmpty());
}

// Neither instance caches file contents: every ReadSetting goes to disk, so a write by one
// instance is seen by the next read of another.
TEST(WriteSetting, EveryWriteIsSeenByTheNextReadOfAnyInstance)
{
    TestEnvironment env;
    writeConfig(env, Template);
    PowerClass a;
    PowerClass b;
    a.WriteSetting(QStringLiteral("Options"), QStringLiteral("0000000001"));
    EXPECT_EQ(b.ReadSetting(QStringLiteral("Options")), QStringLiteral("0000000001"));
    b.WriteSetting(QStringLiteral("Options"), QStringLiteral("1"));
    EXPECT_EQ(a.ReadSetting(QStringLiteral("Options")), QStringLiteral("1"));
}

// Each value must read back exactly, including the last one, whose Latin-1 bytes happen to form
// valid UTF-8 and must not be decoded as a single character. The untouched HistoryPath line keeps
// its one-byte ISO-8859-1 form across every rewrite.
TEST(WriteSetting, CharactersAboveLatin1RoundTripAndOtherLinesKeepTheirBytes)
{
    TestEnvironment env;
    const QString path =
        writeConfig(env, "Folders1\r\nold\r\nHistoryPath\r\nC:\xe9t\xe9\r\nVersion\r\n1\r\n");
    const QString values[] = {
        QString::fromUtf8("/home/\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd/...*"),     // Cyrillic
        QString::fromUtf8("/data/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/...*"), // CJK
        QString::fromUtf8("/m\xc3\xbcsic/\xf0\x9f\x8e\xb5/...*"),             // Latin-1 and an emoji
        QString::fromUtf8("\xc3\x83\xc2\xa9"), // Latin-1 characters whose bytes look like UTF-8
    };
    PowerClass config;
    for (const QString& value : values) {
        config.WriteSetting(QStringLiteral("Folders1"), value);
        EXPECT_EQ(config.ReadSetting(QStringLiteral("Folders1")), value);
        EXPECT_EQ(config.ReadSetting(QStringLiteral("HistoryPath")),
                  QString::fromUtf8("C:\xc3\xa9t\xc3\xa9"));
        const QByteArray bytes = TestEnvironment::readFile(path);
        EXPECT_TRUE(bytes.contains("\r\nHistoryPath\r\nC:\xe9t\xe9\r\nVersion\r\n1\r\n"))
            << bytes.toStdString();
    }
}

TEST(WriteSetting, AFailedWriteLeavesTheFileWholeAndNoTemporaryBehind)
{
    TestEnvironment env;
    const QString path = writeConfig(env, Template);

    // A file size limit makes the write fail part-way for every user, root
    // included; sizes below and above the write buffer fail at different points.
    struct rlimit old = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process; ignoring it makes an oversized write fail
    // with EFBIG instead, which PowerClass must report as a Write error.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Values of 6000 and 200000 characters both exceed the 4096-byte limit, while the template
    // itself fits under it.
    for (int size : {6000, 200000}) {
        struct rlimit small = old;
        // Only the soft limit is lowered and the hard limit is kept, so setrlimit can raise it
        // back to the old value.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool thrown = false;
        try {
            PowerClass().WriteSetting(QStringLiteral("Homepage"), QString(size, QLatin1Char('x')));
        } catch (const FileError& e) {
            thrown = e.kind() == FileError::Kind::Write;
        }
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_TRUE(thrown) << size;
        EXPECT_EQ(TestEnvironment::readFile(path), Template) << size;
        // Only config.ini itself may match: a leftover partial file with config.ini in its name
        // would fail the check.
        EXPECT_TRUE(filesBelow(env.programFolder()).filter(QStringLiteral("config.ini")) ==
                    QStringList{QStringLiteral("config.ini")})
            << size;
    }
    std::signal(SIGXFSZ, previous);
}

TEST(WriteSetting, AReadOnlyFolderLeavesTheFileWhole)
{
    TestEnvironment env;
    const QString path = writeConfig(env, Template);
    const QByteArray folder = QFile::encodeName(env.programFolder());
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
    QFile probe(env.programFolder() + QStringLiteral("/probe"));
    // If a file can still be created, the user bypasses folder permissions, and the test is
    // skipped after restoring the mode.
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        ::chmod(folder.constData(), 0755);
        GTEST_SKIP() << "folder permissions are not enforced for this user";
    }
    // Without write access to the folder no new file can be placed beside config.ini, yet the
    // existing file must stay unchanged.
    EXPECT_THROW(PowerClass().WriteSetting(QStringLiteral("Version"), QStringLiteral("2.0")), FileError);
    ::chmod(folder.constData(), 0755);
    EXPECT_EQ(TestEnvironment::readFile(path), Template);
    EXPECT_EQ(filesBelow(env.programFolder()).filter(QStringLiteral("config.ini")),
              QStringList{QStringLiteral("config.ini")});
}

TEST(WriteSetting, AKilledWriterNeverLeavesAHalfFile)
{
    TestEnvironment env;
    const QString path = writeConfig(env, Template);
    // Two values of 2 MiB each, so a single write takes long enough to be interrupted part-way.
    const QString big[2] = {QString(1 << 21, QLatin1Char('a')), QString(1 << 21, QLatin1Char('b'))};

    for (int round = 1; round <= 6; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child rewrites Homepage forever, alternating the two values so that a torn file
        // would show mixed or shortened content. Any error ends the loop, and _exit skips
        // destructors and atexit handlers, so the child never runs the test framework's teardown.
        if (child == 0) {
            try {
                PowerClass config;
                for (int i = 0;; ++i)
                    config.WriteSetting(QStringLiteral("Homepage"), big[i % 2]);
            } catch (...) {
            }
            _exit(1);
        }
        // Kill at different points of the writer's cycle.
        usleep(useconds_t(round * 7000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        const QStringList lines = TextFile::ReadLines(path);
        // Ten lines and an intact Homepage value mean the file on disk is always one complete
        // version: the template, or one finished write.
        ASSERT_EQ(lines.size(), 10) << "round " << round;
        const QString homepage = lines[9];
        EXPECT_TRUE(homepage == QLatin1String("https://example.org/") || homepage == big[0] ||
                    homepage == big[1])
            << "round " << round << ": a value of " << homepage.size() << " characters";
        EXPECT_EQ(lines.mid(0, 9), TextFile::SplitLines(Template).mid(0, 9));
    }
}

// Three thousand files are built from random bytes or random sequences of tricky pieces: line
// ends, 0x1A, a NUL, Latin-1 and partial UTF-8 bytes, and keys with trailing spaces. Reading must
// never throw. A write either keeps the line count and makes the key read back as the value when
// any line equals it, or is refused as InvalidArgument only when the last line is the key, with
// the file left unchanged.
TEST(ConfigStore, SurvivesGarbageFiles)
{
    TestEnvironment env;
    const QString key = QStringLiteral("Options");
    const QString value = QStringLiteral("1010101010");
    const QByteArray pieces[] = {"Options",           "\r\n", "\n",       "\r",       "\x1a",
                                 "Version",           "\xe9", "\xc3\xa9", "\xe6\x97", "\xff\xfe",
                                 QByteArray(1, '\0'), " ",    "Options "};
    // A fixed seed makes every run build the same files, so a failing round number can be
    // reproduced.
    std::mt19937 random(20240611);
    QTemporaryDir memory(memoryTemplate());
    const QString folder = scratchFolder(env, memory);

    for (int round = 0; round < 3000; ++round) {
        QByteArray content;
        // Kind 0 writes an empty file, kind 1 up to 299 random bytes, and all other kinds up to 29
        // pieces; kind 2 also ends with the key and no line end, which forces the refusal path.
        const int kind = round % 10;
        if (kind == 0) {
            // empty file
        } else if (kind == 1) {
            for (int i = int(random() % 300); i > 0; --i)
                content += char(random() % 256);
        } else {
            for (int i = int(random() % 30); i > 0; --i)
                content += pieces[random() % std::size(pieces)];
            if (kind == 2)
                content += "\r\nOptions"; // key on the last line, no line end
        }
        // Rounds 999, 1999 and 2999 add a line of one mebibyte.
        if (round % 1000 == 999)
            content += QByteArray(1 << 20, 'L'); // a megabyte line

        const QString path = folder + QStringLiteral("/config.ini");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        PowerClass config;
        config.ConfigPath = path;
        EXPECT_NO_THROW(config.ReadSetting(key));
        const QStringList lines = TextFile::SplitLines(content);
        try {
            config.WriteSetting(key, value);
        } catch (const FileError& e) {
            ASSERT_EQ(e.kind(), FileError::Kind::InvalidArgument) << round;
            ASSERT_EQ(lines.lastIndexOf(key), lines.size() - 1) << round;
            ASSERT_EQ(TestEnvironment::readFile(path), content) << round;
            continue;
        }
        const QStringList after = TextFile::ReadLines(path);
        ASSERT_EQ(after.size(), lines.size()) << round;
        // After a successful write, every line equal to the key is followed by the value, so a key
        // anywhere in the file reads back as the value.
        ASSERT_EQ(config.ReadSetting(key), lines.contains(key) ? value : QString()) << round;
    }
}

// -------------------------------------------------------- LocateConfiguration

class LocateConfiguration : public ::testing::Test
{
protected:
    TestEnvironment env;
    QString templatePath;
    QString userFolder;

    // The template gets a modification time in the past so that the copy's time can be compared
    // with it.
    void SetUp() override
    {
        templatePath = writeConfig(env, Template);
        // A template from an old installation: its time must travel with the copy.
        QFile file(templatePath);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC),
                                     QFileDevice::FileModificationTime));
        // The expected copy folder: a fixed vendor folder, then the template's Product ID and
        // Version values, below the configuration home.
        userFolder = env.configHome() + QStringLiteral("/Qbrix/Tandemweaver/1.0");
    }
};

// The first call creates every missing level, copies the template byte for byte with its
// modification time, and sets both ConfigPath and ConfigFolder. Exactly one file may appear below
// the vendor folder.
TEST_F(LocateConfiguration, FirstStartCreatesTheFoldersAndCopiesTheTemplate)
{
    PowerClass config;
    const QString path = config.LocateConfiguration();
    EXPECT_EQ(path, userFolder + QStringLiteral("/config.ini"));
    EXPECT_EQ(config.ConfigPath, path);
    EXPECT_EQ(config.ConfigFolder, userFolder);
    EXPECT_EQ(TestEnvironment::readFile(path), Template);
    EXPECT_EQ(QFileInfo(path).lastModified(), QFileInfo(templatePath).lastModified());
    EXPECT_EQ(filesBelow(env.configHome() + QStringLiteral("/Qbrix")),
              QStringList{QStringLiteral("Tandemweaver/1.0/config.ini")});
}

// A later instance finds the existing copy and keeps the user's changes, and the template stays
// untouched. Deleting the copy makes the next call copy the template again, bringing back the
// template's Options value.
TEST_F(LocateConfiguration, LaterStartsUseTheUsersCopyAndRecopyItWhenDeleted)
{
    PowerClass first;
    first.LocateConfiguration();
    first.WriteSetting(QStringLiteral("Options"), QStringLiteral("0000000000"));

    PowerClass second;
    EXPECT_EQ(second.LocateConfiguration(), first.ConfigPath);
    EXPECT_EQ(second.ReadSetting(QStringLiteral("Options")), QStringLiteral("0000000000"));
    EXPECT_EQ(TestEnvironment::readFile(templatePath), Template);

    ASSERT_TRUE(QFile::remove(first.ConfigPath));
    PowerClass third;
    EXPECT_EQ(third.LocateConfiguration(), first.ConfigPath);
    EXPECT_EQ(third.ReadSetting(QStringLiteral("Options")), QStringLiteral("1000111000"));
}

// PowerClass without LocateConfiguration writes the template itself, so changing its Version to
// 2.0 makes the next call copy into a 2.0 folder. The old instance still points at its 1.0 copy.
TEST_F(LocateConfiguration, ANewVersionGetsAFreshCopyBesideTheOldOne)
{
    PowerClass old;
    old.LocateConfiguration();
    old.WriteSetting(QStringLiteral("Options"), QStringLiteral("0000000000"));

    PowerClass program;
    program.WriteSetting(QStringLiteral("Version"), QStringLiteral("2.0"));
    PowerClass config;
    EXPECT_EQ(config.LocateConfiguration(),
              env.configHome() + QStringLiteral("/Qbrix/Tandemweaver/2.0/config.ini"));
    EXPECT_EQ(config.ReadSetting(QStringLiteral("Options")), QStringLiteral("1000111000"));
    EXPECT_EQ(old.ReadSetting(QStringLiteral("Options")), QStringLiteral("0000000000"));
}

// Each case makes the per-user copy impossible: an empty or relative application-data folder, a
// plain file where the vendor folder should be, or a Product ID or Version that is empty, "." or
// "..", or contains path parts. LocateConfiguration must then return the template's path and the
// program folder. Writing must throw, and nothing below the root may change.
TEST_F(LocateConfiguration, FallsBackToTheTemplateWhenNoUserCopyCanBeHad)
{
    struct Case
    {
        const char* why;
        bool fixedAppData; // else the desktop's own
        QString appData;
        QByteArray productAndVersion;
        bool blockFolder;
    } cases[] = {
        {"empty application-data value", true, "", "", false},
        {"relative application-data value", true, "No REG_SZ", "", false},
        {"folder blocked by a file", false, "", "", true},
        {"product identifier with a path", false, "", "Product ID\r\n../../escape\r\nVersion\r\n1.0\r\n",
         false},
        {"product identifier ..", false, "", "Product ID\r\n..\r\nVersion\r\n1.0\r\n", false},
        {"empty product identifier", false, "", "Product ID\r\n\r\nVersion\r\n1.0\r\n", false},
        {"version .", false, "", "Product ID\r\nTandemweaver\r\nVersion\r\n.\r\n", false},
        {"version with a path", false, "", "Product ID\r\nTandemweaver\r\nVersion\r\n1/../../../x\r\n",
         false},
    };
    for (const Case& c : cases) {
        TestEnvironment local;
        const QString tmpl = local.writeFile(QStringLiteral("program/config.ini"),
                                             c.productAndVersion.isEmpty() ? Template : c.productAndVersion);
        // A file where the vendor folder would go blocks creating the folders below it.
        if (c.blockFolder)
            local.writeFile(QStringLiteral("config/Qbrix"), "not a folder");
        FixedRegistry fixed;
        fixed.set(RegistryRoot::CurrentUser, ShellFoldersKey, QStringLiteral("AppData"), c.appData);
        // nullptr makes PowerClass use its own registry source; FixedRegistry supplies the
        // application-data answers that source never gives.
        PowerClass config(c.fixedAppData ? &fixed : nullptr);
        const QStringList filesBefore = filesBelow(local.root());

        EXPECT_EQ(config.LocateConfiguration(), tmpl) << c.why;
        EXPECT_EQ(config.ConfigFolder, local.programFolder()) << c.why;
        // The template is every user's; it is read, never written.
        const QByteArray templateBytes = TestEnvironment::readFile(tmpl);
        EXPECT_THROW(config.WriteSetting(QStringLiteral("Options"), QStringLiteral("0000000000")), FileError)
            << c.why;
        EXPECT_EQ(TestEnvironment::readFile(tmpl), templateBytes) << c.why;
        EXPECT_EQ(filesBelow(local.root()), filesBefore) << c.why;
    }
}

// A missing template is not reported by LocateConfiguration: it still returns the template path,
// and the first ReadSetting raises the error. No product folder is created either.
TEST_F(LocateConfiguration, AMissingTemplateLeavesTheTemplatePathToReportOnFirstRead)
{
    ASSERT_TRUE(QFile::remove(templatePath));
    PowerClass config;
    EXPECT_EQ(config.LocateConfiguration(), templatePath);
    EXPECT_EQ(config.ConfigFolder, env.programFolder());
    EXPECT_THROW(config.ReadSetting(QStringLiteral("Options")), FileError);
    EXPECT_FALSE(QFileInfo::exists(env.configHome() + QStringLiteral("/Qbrix/Tandemweaver")));
}

// With XDG_CONFIG_HOME set, folders are created from it; unset, HOME plus .config is used. Every
// missing level is created. The configuration home must end up with mode 0700 and the copy with
// 0600, and settings written to the copy must never reach the template.
TEST_F(LocateConfiguration, AMissingConfigHomeIsCreatedPrivateWithEveryLevelBelowIt)
{
    struct Case
    {
        const char* why;
        const char* xdgConfigHome; // relative to the test's root; null: unset
        const char* home;          // relative to the test's root
        const char* configHome;    // where the copy's folders must start
    } cases[] = {
        {"XDG folder missing", "xdg", "home", "xdg"},
        {"several levels above the XDG folder missing", "a/b/c/xdg", "home", "a/b/c/xdg"},
        {"no ~/.config", nullptr, "home", "home/.config"},
        {"home folder itself missing", nullptr, "gone/home", "gone/home/.config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TestEnvironment local;
        const QString tmpl = local.writeFile(QStringLiteral("program/config.ini"), Template);
        twtest::EnvironmentGuard guard;
        // An empty value stands for an unset variable, as the field comment above says.
        guard.set("XDG_CONFIG_HOME",
                  c.xdgConfigHome ? QFile::encodeName(local.path(c.xdgConfigHome)) : QByteArray());
        guard.set("HOME", QFile::encodeName(local.path(c.home)));
        const QString configHome = local.path(c.configHome);

        PowerClass config;
        const QString expected = configHome + QStringLiteral("/Qbrix/Tandemweaver/1.0/config.ini");
        EXPECT_EQ(config.LocateConfiguration(), expected);
        EXPECT_EQ(TestEnvironment::readFile(expected), Template);
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(configHome).constData(), &st), 0);
        // Masking with 07777 keeps the setuid, setgid and sticky bits too, so the mode must be
        // exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        config.WriteSetting(QStringLiteral("Options"), QStringLiteral("0000000000"));
        // A new instance with an empty ConfigPath still reads the template, which shows the write
        // went to the copy only.
        EXPECT_EQ(PowerClass().ReadSetting(QStringLiteral("Options")), QStringLiteral("1000111000"));
        EXPECT_EQ(TestEnvironment::readFile(tmpl), Template);
        EXPECT_EQ(config.ReadSetting(QStringLiteral("Options")), QStringLiteral("0000000000"));
    }
}

// Only folders that LocateConfiguration creates get 0700; an existing configuration home keeps its
// 0755.
TEST_F(LocateConfiguration, AnExistingConfigHomeKeepsItsMode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(env.configHome()).constData(), 0755), 0);
    PowerClass config;
    config.LocateConfiguration();
    EXPECT_EQ(QFileInfo(config.ConfigPath).path(), userFolder);
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(env.configHome()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// When copying fails, ConfigPath falls back to the template, which stays readable but refuses
// writes with a Write error. That error names the template as its path, and its reason holds the
// intended copy path and the EFBIG text. No partial copy may be left in the user folder.
TEST_F(LocateConfiguration, ACopyThatCannotBeMadeNeverLetsSettingsIntoTheTemplate)
{
    PowerClass config;
    {
        // A full disk: the template does not fit.
        twtest::FileSizeLimit limit(8);
        config.LocateConfiguration();
    }
    EXPECT_EQ(config.ConfigPath, templatePath);
    EXPECT_EQ(config.ReadSetting(QStringLiteral("Options")), QStringLiteral("1000111000"));
    try {
        config.WriteSetting(QStringLiteral("Options"), QStringLiteral("0000000000"));
        ADD_FAILURE() << "the template was written";
    } catch (const FileError& error) {
        EXPECT_EQ(error.kind(), FileError::Kind::Write);
        EXPECT_EQ(error.path(), templatePath);
        EXPECT_TRUE(error.reason().contains(userFolder + QStringLiteral("/config.ini")))
            << error.reason().toStdString();
        EXPECT_TRUE(error.reason().contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
            << error.reason().toStdString();
    }
    EXPECT_EQ(TestEnvironment::readFile(templatePath), Template);
    EXPECT_EQ(filesBelow(userFolder), QStringList());

    // Once the copy can be made, the same instance moves on to it.
    EXPECT_EQ(config.LocateConfiguration(), userFolder + QStringLiteral("/config.ini"));
    config.WriteSetting(QStringLiteral("Options"), QStringLiteral("0000000000"));
    EXPECT_EQ(TestEnvironment::readFile(templatePath), Template);
}

// ------------------------------------------------------------ registry access

TEST(RegistryAccess, FixedAnswersForMissingKeysAndOtherTypes)
{
    TestEnvironment env;
    // Each row has key, name, type and data separated by tabs, with the key's backslashes doubled.
    // The data "before\x00after" is cut at the \x00.
    env.writeFile(QStringLiteral("user-registry.txt"),
                  "Software\\\\Qbrix\\\\Quillbrix Lockhaven\tactive\tREG_SZ\tyes\n"
                  "Software\\\\Qbrix\\\\Quillbrix Lockhaven\tcount\tREG_DWORD\t1\n"
                  "Software\\\\Qbrix\\\\Quillbrix Lockhaven\tnothing\tREG_BINARY\t\n"
                  "Software\\\\Qbrix\\\\Quillbrix Lockhaven\tcut\tREG_SZ\tbefore\\x00after\n");
    PowerClass config;
    // The exact text, including the trailing space, is what unknown kinds, and kinds 1 and 2 with
    // an empty RegistryKey, return.
    const QString notFound = QStringLiteral("Registry key was not found :-( ");
    struct Case
    {
        QString key;
        int kind;
        QString name;
        QString expected;
    } cases[] = {
        {"", 1, "active", notFound},
        {"", 2, "Default", notFound},
        {"Software\\Qbrix\\Quillbrix Lockhaven", 3, "active", notFound},
        {"Software\\Qbrix\\Quillbrix Lockhaven", -1, "active", notFound},
        {"Software\\Qbrix\\Quillbrix Lockhaven", 1, "active", "yes"},
        {"Software\\Qbrix\\Quillbrix Lockhaven", 1, "count", "No REG_SZ"},
        {"Software\\Qbrix\\Quillbrix Lockhaven", 1, "nothing", ""},
        {"Software\\Qbrix\\Quillbrix Lockhaven", 1, "cut", "before"},
        {"Software\\Qbrix\\Quillbrix Lockhaven", 1, "missing", ""},
        {"Software\\Qbrix\\Nothing here", 1, "active", ""},
        {"Software\\Qbrix\\Quillbrix Lockhaven", 2, "active", ""},
        {"", 0, "AppData", env.configHome()},
    };
    for (const Case& c : cases) {
        // One instance is reused: RegistryKey is read again on every call, so changing it between
        // calls is enough.
        config.RegistryKey = c.key;
        EXPECT_EQ(config.ReadRegistryString(c.kind, c.name), c.expected)
            << c.key.toStdString() << " kind " << c.kind << " " << c.name.toStdString();
    }
}

TEST(RegistryAccess, WritesTheWholeTextAndDeletesFromTheRootOfTheKind)
{
    TestEnvironment env;
    PowerClass config;
    config.RegistryKey = QStringLiteral("Software\\Qbrix\\Quillbrix Lockhaven");
    // 500 characters plus a tab, a backslash and a newline check that the whole text is stored and
    // escaped so it reads back unchanged.
    const QString longText = QString(500, QLatin1Char('w')) + QStringLiteral("\tend\\\n");
    config.WriteRegistryString(QStringLiteral("active"), longText);
    EXPECT_EQ(config.ReadRegistryString(1, QStringLiteral("active")), longText);
    // WriteRegistryString goes only to the user side, so kind 2 still reads nothing.
    EXPECT_EQ(config.ReadRegistryString(2, QStringLiteral("active")), QString());

    env.writeFile(QStringLiteral("machine-registry.txt"),
                  "Software\\\\Qbrix\\\\Quillbrix Lockhaven\tactive\tREG_SZ\tmachine\n");
    EXPECT_EQ(config.ReadRegistryString(2, QStringLiteral("active")), QStringLiteral("machine"));

    // Kind 1 deletes the user's value, kind 0 the machine's.
    config.DeleteRegistryValue(1, QStringLiteral("active"));
    EXPECT_EQ(config.ReadRegistryString(1, QStringLiteral("active")), QString());
    EXPECT_EQ(config.ReadRegistryString(2, QStringLiteral("active")), QStringLiteral("machine"));
    config.DeleteRegistryValue(0, QStringLiteral("active"));
    EXPECT_EQ(config.ReadRegistryString(2, QStringLiteral("active")), QString());

    // Deleting what is not there is no error.
    config.RegistryKey = QStringLiteral("Software\\No\\Such\\Key");
    // No exception may escape for a missing key or an unknown kind such as 7.
    config.DeleteRegistryValue(1, QStringLiteral("active"));
    config.DeleteRegistryValue(0, QStringLiteral("active"));
    config.DeleteRegistryValue(7, QStringLiteral("active"));
}

// ----------------------------------------------------------------- conversion

TEST(Conversion, DecimalToNumberAddsEachDigitAtItsPlace)
{
    // Every character is treated as a digit, and anything but ASCII 0 to 9 counts as zero: "12 "
    // is 1, 2, 0, giving 120, and "-5" is 0, 5, giving 5. Arithmetic wraps modulo 2^32, so
    // "4294967296" gives 0 and "2147483648" gives the most negative qint32.
    struct Case
    {
        QString text;
        qint32 number;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"0000042", 42},
        {"-5", 5},
        {"12 ", 120},
        {"1a2", 102},
        {"   42", 42},
        {"abc", 0},
        {"2147483647", 2147483647},
        {"2147483648", qint32(-2147483647 - 1)},
        {"4294967295", -1},
        {"4294967296", 0},
        {"99999999999", 1215752191},
        {"12345678901234567890", -350287150},
        {QString::fromUtf8("\xd9\xa3"
                           "1"),
         1}, // an Arabic-Indic three is no digit here
        {QString::fromUtf8("\xef\xbc\x91"
                           "2"),
         2}, // nor a full-width one
    };
    for (const Case& c : cases)
        EXPECT_EQ(PowerClass::DecimalToNumber(c.text), c.number) << c.text.toStdString();
}

TEST(Conversion, HexToNumberKnowsOnlyLowercaseLetters)
{
    // Each character shifts the result four bits, and anything but 0-9 and a-f counts as zero. So
    // "040C" is 0x0400 = 1024, "0C0A" is 0, "g1" is 1, and "0x10" is 0x0010 = 16. Nine digits
    // overflow 32 bits: "100000000" gives 0.
    struct Case
    {
        QString text;
        qint32 number;
    } cases[] = {
        {"", 0},          {"0409", 1033}, {"040c", 1036},   {"040C", 1024},
        {"0c0a", 3082},   {"0C0A", 0},    {"ffffffff", -1}, {"7fffffff", 2147483647},
        {"100000000", 0}, {"g1", 1},      {"0x10", 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PowerClass::HexToNumber(c.text), c.number) << c.text.toStdString();
}

TEST(FileContainsText, LooksForTheTextInsideEachLine)
{
    // The text is searched within each line, never across line ends, and case-sensitively. An
    // empty text matches any file with at least one line, but not an empty file. 0x1A ends the
    // file, and bytes are read as ISO-8859-1. A missing file throws FileError.
    struct Case
    {
        QByteArray file;
        QString text;
        bool found;
    } cases[] = {
        {"; sections\r\n[1031]\r\n00001 Datei\r\n", "[1031]", true},
        {"; [1043] planned\n", "[1043]", true},
        {"[1031]\r\n", "[1033]", false},
        {"ABC\r\n", "abc", false},
        {"a\r\nb\r\n", "a\r\nb", false},
        {"", "", false},
        {"\r\n", "", true},
        {"x", "", true},
        {"a\x1a[1031]\r\n", "[1031]", false},
        {"caf\xe9\r\n", QString::fromUtf8("caf\xc3\xa9"), true},
    };
    TestEnvironment env;
    for (const Case& c : cases) {
        const QString path = env.writeFile(QStringLiteral("lang.ini"), c.file);
        EXPECT_EQ(PowerClass::FileContainsText(path, c.text), c.found) << c.file.toStdString();
    }
    EXPECT_THROW(PowerClass::FileContainsText(env.path(QStringLiteral("missing.ini")), QString()), FileError);
}
