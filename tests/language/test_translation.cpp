/*
 * Checks how CTranslation::LoadLanguage picks one section tag and how GetText then reads the
 * numbered lines of that section. The tag comes from the stored configuration, the system locale
 * or the registry's default language value, and the Dialects lists can replace it. Each test
 * builds a throwaway install through Installed, which writes config.ini and the language file into
 * a TestEnvironment program folder. It then constructs a table and calls LoadLanguage before any
 * lookup. GetText answers "---" for every number that was not loaded. Later tests cover file
 * errors, a product identifier that points outside the program folder, random garbage files, and
 * FillText.
 */
#include "language/CTranslation.h"
#include "language/TextFill.h"
#include "platform/FileError.h"
#include "platform/ProgramFolder.h"
#include "platform/Registry.h"
#include "support/EnvironmentGuard.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QTemporaryDir>

#include <random>

using namespace tw;
using twtest::EnvironmentGuard;
using twtest::TestEnvironment;

namespace {

// Only LC_ALL carries a value here. Blanking LC_MESSAGES and LANG through the same guard leaves
// the given locale alone to decide the system language.
void setLocale(EnvironmentGuard& guard, const QByteArray& locale)
{
    guard.set("LC_ALL", locale);
    guard.set("LC_MESSAGES", "");
    guard.set("LANG", "");
}

// Registry answers the desktop never gives (uppercase hex digits, no value).
class FixedRegistry : public Registry
{
public:
    // Keys are the registry key and the value name joined by '|'. Reads of any root other than
    // LocalMachine never consult this map.
    QHash<QString, QString> strings; // "key|name" of the machine's root
    // A stored id yields a value with three true flags and the stored text. Anything else returns
    // a default-constructed RegistryValue, which the tests treat as no value at all.
    RegistryValue Read(RegistryRoot root, const QString& key, const QString& name) override
    {
        RegistryValue v;
        const QString id = key + QLatin1Char('|') + name;
        if (root == RegistryRoot::LocalMachine && strings.contains(id))
            v = RegistryValue{true, true, true, strings.value(id)};
        return v;
    }
    // Writes and deletes are ignored, so a load can never change what later reads return.
    void WriteString(RegistryRoot, const QString&, const QString&, const QString&) override {}
    void Delete(RegistryRoot, const QString&, const QString&) override {}
};

// These dialect lists go into every generated config unless a test supplies the same key. Each
// value is a run of bracketed tags.
const QMap<QString, QString> StandardDialects = {
    {"Dialects[1031]", "[1031][2055][3079][4103][5127]"},
    {"Dialects[1033]", "[1033][2057][3081][4105]"},
    {"Dialects[1034]", "[1034][3082][2058][11274]"},
    {"Dialects[1036]", "[1036][2060][3084][4108]"},
    {"Dialects[1043]", "[1043][2067]"},
    {"Dialects[1046]", "[1046][2070]"},
};

// Builds config.ini as Latin-1 text with CRLF line ends, one name line followed by one value line.
// The settings are Product ID, Version, Language, every Dialects key and Options. Passed-in
// dialects replace the standard entry of the same key. A key mapped to an empty string stays in
// the file with an empty list.
QByteArray configText(const QString& language, QMap<QString, QString> dialects = {},
                      const QString& productId = QStringLiteral("Tandemweaver"))
{
    for (auto it = StandardDialects.begin(); it != StandardDialects.end(); ++it)
        if (!dialects.contains(it.key()))
            dialects.insert(it.key(), it.value());
    QString text =
        QStringLiteral("Product ID\r\n%1\r\nVersion\r\n1.0\r\nLanguage\r\n%2\r\n").arg(productId, language);
    // QMap iterates in key order, so Dialects[1031] is always written before Dialects[1036]. The
    // dialect tests rely on that order.
    for (auto it = dialects.begin(); it != dialects.end(); ++it)
        text += it.key() + QStringLiteral("\r\n") + it.value() + QStringLiteral("\r\n");
    text += QStringLiteral("Options\r\n1000111000\r\n");
    return text.toLatin1();
}

// Each section starts at an exact tag line and stops at [EOL]. The [1033] section holds the edge
// cases EntryLinesGiveNumberAndText checks: a repeated 00003, lines that are no entry, a bare
// number, a space-padded number, a non-blank separator and a text with blanks around it. The
// [1036] section uses LF line ends and a single non-ASCII byte. [1043] appears only inside the
// closing comment line.
const QByteArray LanguageFile = "; Quillbrix Tandemweaver texts\r\n"
                                "[1031]\r\n"
                                "00000 Deutsch\r\n"
                                "00001 Deutsch\r\n"
                                "00002 Datei\r\n"
                                "[EOL]\r\n"
                                "[1033]\r\n"
                                "00000 English\r\n"
                                "00001 English\r\n"
                                "00002 File\r\n"
                                "00003 Open\r\n"
                                "00003 Open again\r\n"
                                "abc\r\n"
                                "\r\n"
                                "0008\r\n"
                                "00004\r\n"
                                "   42 Spaced number\r\n"
                                "00005xAny separator\r\n"
                                "00006  two blanks \r\n"
                                "[EOL]\r\n"
                                "[1036]\n"
                                "00000 Fran\xe7"
                                "ais\n"
                                "00001 Fran\xe7"
                                "ais\n"
                                "00002 Fichier\n"
                                "[EOL]\n"
                                "; [1043] is planned\r\n";

// Each instance owns a fresh TestEnvironment. The language file is named after the product
// identifier followed by trl.ini, which is why the default identifier gives this name.
struct Installed
{
    TestEnvironment env;
    explicit Installed(const QByteArray& config, const QByteArray& language = LanguageFile)
    {
        env.writeFile(QStringLiteral("program/config.ini"), config);
        env.writeFile(QStringLiteral("program/Tandemweavertrl.ini"), language);
    }
};

} // namespace

