/*
 * Tests DesktopRegistry, which keeps registry-style values as text lines in one store file per
 * root and serves a few keys from the desktop environment instead. Ordinary values go through
 * WriteString, Read and Delete against the store file the test environment points to. Their round
 * trip must keep any text, and the reader must skip damaged lines without losing the good ones.
 * The application-data folder, the system language and the Run key's autostart value are derived
 * from XDG_CONFIG_HOME, the locale variables and a desktop entry file. Each test builds a fresh
 * TestEnvironment, and EnvironmentGuard restores any variable a test changes.
 */
#include "platform/Registry.h"
#include "platform/TextFile.h"
#include "support/EnvironmentGuard.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <random>

using namespace tw;
using twtest::EnvironmentGuard;
using twtest::TestEnvironment;

namespace {

// Every ordinary-value test writes under this key. Appending a backslash and a name, as with Sub
// below, forms a separate child key.
const QString LockKey = QStringLiteral("Software\\Qbrix\\Quillbrix Lockhaven");

// Only the text of the result comes back, so a missing value and an empty string look alike here.
// Tests that must tell them apart call Read and check valueExists or keyExists.
QString readText(RegistryRoot root, const QString& key, const QString& name)
{
    return DesktopRegistry().Read(root, key, name).text;
}

} // namespace

TEST(DesktopRegistry, EveryTextRoundTripsThroughTheStoreFile)
{
    TestEnvironment env;
    // The texts cover the null string, each character the line format must escape (tab, newline,
    // carriage return, backslash), a backslash followed by t that must stay two characters, a
    // Windows path, a control character with an embedded NUL, multi-byte UTF-8 and one long line.
    const QString texts[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("tab\there, line\nbreak, cr\rand back\\slash \\t not an escape"),
        QStringLiteral("C:\\Program Files\\Qbrix\\twstarter.exe"),
        QString::fromUtf8("ctrl-z \x1a nul ") + QChar(u'\0') + QStringLiteral(" end"),
        QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                          "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5"),
        QString(3000, QLatin1Char('x')),
    };
    // All values, named v0 to v6, are written before any is read, so each later write must keep
    // the values already in the file.
    int n = 0;
    for (const QString& text : texts)
        DesktopRegistry().WriteString(RegistryRoot::CurrentUser, LockKey, QStringLiteral("v%1").arg(n++),
                                      text);
    n = 0;
    for (const QString& text : texts) {
        const RegistryValue v =
            DesktopRegistry().Read(RegistryRoot::CurrentUser, LockKey, QStringLiteral("v%1").arg(n++));
        EXPECT_TRUE(v.keyExists && v.valueExists && v.isString) << n;
        // QString treats null and empty as equal, so the first text passes whether the store reads
        // back a null or an empty string.
        EXPECT_EQ(v.text, text) << n;
    }
    // One line per value plus the heading, whatever the texts held.
    EXPECT_EQ(TextFile::ReadLines(env.path(QStringLiteral("user-registry.txt"))).size(),
              int(std::size(texts)) + 1);
}

