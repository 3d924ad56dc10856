/*
 * Checks the autostart toggle: ticking it writes a desktop autostart entry, stores the command
 * line in the registry and sets option position 1, and ticking it again removes the entry and
 * clears that position. execArguments reads the written Exec line strictly as a launcher would and
 * fails the test on anything a launcher might refuse. programRun then reduces those arguments to
 * the program they start. Tests cover odd folder names, a failed write under a file size limit,
 * short option strings and, when gio is installed, a real launch.
 */
#include "dialogs/DialogTestSupport.h"

#include "platform/ProgramFolder.h"
#include "platform/Registry.h"
#include "settings/gui/AutostartCommand.h"
#include "starter/FakeProgramFolder.h"
#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

using namespace tw;

namespace {

// The Exec value of an autostart file as a launcher reads it: the string
// escapes of a desktop entry undone, then split into arguments by its quoting
// rules, then "%%" turned into "%". Anything a launcher may refuse (a reserved
// character outside quotes, an unknown field code, a quote left open) fails
// the test.
QStringList execArguments(const QString& desktopFile)
{
    // Without the file there is nothing to parse, so the test fails here and an empty list is
    // returned.
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no autostart file";
        return {};
    }
    // When several Exec= lines appear, the last one wins.
    QString exec;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);

    QString value;
    // The first pass undoes string escapes, for example a\sb becomes a b. A lone backslash at the
    // very end is kept as it is.
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] != QLatin1Char('\\') || i + 1 == exec.size()) {
            value += exec[i];
            continue;
        }
        const QChar n = exec[++i];
        value += n == QLatin1Char('s')   ? QChar(' ')
                 : n == QLatin1Char('n') ? QChar('\n')
                 : n == QLatin1Char('t') ? QChar('\t')
                 : n == QLatin1Char('r') ? QChar('\r')
                                         : n;
        // Only s, n, t, r and a backslash are known escapes. Any other character is kept but fails
        // the test.
        if (n != QLatin1Char('s') && n != QLatin1Char('n') && n != QLatin1Char('t') &&
            n != QLatin1Char('r') && n != QLatin1Char('\\'))
            ADD_FAILURE() << "unknown string escape";
    }

    // Outside quotes, none of these characters may appear bare.
    const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QStringList arguments;
    QString current;
    bool inArgument = false;
    // The second pass splits on plain spaces. Tabs and line breaks outside quotes are reserved and
    // fail the test instead of splitting.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char(' ')) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            inArgument = true;
            for (++i; i < value.size() && value[i] != QLatin1Char('"'); ++i) {
                // Inside quotes a backslash may only escape ", `, $ or a backslash itself. The
                // escaped character is kept and the backslash dropped.
                if (value[i] == QLatin1Char('\\')) {
                    ++i;
                    if (i == value.size() || !QStringLiteral("\"`$\\").contains(value[i]))
                        ADD_FAILURE() << "bad escape inside quotes";
                } else if (value[i] == QLatin1Char('`') || value[i] == QLatin1Char('$')) {
                    ADD_FAILURE() << "unescaped " << QString(value[i]).toStdString() << " inside quotes";
                }
                // Guards against a backslash that ends the string with nothing after it.
                if (i < value.size())
                    current += value[i];
            }
            // The loop ran out of text before reaching a closing quote.
            if (i >= value.size())
                ADD_FAILURE() << "quote left open";
        } else {
            if (reserved.contains(c))
                ADD_FAILURE() << "reserved character outside quotes: " << QString(c).toStdString();
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments << current;

    // The third pass turns %% into %, so 100%% sure becomes 100% sure. Any other % starts a field
    // code and fails the test.
    for (QString& argument : arguments) {
        QString expanded;
        for (qsizetype i = 0; i < argument.size(); ++i) {
            if (argument[i] != QLatin1Char('%')) {
                expanded += argument[i];
                continue;
            }
            if (i + 1 < argument.size() && argument[i + 1] == QLatin1Char('%')) {
                expanded += QLatin1Char('%');
                ++i;
            } else {
                ADD_FAILURE() << "field code in the command line";
            }
        }
        argument = expanded;
    }
    if (!arguments.isEmpty() && arguments[0].contains(QLatin1Char('=')))
        ADD_FAILURE() << "the program of an Exec line must not hold \"=\"";
    return arguments;
}

// The program the arguments end up running.
QString programRun(const QStringList& arguments)
{
    // Matches the wrapper in which the shell runs exec "$0". $0 is the fourth argument, so that
    // argument is the program that starts.
    if (arguments.size() == 4 && arguments[0] == QLatin1String("/bin/sh") &&
        arguments[1] == QLatin1String("-c") && arguments[2] == QLatin1String("exec \"$0\""))
        return arguments[3];
    // Any other shape gives an empty string, so the comparison with the expected program fails.
    return arguments.size() == 1 ? arguments[0] : QString();
}

class AutostartTest : public twtest::DialogTest
{
protected:
    ~AutostartTest() override { SetProgramFolder(QString()); }

    // Read once for each test and used both to parse the entry and to check that it is gone.
    const QString autostartFile = DesktopRegistry::AutostartFile();
};