TEST(Translation, EmptyUntilLoaded)
{
    // A table that was never loaded answers "---" for any number, including the top of the range.
    CTranslation table;
    EXPECT_EQ(table.GetText(1), QStringLiteral("---"));
    EXPECT_EQ(table.GetText(99999), QStringLiteral("---"));
}

TEST(Translation, StoredLanguageIsUsedWhateverTheSystemSays)
{
    Installed installed(configText(QStringLiteral("[1036]")));
    EnvironmentGuard guard;
    // The locale is set after the config is written but before loading, so the stored [1036] has
    // to outweigh a German system.
    setLocale(guard, "de_DE.UTF-8");
    CTranslation table;
    table.LoadLanguage();
    EXPECT_EQ(table.SectionTag(), QStringLiteral("[1036]"));
    EXPECT_EQ(table.GetText(1), QString::fromUtf8("Fran\xc3\xa7"
                                                  "ais"));
    EXPECT_EQ(table.GetText(2), QStringLiteral("Fichier"));
    // Number 3 exists only in the [1033] section, so the French table lacks it.
    EXPECT_EQ(table.GetText(3), QStringLiteral("---"));
    // The configuration came from the user's copy.
    EXPECT_EQ(table.Config().ConfigPath,
              installed.env.configHome() + QStringLiteral("/Qbrix/Tandemweaver/1.0/config.ini"));
}