TEST(DesktopRegistry, RootsKeysAndNamesAreKeptApart)
{
    TestEnvironment env;
    DesktopRegistry reg;
    // The same key and name are written under both roots and as a child key, and each read below
    // must see only its own value.
    reg.WriteString(RegistryRoot::CurrentUser, LockKey, QStringLiteral("active"), QStringLiteral("user"));
    reg.WriteString(RegistryRoot::LocalMachine, LockKey, QStringLiteral("active"), QStringLiteral("machine"));
    reg.WriteString(RegistryRoot::CurrentUser, LockKey + QStringLiteral("\\Sub"), QStringLiteral("active"),
                    QStringLiteral("sub"));
    reg.WriteString(RegistryRoot::CurrentUser, LockKey, QStringLiteral("other"), QStringLiteral("o"));
    // A second write replaces; names and keys match without regard to case.
    reg.WriteString(RegistryRoot::CurrentUser, LockKey.toUpper(), QStringLiteral("ACTIVE"),
                    QStringLiteral("user 2"));

    EXPECT_EQ(readText(RegistryRoot::CurrentUser, LockKey, QStringLiteral("active")),
              QStringLiteral("user 2"));
    EXPECT_EQ(readText(RegistryRoot::LocalMachine, LockKey, QStringLiteral("active")),
              QStringLiteral("machine"));
    EXPECT_EQ(
        readText(RegistryRoot::CurrentUser, LockKey + QStringLiteral("\\Sub"), QStringLiteral("active")),
        QStringLiteral("sub"));
    // LocalMachine values land in a separate store file beside the user's.
    EXPECT_TRUE(QFileInfo::exists(env.path(QStringLiteral("machine-registry.txt"))));

    // Delete matches the name without regard to case, so Active removes the value written as
    // ACTIVE.
    reg.Delete(RegistryRoot::CurrentUser, LockKey, QStringLiteral("Active"));
    RegistryValue gone = reg.Read(RegistryRoot::CurrentUser, LockKey, QStringLiteral("active"));
    EXPECT_TRUE(gone.keyExists); // "other" is still there
    EXPECT_FALSE(gone.valueExists);
    EXPECT_EQ(readText(RegistryRoot::LocalMachine, LockKey, QStringLiteral("active")),
              QStringLiteral("machine"));

    reg.Delete(RegistryRoot::CurrentUser, LockKey, QStringLiteral("other"));
    // Removing the key's last value makes the key itself vanish, yet its child Sub still exists,
    // so a key does not exist merely because it has children.
    EXPECT_FALSE(reg.Read(RegistryRoot::CurrentUser, LockKey, QStringLiteral("other")).keyExists);
    EXPECT_TRUE(reg.Read(RegistryRoot::CurrentUser, LockKey + QStringLiteral("\\Sub"), QStringLiteral("x"))
                    .keyExists);
}

TEST(DesktopRegistry, DefaultStoreFileIsInTheConfigHome)
{
    TestEnvironment env;
    EnvironmentGuard guard;
    // A null value makes the guard unset TW_USER_REGISTRY, and the store then falls back to
    // Qbrix/registry.txt under the configuration home.
    guard.set("TW_USER_REGISTRY", QByteArray());
    DesktopRegistry().WriteString(RegistryRoot::CurrentUser, LockKey, QStringLiteral("active"),
                                  QStringLiteral("1"));
    EXPECT_TRUE(QFileInfo::exists(env.configHome() + QStringLiteral("/Qbrix/registry.txt")));
    EXPECT_EQ(readText(RegistryRoot::CurrentUser, LockKey, QStringLiteral("active")), QStringLiteral("1"));
}

TEST(DesktopRegistry, HandWrittenAndDamagedLinesAreReadTolerantly)
{
    TestEnvironment env;
    // Each line holds tab-separated key, name, type and escaped data, with each backslash of the
    // key doubled. Besides good lines with LF and CRLF endings and a REG_DWORD, the file has lines
    // with three and five fields, an unknown escape, a backslash at the end, a one-digit hex
    // escape, an empty type field and a line of raw bytes without tabs, and its last line has no
    // newline.
    const QString store =
        env.writeFile(QStringLiteral("user-registry.txt"),
                      "# heading\n"
                      "Software\\\\Qbrix\\\\Quillbrix Lockhaven\tactive\tREG_SZ\tyes\r\n"
                      "Software\\\\Qbrix\\\\Quillbrix Lockhaven\tcount\tREG_DWORD\t7\n"
                      "too\tfew\tfields\n"
                      "too\tmany\tREG_SZ\tfields\there\n"
                      "bad\tescape\tREG_SZ\t\\q\n"
                      "cut\tescape\tREG_SZ\tend\\\n"
                      "short\thex\tREG_SZ\t\\x4\n"
                      "no\ttype\t\tdata\n"
                      "\xff\xfe garbage\n"
                      "Software\\\\Qbrix\\\\Quillbrix Lockhaven\tlater\tREG_SZ\tstill read\n"
                      "Software\\\\Qbrix\\\\Quillbrix Lockhaven\tactive\tREG_SZ\tsecond wins");
    DesktopRegistry reg;
    // The key and name appear twice, and the later line wins. The damaged lines in between do not
    // stop later lines from being read.
    EXPECT_EQ(readText(RegistryRoot::CurrentUser, LockKey, QStringLiteral("active")),
              QStringLiteral("second wins"));
    EXPECT_EQ(readText(RegistryRoot::CurrentUser, LockKey, QStringLiteral("later")),
              QStringLiteral("still read"));
    // A REG_DWORD value exists but is not a string. Its data survives the rewrite below and still
    // reads as 7.
    const RegistryValue count = reg.Read(RegistryRoot::CurrentUser, LockKey, QStringLiteral("count"));
    EXPECT_TRUE(count.valueExists);
    EXPECT_FALSE(count.isString);
    // Each damaged line is rejected whole: its first field never turns into a key.
    for (const char* key : {"too", "bad", "cut", "short", "no"})
        EXPECT_FALSE(
            reg.Read(RegistryRoot::CurrentUser, QString::fromLatin1(key), QStringLiteral("x")).keyExists)
            << key;

    // A write keeps every readable value, the other type included, and drops the damage.
    reg.WriteString(RegistryRoot::CurrentUser, LockKey, QStringLiteral("new"), QStringLiteral("n"));
    EXPECT_EQ(readText(RegistryRoot::CurrentUser, LockKey, QStringLiteral("active")),
              QStringLiteral("second wins"));
    EXPECT_EQ(readText(RegistryRoot::CurrentUser, LockKey, QStringLiteral("later")),
              QStringLiteral("still read"));
    EXPECT_FALSE(reg.Read(RegistryRoot::CurrentUser, LockKey, QStringLiteral("count")).isString);
    EXPECT_EQ(readText(RegistryRoot::CurrentUser, LockKey, QStringLiteral("count")), QStringLiteral("7"));
    // The heading plus active, count, later and new make five lines. The duplicate active
    // collapses to one line, and all seven damaged lines are gone.
    EXPECT_EQ(TextFile::ReadLines(store).size(), 5);
}