TEST_F(AutostartTest, TickingTwiceCreatesAndRemovesTheEntryAndFollowsPosition1)
{
    QString options = QStringLiteral("1000000000");
    bool autostart = false;
    // Flips autostart and the character at position 1 of the option string, and stores the options
    // under Options.
    ToggleAutostart(autostart, options, config, ui());
    EXPECT_TRUE(autostart);
    EXPECT_EQ(options, QStringLiteral("1100000000"));
    EXPECT_EQ(setting(QStringLiteral("Options")), options);
    ASSERT_TRUE(QFile::exists(autostartFile));
    // The entry starts twstarter in the program folder.
    EXPECT_EQ(programRun(execArguments(autostartFile)), ProgramFolder() + QStringLiteral("/twstarter"));
    // The registry holds the same command line that AutostartCommandLine builds for the starter
    // path.
    EXPECT_EQ(config.ReadRegistryString(1, AutostartValueName), AutostartCommandLine(StarterPath()));

    ToggleAutostart(autostart, options, config, ui());
    EXPECT_FALSE(autostart);
    EXPECT_EQ(options, QStringLiteral("1000000000"));
    EXPECT_EQ(setting(QStringLiteral("Options")), options);
    EXPECT_FALSE(QFile::exists(autostartFile));
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenIsReportedAndChangesNothing)
{
    // A full disk: the entry is a few hundred bytes, more than fits.
    const QByteArray configBefore = configBytes();
    QString options = QStringLiteral("1000000000");
    bool autostart = false;
    // Answers the error box that the failed write raises.
    prompter.answers.push_back(Prompter::Answer::Ok);
    {
        // The limit is lifted when the block ends, before the retry below.
        twtest::FileSizeLimit limit(16);
        ToggleAutostart(autostart, options, config, ui());
    }
    EXPECT_FALSE(autostart);
    EXPECT_EQ(options, QStringLiteral("1000000000"));
    EXPECT_EQ(configBytes(), configBefore);
    EXPECT_FALSE(QFile::exists(autostartFile));
    // No file of any kind, hidden ones included, is left in the autostart folder after the
    // failure.
    EXPECT_EQ(QDir(QFileInfo(autostartFile).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].icon, Prompter::Icon::Critical);
    EXPECT_TRUE(prompter.asked[0].text.contains(autostartFile)) << prompter.asked[0].text.toStdString();
    // The message names the file and gives the system text for EFBIG.
    EXPECT_TRUE(prompter.asked[0].text.contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << prompter.asked[0].text.toStdString();

    // With room again the same click works.
    ToggleAutostart(autostart, options, config, ui());
    EXPECT_TRUE(autostart);
    EXPECT_EQ(programRun(execArguments(autostartFile)), ProgramFolder() + QStringLiteral("/twstarter"));
}

TEST_F(AutostartTest, ShortOptionStringsGrowWithoutMovingPositions)
{
    QString options;
    bool autostart = false;
    // An empty string grows to ten characters with only position 1 set.
    ToggleAutostart(autostart, options, config, ui());
    EXPECT_EQ(options, QStringLiteral("0100000000"));
    // The confirm option is position 0, and setting it leaves position 1 alone.
    UpdateConfirmOption(true, options, config, ui());
    EXPECT_EQ(options, QStringLiteral("1100000000"));
    UpdateConfirmOption(false, options, config, ui());
    EXPECT_EQ(options, QStringLiteral("0100000000"));
    EXPECT_EQ(setting(QStringLiteral("Options")), options);
}

TEST_F(AutostartTest, AnyProgramFolderIsQuotedSoThatTheStarterItselfRuns)
{
    // Each name holds characters that a desktop entry or a shell would treat specially.
    const QString names[] = {
        QStringLiteral("with space"),     QStringLiteral("dq\"quote"),   QStringLiteral("single'quote"),
        QStringLiteral("dollar$HOME"),    QStringLiteral("back\\slash"), QStringLiteral("per%cent %u %%"),
        QStringLiteral("tick`uname`"),    QStringLiteral("eq=ual"),      QStringLiteral("~|&;*?#()<>"),
        QStringLiteral("new\nline\ttab"), QStringLiteral(" leading"),    QStringLiteral("ünï €"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString folder = env.path(name);
        SetProgramFolder(folder);
        QString options = QStringLiteral("0000000000");
        bool autostart = false;
        ToggleAutostart(autostart, options, config, ui());
        EXPECT_EQ(programRun(execArguments(autostartFile)), folder + QStringLiteral("/twstarter"));
        ToggleAutostart(autostart, options, config, ui());
        EXPECT_FALSE(QFile::exists(autostartFile));
    }
}

// The whole log-on path through a real launcher: the autostart entry runs the
// starter, which marks the start and starts the program beside it.
TEST_F(AutostartTest, ARealLauncherRunsTheStarterFromTheEntry)
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    const QString names[] = {QStringLiteral("plain"), QStringLiteral("sp ace \"q\" $x \\b `t` 'a'"),
                             QStringLiteral("100% sure"), QStringLiteral("a=b")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // Creates a program folder whose starter and program the test can watch.
        const twtest::FakeProgramFolder folder(env, env.path(name));
        SetProgramFolder(folder.folder());
        // Set to manually first, so that finding automatically afterwards shows the starter really
        // ran.
        config.WriteSetting(QStringLiteral("Startup"), QStringLiteral("manually"));
        QString options = QStringLiteral("0000000000");
        bool autostart = false;
        ToggleAutostart(autostart, options, config, ui());

        QProcess launcher;
        launcher.setProcessChannelMode(QProcess::ForwardedChannels);
        launcher.start(gio, {QStringLiteral("launch"), autostartFile});
        // Gives up after thirty seconds, so a launcher that hangs fails the test instead of
        // blocking it.
        ASSERT_TRUE(launcher.waitForFinished(30000));
        EXPECT_EQ(launcher.exitCode(), 0);
        // The program was started with its folder and 0 as its arguments.
        EXPECT_EQ(folder.waitForRun(), (QStringList{folder.folder(), QStringLiteral("0")}));
        EXPECT_EQ(setting(QStringLiteral("Startup")), QStringLiteral("automatically"));
        // Ticks again to remove the entry before the next name is tried.
        ToggleAutostart(autostart, options, config, ui());
    }
}

} // namespace