TEST(Translation, SystemLanguageGoesThroughTheDialectLists)
{
    struct Case
    {
        const char* why;
        QByteArray locale;
        QMap<QString, QString> dialects;
        // The expected SectionTag, with [1033] as the fallback whenever the chosen table is
        // missing from the language file.
        QString tag;
    } cases[] = {
        {"German system", "de_DE.UTF-8", {}, "[1031]"},
        {"Swiss German is served by the German table", "de_CH.UTF-8", {}, "[1031]"},
        {"Belgian French by the French table", "fr_BE", {}, "[1036]"},
        {"English", "en_US.UTF-8", {}, "[1033]"},
        {"a language in no list and no line", "ja_JP.UTF-8", {}, "[1033]"},
        {"a listed table missing from the file", "es_ES.UTF-8", {}, "[1033]"},
        {"a later list sees the replaced candidate: last match wins",
         "de_CH",
         {{"Dialects[1036]", "[1031]"}},
         "[1036]"},
        {"a later list holding only the original candidate does not match",
         "de_CH",
         {{"Dialects[1036]", "[2055]"}},
         "[1031]"},
        {"a tag found anywhere in the file is taken, even in a comment", "nl_NL", {}, "[1043]"},
        {"a system language with no list at all", "de_AT", {{"Dialects[1031]", ""}}, "[1033]"},
    };
    // Worked example for the two de_CH cases: the locale gives candidate 2055, and Dialects[1031]
    // lists [2055], so the candidate becomes 1031. In the first case Dialects[1036] is read later
    // and lists [1031], so the result is [1036]. In the second case that list holds only [2055],
    // which no longer matches, so [1031] stays.
    for (const Case& c : cases) {
        // Language [----] stores no choice, so the locale decides. Every case gets its own
        // install, guard and table, so nothing carries over between cases.
        Installed installed(configText(QStringLiteral("[----]"), c.dialects));
        EnvironmentGuard guard;
        setLocale(guard, c.locale);
        CTranslation table;
        table.LoadLanguage();
        EXPECT_EQ(table.SectionTag(), c.tag) << c.why;
    }
}

TEST(Translation, SystemLanguageTextsAreTakenAsTheRegistryGivesThem)
{
    struct Case
    {
        const char* why;
        QString value; // null: no value
        QMap<QString, QString> dialects;
        QString tag;
    } cases[] = {
        {"lowercase hex", "040c", {}, "[1036]"},
        {"uppercase letters count as zero: 1024 is nowhere", "040C", {}, "[1033]"},
        {"uppercase letters count as zero: 1024 listed for French",
         "040C",
         {{"Dialects[1036]", "[1036][1024]"}},
         "[1036]"},
        {"no value reads as 0", QString(), {}, "[1033]"},
        {"no value reads as 0, which a list may name", QString(), {{"Dialects[1031]", "[0]"}}, "[1031]"},
    };
    // Here the system language comes from the registry's Default value under LanguageKey, read as
    // hex. "040c" is 0x40c = 1036. With "040C" the C counts as 0, giving 0x400 = 1024, which no
    // standard list names, so the fallback [1033] is chosen. Listing [1024] under Dialects[1036]
    // turns the same value into [1036].
    for (const Case& c : cases) {
        Installed installed(configText(QStringLiteral("[----]"), c.dialects));
        FixedRegistry registry;
        // The null case inserts nothing, so the lookup meets an empty map and reads as 0.
        if (!c.value.isNull())
            registry.strings.insert(LanguageKey + QStringLiteral("|Default"), c.value);
        CTranslation table(&registry);
        table.LoadLanguage();
        EXPECT_EQ(table.SectionTag(), c.tag) << c.why;
        // RegistryKey is expected to be LanguageKey whatever value the registry held.
        EXPECT_EQ(table.Config().RegistryKey, LanguageKey);
    }
}