TEST(DesktopRegistry, ApplicationDataFolderIsTheConfigHome)
{
    TestEnvironment env;
    EnvironmentGuard guard;
    // ConfigHome follows XDG_CONFIG_HOME only when it holds an absolute path, and it drops a
    // trailing slash. Unset, empty and relative values all fall back to .config under the home
    // folder.
    struct Case
    {
        QByteArray xdg;
        QString expected;
    } cases[] = {
        {QFile::encodeName(env.configHome()), env.configHome()},
        {QFile::encodeName(env.configHome()) + "/", env.configHome()},
        {QByteArray(), env.path(QStringLiteral("home/.config"))},
        {"", env.path(QStringLiteral("home/.config"))},
        {"relative/config", env.path(QStringLiteral("home/.config"))},
    };
    for (const Case& c : cases) {
        guard.set("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(DesktopRegistry::ConfigHome(), c.expected) << c.xdg.toStdString();
        // AppData is read through a new registry after each change of the variable and must match
        // it, so the value follows the variable at the time of the read.
        const RegistryValue v =
            DesktopRegistry().Read(RegistryRoot::CurrentUser, ShellFoldersKey, QStringLiteral("AppData"));
        EXPECT_TRUE(v.keyExists && v.valueExists && v.isString);
        EXPECT_EQ(v.text, c.expected);
    }
    // Other names under the key are kept like any value; the key itself always exists.
    const RegistryValue other =
        DesktopRegistry().Read(RegistryRoot::CurrentUser, ShellFoldersKey, QStringLiteral("Personal"));
    EXPECT_TRUE(other.keyExists);
    EXPECT_FALSE(other.valueExists);
}

TEST(DesktopRegistry, SystemLanguageFollowsTheLocale)
{
    TestEnvironment env;
    EnvironmentGuard guard;
    // The locale variables are consulted in the order LC_ALL, LC_MESSAGES, LANG, and the first
    // non-empty one decides even when it is C. So C with LC_MESSAGES set to de_DE still gives the
    // default id. An encoding after a dot and a modifier after @ are ignored.
    struct Case
    {
        QByteArray lcAll, lcMessages, lang;
        QString id;
    } cases[] = {
        {"de_DE.UTF-8", "", "", "0407"},
        {"", "", "en_US.UTF-8", "0409"},
        {"", "fr_FR", "de_DE", "040c"},
        {"es_ES@euro", "", "", "0c0a"},
        {"nl_NL", "", "", "0413"},
        {"pt_BR.UTF-8", "", "", "0416"},
        {"pt_PT.UTF-8", "", "", "0816"},
        {"de_CH.UTF-8", "", "", "0807"},
        {"de_AT", "", "", "0c07"},
        {"en_GB.UTF-8", "", "", "0809"},
        {"fr_CA", "", "", "0c0c"},
        {"es_MX", "", "", "080a"},
        {"nl_BE", "", "", "0813"},
        {"it_IT.UTF-8", "", "", "0410"},
        {"ja_JP.eucJP", "", "", "0411"},
        {"de", "", "", "0407"},
        {"fr", "", "", "040c"},
        {"es", "", "", "0c0a"},
        {"de_BE.UTF-8", "", "", "0407"},
        {"xx_YY", "", "", "0409"},
        {"C", "de_DE", "", "0409"},
        {"C.UTF-8", "", "", "0409"},
        {"POSIX", "", "", "0409"},
        {"", "", "", "0409"},
        {QByteArray(), QByteArray(), QByteArray(), "0409"},
    };
    // A region with its own id wins over the bare language, as de_CH differs from de_DE. An
    // unlisted region such as de_BE takes its language's id. An unlisted language, C, POSIX and an
    // empty or missing locale all give the same id as en_US.
    for (const Case& c : cases) {
        guard.set("LC_ALL", c.lcAll);
        guard.set("LC_MESSAGES", c.lcMessages);
        guard.set("LANG", c.lang);
        EXPECT_EQ(DesktopRegistry::SystemLanguageId(), c.id)
            << c.lcAll.toStdString() << "|" << c.lcMessages.toStdString() << "|" << c.lang.toStdString();
        // Read must return the same id for Default under LanguageKey on the machine root.
        EXPECT_EQ(readText(RegistryRoot::LocalMachine, LanguageKey, QStringLiteral("Default")), c.id);
    }
    // Only the machine's root has the value.
    EXPECT_FALSE(DesktopRegistry()
                     .Read(RegistryRoot::CurrentUser, LanguageKey, QStringLiteral("Default"))
                     .valueExists);
}

TEST(DesktopRegistry, AutostartValueIsTheDesktopEntry)
{
    TestEnvironment env;
    DesktopRegistry reg;
    const QString file = DesktopRegistry::AutostartFile();
    EXPECT_EQ(file, env.configHome() + QStringLiteral("/autostart/tandemweaver.desktop"));

    // The Run key reports as existing even before anything is written. The autostart value is
    // absent while its desktop entry file is missing.
    RegistryValue none = reg.Read(RegistryRoot::CurrentUser, RunKey, AutostartValueName);
    EXPECT_TRUE(none.keyExists);
    EXPECT_FALSE(none.valueExists);

    const QString command = QStringLiteral("/opt/quillbrix tandemweaver/twstarter");
    // Writing the autostart value produces a desktop entry whose Exec line holds the command with
    // its spaces as written. It never touches the user store file.
    reg.WriteString(RegistryRoot::CurrentUser, RunKey, AutostartValueName, command);
    EXPECT_EQ(TestEnvironment::readFile(file),
              QByteArray("[Desktop Entry]\nType=Application\nName=Quillbrix Tandemweaver\n"
                         "Exec=/opt/quillbrix tandemweaver/twstarter\nX-GNOME-Autostart-enabled=true\n"));
    EXPECT_EQ(readText(RegistryRoot::CurrentUser, RunKey, AutostartValueName), command);
    EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("user-registry.txt"))));

    const QString awkward = QString::fromUtf8(" lead\\ing blank, tab\tnew\nline, \xc3\xbc\xe6\x97\xa5");
    reg.WriteString(RegistryRoot::CurrentUser, RunKey, AutostartValueName, awkward);
    // Still five lines: the newline and tab inside the text are escaped within the Exec line.
    // Reading back restores the text exactly, leading blank and backslash included.
    EXPECT_EQ(TextFile::ReadLines(file).size(), 5);
    EXPECT_EQ(readText(RegistryRoot::CurrentUser, RunKey, AutostartValueName), awkward);

    // Deleting the autostart value removes the whole desktop entry file.
    reg.Delete(RegistryRoot::CurrentUser, RunKey, AutostartValueName);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(reg.Read(RegistryRoot::CurrentUser, RunKey, AutostartValueName).valueExists);
    reg.Delete(RegistryRoot::CurrentUser, RunKey, AutostartValueName); // nothing there: no error

    // Other values under the Run key are ordinary values.
    reg.WriteString(RegistryRoot::CurrentUser, RunKey, QStringLiteral("Other"), QStringLiteral("x"));
    EXPECT_EQ(readText(RegistryRoot::CurrentUser, RunKey, QStringLiteral("Other")), QStringLiteral("x"));
    // Writing a value other than AutostartValueName creates no desktop entry file.
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(DesktopRegistry, AutostartEntryWrittenByHandIsRead)
{
    TestEnvironment env;
    // Only Exec in the [Desktop Entry] group counts. CRLF endings are accepted, and blanks around
    // the equals sign are dropped while a trailing blank of the value is kept. Localized keys such
    // as Exec[de] and later groups are ignored, and an Exec outside the group, or none at all,
    // means no value.
    struct Case
    {
        QByteArray file;
        bool exists;
        QString exec;
    } cases[] = {
        {"[Desktop Entry]\r\nName=x\r\nExec = /usr/bin/twstarter --quiet \r\n", true,
         "/usr/bin/twstarter --quiet "},
        {"# comment\n[Desktop Entry]\nExec[de]=wrong\nExec=right\n[Desktop Action New]\nExec=also wrong\n",
         true, "right"},
        {"[Other]\nExec=not ours\n", false, ""},
        {"Exec=outside any group\n", false, ""},
        {"[Desktop Entry]\nName=no command\n", false, ""},
        {"", false, ""},
        {"\xff\xfe\x1a[Desktop Entry]\nExec", false, ""},
        {"[Desktop Entry]\nExec=\\s\\\\x\\q\\", true, " \\x\\q\\"},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, so nothing is left over from the case before.
        env.writeFile(QStringLiteral("config/autostart/tandemweaver.desktop"), c.file);
        const RegistryValue v = DesktopRegistry().Read(RegistryRoot::CurrentUser, RunKey, AutostartValueName);
        EXPECT_EQ(v.valueExists, c.exists) << c.file.toStdString();
        EXPECT_EQ(v.text, c.exec) << c.file.toStdString();
    }
}

