// The history in the user's language. What a run tells there comes from the
// language file; the lines that open and close a run and the line of each
// copied file keep their English form, which other programs and the users'
// own tools read.

#include "language/TextFill.h"
#include "remote/FtpConnection.h"
#include "settings/Options.h"
#include "settings/PowerClass.h"
#include "support/EngineFixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace tw;
using twtest::At;
using twtest::EngineFixture;

namespace {

// The fixture's engine with the installed language file, in the language of tag.
void UseInstalledLanguage(EngineFixture& f, const char* tag)
{
    const QString name = QStringLiteral("/Tandemweavertrl.ini");
    QFile::remove(f.env.programFolder() + name);
    ASSERT_TRUE(QFile::copy(twtest::BuildProgramFolder() + name, f.env.programFolder() + name));
    PowerClass config;
    config.LocateConfiguration();
    config.WriteSetting(QStringLiteral("Language"), QString::fromLatin1(tag));
    f.translation->LoadLanguage();
    ASSERT_EQ(f.translation->SectionTag(), QString::fromLatin1(tag));
}

// The history lines below the header, without their times.
QStringList Lines(const EngineFixture& f)
{
    static const QRegularExpression stamp(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d ?"));
    QStringList lines = f.historyText().split(QLatin1Char('\n')).mid(3);
    for (QString& line : lines)
        line.remove(stamp);
    return lines;
}

class HistoryLanguage : public ::testing::TestWithParam<const char*>
{
};

} // namespace

// A master pair whose slave holds a file the master lacks and gets a new
// file; a pair whose copy cannot be made (a file stands where its folder must
// be); a server that told the run something.
TEST_P(HistoryLanguage, RunLinesComeFromTheLanguageFileAndItsFrameStaysEnglish)
{
    const char* tag = GetParam();
    EngineFixture f;
    UseInstalledLanguage(f, tag);
    const QString master = f.dir(QStringLiteral("master"));
    const QString slave = f.dir(QStringLiteral("slave"));
    f.file(QStringLiteral("master/new.txt"), "new", At(5));
    f.file(QStringLiteral("slave/extra.txt"), "extra", At(1));
    f.addPair(QStringLiteral("(MASTER) ") + EngineFixture::local(master), EngineFixture::local(slave));
    const QString first = f.dir(QStringLiteral("a"));
    const QString second = f.dir(QStringLiteral("b"));
    f.file(QStringLiteral("a/sub/y.txt"), "y", At(5));
    f.file(QStringLiteral("b/sub"), "in the way", At(1));
    f.addPair(EngineFixture::local(first), EngineFixture::local(second));
    f.state.m_options = WithOption(f.state.m_options, OptDeleteInSlave, true);
    FtpLogin server;
    server.address.host = QStringLiteral("day-only.example.org");
    f.host.onTakeState = [&server] { NoteTimesKnownToTheDay(server); };

    f.engine->StartSynchronization();
    f.host.onTakeState = {};

    const CTranslation& t = *f.translation;
    const QStringList lines = Lines(f);
    const QString copyFailed =
        FillText(t.GetText(830), {first + QStringLiteral("/sub/y.txt"), second + QStringLiteral("/sub/y.txt"),
                                  t.GetText(1079)});
    const QStringList expected = {
        QStringLiteral(""),
        QStringLiteral("---"),
        QStringLiteral("New synchronization process started on "),
        QStringLiteral("Copied file from %1/new.txt to %2/new.txt").arg(master, slave),
        FillText(t.GetText(1074), {server.address.host}),
        FillText(t.GetText(845), {slave + QStringLiteral("/extra.txt")}),
        copyFailed,
        QStringLiteral("Synchronizing process ended on "),
        QStringLiteral("---"),
        QStringLiteral(""),
    };
    for (const QString& line : expected)
        EXPECT_TRUE(lines.contains(line)) << tag << " lacks \"" << line.toStdString() << "\" in\n"
                                          << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.size(), expected.size()) << lines.join(QLatin1Char('\n')).toStdString();
    // The start and end lines end with their time; nothing else in English.
    EXPECT_TRUE(f.historyText().contains(QRegularExpression(
        QStringLiteral("\nNew synchronization process started on \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\n"))));
    if (QString::fromLatin1(tag) != QLatin1String("[1033]")) {
        EXPECT_FALSE(f.historyText().contains(QLatin1String("a folder on the way")));
        EXPECT_FALSE(f.historyText().contains(QLatin1String("gives the time of some files")));
    }
}

// A check writes the dry-run line of the frame, in English, too.
TEST_P(HistoryLanguage, CheckRunNamesItselfInEnglish)
{
    const char* tag = GetParam();
    EngineFixture f;
    UseInstalledLanguage(f, tag);
    f.file(QStringLiteral("a/x.txt"), "x", At(5));
    f.addPair(EngineFixture::local(f.dir(QStringLiteral("a"))),
              EngineFixture::local(f.dir(QStringLiteral("b"))));
    f.host.answers = {true};
    f.engine->RunSynchronizationCheck();
    const QStringList lines = Lines(f);
    EXPECT_TRUE(lines.contains(QStringLiteral("(only fake synchronization, no real copying)")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Copied file from %1/x.txt to %2/x.txt")
                                   .arg(f.env.path(QStringLiteral("a")), f.env.path(QStringLiteral("b")))))
        << lines.join(QLatin1Char('\n')).toStdString();
}

// The message at the end of a run counts the bytes it copied with the unit in
// the form the count takes.
TEST(RunSummary, CountsItsBytesInTheFormOfTheLanguage)
{
    const struct
    {
        const char* tag;
        QByteArray content;
        const char* size;
    } cases[] = {
        {"[1033]", "x", "(1 byte)"},
        {"[1033]", "xy", "(2 bytes)"},
        {"[1031]", "x", "(1 Byte)"},
        {"[1036]", "x", "(1 octet)"},
    };
    for (const auto& c : cases) {
        EngineFixture f;
        UseInstalledLanguage(f, c.tag);
        f.state.m_confirmWhenDone = true;
        f.file(QStringLiteral("a/x.txt"), c.content, At(5));
        f.addPair(EngineFixture::local(f.dir(QStringLiteral("a"))),
                  EngineFixture::local(f.dir(QStringLiteral("b"))));
        f.engine->StartSynchronization();
        ASSERT_FALSE(f.host.messages.empty()) << c.tag;
        EXPECT_TRUE(f.host.messages.back().text.contains(QLatin1String(c.size)))
            << c.tag << ": " << f.host.messages.back().text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, HistoryLanguage,
                         ::testing::Values("[1031]", "[1033]", "[1034]", "[1036]", "[1043]", "[1046]"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(1, 4);
                         });