TEST(Translation, EntryLinesGiveNumberAndText)
{
    Installed installed(configText(QStringLiteral("[1033]")));
    CTranslation table;
    table.LoadLanguage();
    // An entry line is five characters giving the number, one separator character of any kind,
    // then the text kept with its blanks. For example, "00005xAny separator" gives 5 and "   42
    // Spaced number" gives 42. "00004" alone gives an empty text, while the four-character "0008"
    // and "abc" are skipped.
    struct Case
    {
        qint32 number;
        QString text;
    } cases[] = {
        {0, "English"},
        {1, "English"},
        {2, "File"},
        {3, "Open"}, // the first of two wins
        {4, ""},     // five digits, nothing else
        {42, "Spaced number"},
        {5, "Any separator"},
        {6, " two blanks "},
        {8, "---"}, // four characters are no entry
        {7, "---"},
        {-1, "---"},
        {99999, "---"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.GetText(c.number), c.text) << c.number;
}

TEST(Translation, SectionBoundariesAndTheEndMarker)
{
    struct Case
    {
        const char* why;
        QByteArray file;
        QMap<qint32, QString> texts;
    } cases[] = {
        {"an entry 99999 ends every lookup",
         "[1033]\r\n00001 one\r\n99999 stop\r\n00002 two\r\n[EOL]\r\n",
         {{1, "one"}, {2, "stop"}, {7, "stop"}, {99999, "stop"}}},
        {"no [EOL]: to the end of the file, last line without line end",
         "[1033]\r\n00001 one\r\n00002 two",
         {{1, "one"}, {2, "two"}}},
        {"no [EOL]: the next tag line is read as an entry",
         "[1033]\n00001 one\n[1031]\n00001 eins\n[EOL]\n",
         {{1, "one"}, {1031, ""}}},
        {"an empty section", "[1033]\r\n[EOL]\r\n00001 outside\r\n", {{1, "---"}, {99999, "---"}}},
        {"no such section", "[1031]\r\n00001 eins\r\n[EOL]\r\n", {{1, "---"}}},
        {"0x1A ends the file",
         "[1033]\r\n00001 one\r\n\x1a"
         "00002 two\r\n",
         {{1, "one"}, {2, "---"}}},
        {"tag lines match exactly",
         "[1033] \r\n00001 wrong\r\n[EOL]\r\n [1033]\r\n[1033]\r\n00001 right\r\n[EOL]\r\n",
         {{1, "right"}}},
        {"LF and lone CR", "[1033]\n00001 a\rb\n[EOL]\n", {{1, "a\rb"}}},
    };
    // In the 99999 case, lines after that entry are never read, and the cases expect numbers not
    // found before it, here 2 and 7, to get its text. Without [EOL], the next tag line "[1031]"
    // reads as entry 1031 with an empty text. Tag lines with a blank before or after never start a
    // section. A lone CR stays inside the text, and the byte 0x1A ends reading.
    for (const Case& c : cases) {
        // Every case asks for [1033] and swaps only the language file.
        Installed installed(configText(QStringLiteral("[1033]")), c.file);
        CTranslation table;
        table.LoadLanguage();
        for (auto it = c.texts.begin(); it != c.texts.end(); ++it)
            EXPECT_EQ(table.GetText(it.key()), it.value()) << c.why << ": " << it.key();
    }
}

TEST(Translation, FileErrorsEndTheLoadAndKeepTheTable)
{
    {
        Installed installed(configText(QStringLiteral("[1033]")));
        CTranslation table;
        table.LoadLanguage();
        ASSERT_EQ(table.GetText(2), QStringLiteral("File"));

        // After a good load the language file is removed, so the second load must throw while the
        // loaded entries stay readable.
        ASSERT_TRUE(QFile::remove(installed.env.programFolder() + QStringLiteral("/Tandemweavertrl.ini")));
        EXPECT_THROW(table.LoadLanguage(), FileError);
        EXPECT_EQ(table.GetText(2), QStringLiteral("File"));
    }
    // Following the system language needs the file as well.
    Installed systemLanguage(configText(QStringLiteral("[----]")));
    ASSERT_TRUE(QFile::remove(systemLanguage.env.programFolder() + QStringLiteral("/Tandemweavertrl.ini")));
    EXPECT_THROW(CTranslation().LoadLanguage(), FileError);
}

TEST(Translation, TheProductIdentifierCannotLeaveTheProgramFolder)
{
    // The identifier ../outside would name outsidetrl.ini one folder above the program folder,
    // which is where the next line writes it. The load must throw and leave the table empty.
    Installed installed(configText(QStringLiteral("[1033]"), {}, QStringLiteral("../outside")));
    installed.env.writeFile(QStringLiteral("outsidetrl.ini"),
                            "[1033]\r\n00001 must not be read\r\n[EOL]\r\n");
    CTranslation table;
    EXPECT_THROW(table.LoadLanguage(), FileError);
    EXPECT_EQ(table.GetText(1), QStringLiteral("---"));
}

TEST(Translation, MissingConfigurationIsAFileError)
{
    TestEnvironment env;
    // With the program folder's config.ini gone, the load has no configuration and throws
    // FileError.
    QFile::remove(env.programFolder() + QStringLiteral("/config.ini"));
    EXPECT_THROW(CTranslation().LoadLanguage(), FileError);
}

TEST(Translation, SurvivesGarbageLanguageFiles)
{
    TestEnvironment env;
    // Thousands of files: a memory file system keeps them quick where there is one.
    QTemporaryDir memory(QStringLiteral("/dev/shm/tw-test-XXXXXX"));
    // When /dev/shm offers no temporary folder, the TestEnvironment program folder is used
    // instead.
    const QString program = memory.isValid() ? memory.path() : env.programFolder();
    SetProgramFolder(program);
    FixedRegistry registry; // no application-data folder: the program folder's file is used
    // "0409" reads as 0x409 = 1033, so under a [----] config the system language also points at
    // [1033].
    registry.strings.insert(LanguageKey + QStringLiteral("|Default"), QStringLiteral("0409"));

    // These fragments are chosen to hit the tag and end-marker lines, each kind of line end, the
    // 0x1A end byte, entry prefixes, the 99999 stop entry, non-ASCII bytes, a NUL and blanks.
    const QByteArray pieces[] = {"[1033]", "[EOL]", "\r\n", "\n",   "\r",       "\x1a", "00001 ",
                                 "99999",  "text",  "abc",  "\xe9", "\xc3\xa9", "\xff", QByteArray(1, '\0'),
                                 "   "};
    // A fixed seed makes every run write the same files, so a failing round number can be
    // reproduced.
    std::mt19937 random(5101);
    for (int round = 0; round < 3000; ++round) {
        QFile config(program + QStringLiteral("/config.ini"));
        // The config is rewritten only every 500 rounds. Rounds 0, 1000 and 2000 store [1033];
        // rounds 500, 1500 and 2500 store [----].
        if (round % 500 == 0) {
            ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
            config.write(configText(round % 1000 == 0 ? QStringLiteral("[1033]") : QStringLiteral("[----]")));
            config.close();
        }
        QByteArray content;
        // The content depends on the round modulo 5. At 0 the file is empty, at 1 it holds up to
        // 399 random bytes, and at 2 to 4 it holds up to 39 fragments.
        if (round % 5 == 1) {
            for (int i = int(random() % 400); i > 0; --i)
                content += char(random() % 256);
        } else if (round % 5 != 0) {
            for (int i = int(random() % 40); i > 0; --i)
                content += pieces[random() % std::size(pieces)];
        }
        // Rounds 999, 1999 and 2999 append 1 MiB of '7' bytes, a single line with no line end.
        if (round % 1000 == 999)
            content += QByteArray(1 << 20, '7');
        QFile file(program + QStringLiteral("/Tandemweavertrl.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();

        CTranslation table(&registry);
        ASSERT_NO_THROW(table.LoadLanguage()) << round;
        const QString text = table.GetText(1);
        // Without a [1033] tag anywhere, entry 1 can only be "---". With one, any text is
        // accepted.
        if (!content.contains("[1033]")) {
            ASSERT_EQ(text, QStringLiteral("---")) << round;
        }
    }
}

// Every place a text of the language file is filled goes through one filler.
TEST(Translation, FillTextFillsPlacesInOrderAndLeavesValuesAlone)
{
    // Each %s takes the next value in order, and inserted text is never scanned again. %% gives a
    // single %, while a trailing % and other codes such as %d stay as they are. A %s with no value
    // left becomes empty, and spare values are dropped.
    const struct
    {
        const char* format;
        QStringList values;
        const char* expected;
    } cases[] = {
        {"Copied %s to %s", {"a", "b"}, "Copied a to b"},
        // A file name holding "%s" is not a place to fill.
        {"Moved %s: %s", {"100%s.txt", "done"}, "Moved 100%s.txt: done"},
        {"%s%s", {"%s", "x"}, "%sx"},
        {"50%% of %s", {"files"}, "50% of files"},
        {"ends with %", {}, "ends with %"},
        {"%d stays %s", {"here"}, "%d stays here"},
        {"two %s places %s", {"only one"}, "two only one places "},
        {"no places", {"spare"}, "no places"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FillText(QString::fromUtf8(c.format), c.values), QString::fromUtf8(c.expected)) << c.format;
}
