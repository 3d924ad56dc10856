// A count and its noun: "1 file", "2 files", and in French "0 fichier". The
// rule is one pure function; the installed texts are checked through it.

#include "language/CTranslation.h"
#include "language/CountForms.h"
#include "language/TextFill.h"
#include "settings/PowerClass.h"
#include "support/TestEnvironment.h"

#include <QStringList>

using namespace tw;

namespace {

const CountForm One = CountForm::One;
const CountForm Other = CountForm::Other;

// A section's texts as the program reads them, from the installed language file.
struct Texts
{
    explicit Texts(const char* tag)
    {
        PowerClass config;
        config.LocateConfiguration();
        config.WriteSetting(QStringLiteral("Language"), QString::fromLatin1(tag));
        translation.LoadLanguage();
    }
    twtest::TestEnvironment env;
    CTranslation translation;
};

QStringList numbers(const QList<qint64>& values)
{
    QStringList texts;
    for (qint64 value : values)
        texts << QString::number(value);
    return texts;
}

} // namespace

TEST(CountForms, EachLanguageWritesItsCountsByItsOwnRule)
{
    const struct
    {
        const char* tag;
        qint64 count;
        CountForm form;
    } cases[] = {
        // German, English, Spanish, Dutch: one alone is singular.
        {"[1031]", 0, Other},
        {"[1031]", 1, One},
        {"[1031]", 2, Other},
        {"[1033]", 0, Other},
        {"[1033]", 1, One},
        {"[1033]", 2, Other},
        {"[1033]", 11, Other},
        {"[1033]", 21, Other},
        {"[1033]", 101, Other},
        {"[1033]", -1, Other},
        {"[1034]", 0, Other},
        {"[1034]", 1, One},
        {"[1034]", 1000000, Other},
        {"[1043]", 0, Other},
        {"[1043]", 1, One},
        {"[1043]", 2, Other},
        // French and Portuguese (Brazil): none and one are singular.
        {"[1036]", 0, One},
        {"[1036]", 1, One},
        {"[1036]", 2, Other},
        {"[1036]", 21, Other},
        {"[1046]", 0, One},
        {"[1046]", 1, One},
        {"[1046]", 2, Other},
        // A section of no known language, or none loaded yet, counts as English.
        {"[1040]", 0, Other},
        {"[1040]", 1, One},
        {"", 0, Other},
        {"", 1, One},
        {"[----]", 0, Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountFormOf(QString::fromLatin1(c.tag), c.count), c.form) << c.tag << " " << c.count;
}

TEST(CountForms, TheVariantFollowsTheFormOfEachCount)
{
    const struct
    {
        const char* tag;
        QList<qint32> numbers;
        QList<qint64> counts;
        qint32 chosen;
    } cases[] = {
        {"[1033]", {905, 1062}, {2}, 905},
        {"[1033]", {905, 1062}, {1}, 1062},
        {"[1033]", {905, 1062}, {0}, 905},
        {"[1036]", {905, 1062}, {0}, 1062},
        // Bit k of the index is the form of count k.
        {"[1033]", {10, 11, 12, 13}, {5, 5}, 10},
        {"[1033]", {10, 11, 12, 13}, {1, 5}, 11},
        {"[1033]", {10, 11, 12, 13}, {5, 1}, 12},
        {"[1033]", {10, 11, 12, 13}, {1, 1}, 13},
        {"[1046]", {10, 11, 12, 13}, {0, 1}, 13},
        // A combination without a variant of its own takes the first text.
        {"[1033]", {10, 11}, {5, 1}, 10},
        {"[1033]", {10, 0, 12}, {1, 5}, 10},
        {"[1033]", {10}, {1}, 10},
        {"[1033]", {}, {1}, 0},
        // No counts: the first text.
        {"[1033]", {10, 11}, {}, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountTextNumber(QString::fromLatin1(c.tag), c.numbers, c.counts), c.chosen)
            << c.tag << " first " << c.numbers.value(0);
}

// What the user reads, in every language, for the counts where the noun
// changes.
TEST(CountForms, InstalledTextsPutEachNounInTheFormOfItsCount)
{
    const struct
    {
        const char* tag;
        QList<qint32> variants;
        QList<qint64> counts;
        QStringList values;
        const char* expected;
    } cases[] = {
        // Status line and window title during a run: the pair's files.
        {"[1033]", {865, 1060}, {1}, numbers({1, 2, 1, 1, 0, 1}), "Pass 1 of 2, pair 1 of 1: 0 of 1 file"},
        {"[1033]", {865, 1060}, {7}, numbers({1, 2, 1, 1, 1, 7}), "Pass 1 of 2, pair 1 of 1: 1 of 7 files"},
        {"[1031]",
         {865, 1060},
         {1},
         numbers({2, 2, 1, 3, 1, 1}),
         "Durchgang 2 von 2, Paar 1 von 3: 1 von 1 Datei"},
        {"[1036]",
         {865, 1060},
         {0},
         numbers({1, 2, 1, 1, 0, 0}),
         "Passe 1 sur 2, paire 1 sur 1 : 0 sur 0 fichier"},
        {"[1034]",
         {865, 1060},
         {0},
         numbers({1, 2, 1, 1, 0, 0}),
         "Pasada 1 de 2, par 1 de 1: 0 de 0 archivos"},
        // How many files failed.
        {"[1033]", {905, 1062}, {1}, {}, "%d file or folder could not be synchronized:"},
        {"[1033]", {905, 1062}, {2}, {}, "%d files or folders could not be synchronized:"},
        {"[1043]", {905, 1062}, {1}, {}, "%d bestand of map kon niet worden gesynchroniseerd:"},
        // The end of an undo in the history: changes, files left alone, failures.
        {"[1033]",
         {976, 1063, 1064, 1065, 1066, 1063, 1064, 1065},
         {1, 3, 0},
         {"T", "1", "3", "0"},
         "Undo ended on T: 1 change undone, 3 files left alone, 0 failed"},
        {"[1033]",
         {976, 1063, 1064, 1065, 1066, 1063, 1064, 1065},
         {2, 1, 1},
         {"T", "2", "1", "1"},
         "Undo ended on T: 2 changes undone, 1 file left alone, 1 failed"},
        {"[1034]",
         {976, 1063, 1064, 1065, 1066, 1063, 1064, 1065},
         {2, 2, 1},
         {"T", "2", "2", "1"},
         "Deshacer terminó el T: 2 cambios deshechos, 2 archivos sin tocar, fallidos: 1"},
        {"[1034]",
         {976, 1063, 1064, 1065, 1066, 1063, 1064, 1065},
         {2, 2, 2},
         {"T", "2", "2", "2"},
         "Deshacer terminó el T: 2 cambios deshechos, 2 archivos sin tocar, 2 fallidos"},
        {"[1036]",
         {976, 1063, 1064, 1065, 1066, 1063, 1064, 1065},
         {0, 0, 1},
         {"T", "0", "0", "1"},
         "Annulation terminée le T : 0 modification annulée, 0 fichier laissé tel quel, échecs : 1"},
        // The message at the end of an undo.
        {"[1033]",
         {984, 1067, 1068, 1069, 1070, 1067, 1068, 1069},
         {3, 1, 0},
         numbers({3, 1, 0}),
         "Undo finished: 3 changes undone, 1 file left alone because it changed after the run, 0 failed."},
        {"[1046]",
         {984, 1067, 1068, 1069, 1070, 1067, 1068, 1069},
         {1, 2, 1},
         numbers({1, 2, 1}),
         "Desfazer terminou: 1 alteração desfeita, 2 arquivos não tocados porque foram alterados após a "
         "execução, falhas: 1."},
        // Deletions that would go beyond a folder's share.
        {"[1033]",
         {997, 1072},
         {1},
         {"1", "1", "/a", "50"},
         "1 file of 1 in /a was deleted on the other side since the last run; deleting it here too would "
         "delete more than 50 percent of that folder."},
        {"[1033]",
         {997, 1072},
         {3},
         {"3", "4", "/a", "50"},
         "3 of the 4 files in /a were deleted on the other side since the last run; deleting them here too "
         "would delete more than 50 percent of that folder."},
    };
    for (const auto& c : cases) {
        Texts texts(c.tag);
        EXPECT_EQ(FillText(texts.translation.GetCountText(c.variants, c.counts), c.values),
                  QString::fromUtf8(c.expected))
            << c.tag << " text " << c.variants.first();
    }
}

TEST(CountForms, OneByteIsSingularLargerSizesAsQtWritesThem)
{
    const struct
    {
        const char* tag;
        qint64 bytes;
        const char* expected;
    } cases[] = {
        {"[1033]", 1, "1 byte"},     {"[1033]", 0, "0 bytes"}, {"[1033]", 2, "2 bytes"},
        {"[1033]", 1536, "1.5 KiB"}, {"[1031]", 1, "1 Byte"},  {"[1031]", 2, "2 Bytes"},
        {"[1036]", 0, "0 octet"},    {"[1036]", 1, "1 octet"}, {"[1036]", 2, "2 octets"},
        {"[1046]", 0, "0 byte"},     {"[1034]", 1, "1 byte"},  {"[1043]", 1, "1 byte"},
    };
    for (const auto& c : cases) {
        Texts texts(c.tag);
        EXPECT_EQ(texts.translation.DataSizeText(c.bytes), QString::fromUtf8(c.expected))
            << c.tag << " " << c.bytes;
    }
}