TEST(DesktopRegistry, SurvivesGarbageStoreFiles)
{
    TestEnvironment env;
    // Thousands of rewrites: a memory file system keeps them quick where there is one.
    QTemporaryDir memory(QStringLiteral("/dev/shm/tw-test-XXXXXX"));
    // The QTemporaryDir is invalid where /dev/shm cannot be used, and the store then lives under
    // the test root instead. TW_USER_REGISTRY points the registry at whichever path was chosen.
    const QString store =
        (memory.isValid() ? memory.path() : env.root()) + QStringLiteral("/user-registry.txt");
    EnvironmentGuard guard;
    guard.set("TW_USER_REGISTRY", QFile::encodeName(store));
    const QByteArray pieces[] = {"Software\\\\Qbrix",
                                 "\t",
                                 "\t",
                                 "REG_SZ",
                                 "value",
                                 "\\",
                                 "\\x",
                                 "\\t",
                                 "\r\n",
                                 "\n",
                                 "\r",
                                 "\x1a",
                                 "\xe9",
                                 "\xc3\xa9",
                                 "\xff",
                                 QByteArray(1, '\0')};
    // A fixed seed gives the same sequence of files on every run, so a failing round can be
    // repeated from its number.
    std::mt19937 random(77031);
    DesktopRegistry reg;
    for (int round = 0; round < 3000; ++round) {
        QByteArray content;
        // Round kinds go by remainder of 7: 0 leaves the file empty, 1 fills it with up to 299
        // random bytes, and the rest join up to 39 pieces of line syntax, escapes, line endings
        // and stray bytes, building lines close to valid ones.
        if (round % 7 == 1) {
            for (int i = int(random() % 300); i > 0; --i)
                content += char(random() % 256);
        } else if (round % 7 != 0) {
            for (int i = int(random() % 40); i > 0; --i)
                content += pieces[random() % std::size(pieces)];
        }
        // Rounds 999, 1999 and 2999 also append 1048576 bytes of L with no line break, making a
        // single very long line.
        if (round % 1000 == 999)
            content += QByteArray(1 << 20, 'L');
        // Truncate discards everything from the previous round, including what the registry itself
        // wrote.
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();

        // The result is not checked: the round passes as long as reading the damaged file returns.
        reg.Read(RegistryRoot::CurrentUser, QStringLiteral("Software\\Qbrix"), QStringLiteral("value"));
        // Writes are rarer: each one is synced to disk.
        if (round % 50 == 0) {
            // Every 50th round, 60 times in all, a write over the damage must read back its own
            // value, whatever the file held before.
            reg.WriteString(RegistryRoot::CurrentUser, QStringLiteral("Software\\Qbrix"),
                            QStringLiteral("value"), QStringLiteral("fresh"));
            ASSERT_EQ(readText(RegistryRoot::CurrentUser, QStringLiteral("Software\\Qbrix"),
                               QStringLiteral("value")),
                      QStringLiteral("fresh"))
                << round;
        }
    }
}
