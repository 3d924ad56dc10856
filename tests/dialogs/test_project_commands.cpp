/*
 * Tests ProjectCommands against a scripted prompter and a stored configuration set up by the
 * DialogTest base. The fixture stores an interval of 90 and a next sync of 12 and loads one entry
 * into each of the three folder lists. It then builds the commands over those same lists, the
 * configuration, the base's ui and a refresh callback. Each test queues dialog answers in
 * prompter.files and calls SaveProjectAs, SaveProject or OpenProject. It then checks the prompts
 * recorded in prompter.asked, the bytes written, the refreshes captured and ProjectPath; an opened
 * project reaches the window only through that callback.
 */
#include "dialogs/DialogTestSupport.h"

#include "folders/ProjectFile.h"
#include "folders/gui/ProjectCommands.h"
#include "platform/ProgramFolder.h"

#include <QDir>

using namespace tw;

namespace {

// The three lines a written project starts with, each ended by CR LF; open refuses a first line
// that differs from this one in case.
const QByteArray Header = "Quillbrix Synchronization Project\r\n=================================\r\n\r\n";

// One captured call of the refresh callback, its five strings kept unsplit.
struct Refresh
{
    QString interval, nextSync, folders1, folders2, exceptions;
};

class ProjectCommandsTest : public twtest::DialogTest
{
protected:
    // Seeds the schedule and lists that SaveProjectAs writes, and the excepted folders that a
    // project without an eighth line leaves in force.
    ProjectCommandsTest()
    {
        config.WriteSetting(QStringLiteral("SyncInterval"), QStringLiteral("90"));
        config.WriteSetting(QStringLiteral("NextSync"), QStringLiteral("12"));
        load({QStringLiteral("/a/one/...")}, {QStringLiteral("/a/two/...")}, {QStringLiteral("/a/skip/...")});
    }

    // The window's RefreshFolderList as far as the lists go.
    ProjectCommands::RefreshFolderList refresh()
    {
        // Records the call, then splits each string back into the fixture's lists, so later saves
        // see what was opened. Where the project has no eighth line, the exceptions string passed
        // is the configured one, so that list ends unchanged.
        return [this](const QString& interval, const QString& next, const QString& f1, const QString& f2,
                      const QString& exc) {
            refreshed << Refresh{interval, next, f1, f2, exc};
            folders1 = SplitEntries(f1);
            folders2 = SplitEntries(f2);
            exceptions = SplitEntries(exc);
        };
    }

    QString project(const QString& name) const { return env.path(name); }
    QString writeProject(const QString& name, const QByteArray& content) const
    {
        return env.writeFile(name, content);
    }

    QList<Refresh> refreshed;
    // Declared after refreshed and built after the base's lists and config, so everything the
    // callback and the commands refer to exists before the commands do.
    ProjectCommands commands{folders1, folders2, exceptions, config, ui(), refresh()};
};

TEST_F(ProjectCommandsTest, SaveAsWritesTheCurrentValuesAndOpenBringsThemBack)
{
    const QString path = project(QStringLiteral("set.qbrx"));
    // Each queued answer serves one file dialog; here the save-as dialog receives path.
    prompter.files.push_back(path);
    commands.SaveProjectAs();
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].kind, QStringLiteral("save"));
    // The save dialog starts in the home folder with a suggested name, while the open dialog below
    // starts in ProgramFolder with a filter spelt differently.
    EXPECT_EQ(prompter.asked[0].text,
              QDir::homePath() + QLatin1Char('/') + text(670) + QStringLiteral("|qbrx files (*.qbrx)|qbrx"));
    // After the interval and next-sync lines come the three lists, one per line, each entry closed
    // by "*".
    EXPECT_EQ(twtest::TestEnvironment::readFile(path),
              Header + "90\r\n12\r\n/a/one/...*\r\n/a/two/...*\r\n/a/skip/...*\r\n");
    // Saving as leaves no project chosen, so a later SaveProject asks again.
    EXPECT_TRUE(commands.ProjectPath().isEmpty());
    EXPECT_TRUE(prompter.messageTexts().isEmpty());

    prompter.files.push_back(path);
    commands.OpenProject();
    EXPECT_EQ(prompter.asked[1].kind, QStringLiteral("open"));
    EXPECT_EQ(prompter.asked[1].text, ProgramFolder() + QStringLiteral("|qbrx Files (*.qbrx)"));
    // A readable project refreshes exactly once and becomes the current project.
    ASSERT_EQ(refreshed.size(), 1);
    EXPECT_EQ(refreshed[0].interval, QStringLiteral("90"));
    EXPECT_EQ(refreshed[0].nextSync, QStringLiteral("12"));
    EXPECT_EQ(refreshed[0].folders1, QStringLiteral("/a/one/...*"));
    EXPECT_EQ(refreshed[0].folders2, QStringLiteral("/a/two/...*"));
    EXPECT_EQ(refreshed[0].exceptions, QStringLiteral("/a/skip/...*"));
    EXPECT_EQ(commands.ProjectPath(), path);
}

TEST_F(ProjectCommandsTest, SaveWithoutAProjectAsksEveryTime)
{
    prompter.files.push_back(project(QStringLiteral("one.qbrx")));
    commands.SaveProject();
    // nullopt stands for a cancelled dialog; the second save still asks, and ProjectPath stays
    // empty afterwards.
    prompter.files.push_back(std::nullopt);
    commands.SaveProject();
    ASSERT_EQ(prompter.asked.size(), 2u);
    EXPECT_EQ(prompter.asked[0].kind, QStringLiteral("save"));
    EXPECT_EQ(prompter.asked[1].kind, QStringLiteral("save"));
    EXPECT_TRUE(QFile::exists(project(QStringLiteral("one.qbrx"))));
    EXPECT_TRUE(commands.ProjectPath().isEmpty());
}

TEST_F(ProjectCommandsTest, OpeningAFileThatDoesNotExistMakesItTheProjectForTheNextSave)
{
    const QString path = project(QStringLiteral("later.qbrx"));
    prompter.files.push_back(path);
    // A path with no file yet is still taken as the project, without a refresh; the next
    // SaveProject writes there and reports text(660) under caption text(5).
    commands.OpenProject();
    EXPECT_EQ(commands.ProjectPath(), path);
    EXPECT_TRUE(refreshed.isEmpty());
    commands.SaveProject();
    EXPECT_EQ(prompter.messageTexts(), QStringList{text(660)});
    EXPECT_EQ(prompter.asked.back().caption, text(5));
    EXPECT_TRUE(twtest::TestEnvironment::readFile(path).startsWith(Header));
}

TEST_F(ProjectCommandsTest, SaveAfterOpenWritesTheOpenedProjectNotTheStoredValues)
{
    // The header plus four lines: interval, next sync and two pair lists of two entries each, with
    // no excepted folders line.
    const QString path = writeProject(QStringLiteral("other.qbrx"),
                                      Header + "1530\r\n7\r\n/p/x/...*/p/y/...*\r\n/q/x/...*/q/y/...*\r\n");
    prompter.files.push_back(path);
    commands.OpenProject();
    // Opening writes nothing: the stored values are still those of before.
    EXPECT_EQ(setting(QStringLiteral("SyncInterval")), QStringLiteral("90"));
    EXPECT_EQ(setting(QStringLiteral("Folders1")), QStringLiteral("/a/one/...*"));

    // The bytes as opened are kept, then the file is spoilt, so a save that left the file alone
    // would fail the comparison.
    const QByteArray opened = twtest::TestEnvironment::readFile(path);
    env.writeFile(QStringLiteral("other.qbrx"), "overwritten by the save below");
    commands.SaveProject();
    // The same values, now with the eighth line: the seven-line project left
    // the configured excepted folders in force, and they travel with it.
    EXPECT_EQ(twtest::TestEnvironment::readFile(path), opened + "/a/skip/...*\r\n");

    // A change made in the window after the open is saved with it.
    folders2[1] = MasterMarker + folders2[1];
    commands.SaveProject();
    // folders2 holds the two entries split from the fourth line; marking the second one puts the
    // marker between them in the saved line.
    EXPECT_TRUE(twtest::TestEnvironment::readFile(path).contains("/q/x/...*(MASTER) /q/y/...*\r\n"));

    // Once the schedule was edited (and so stored), the stored one is saved.
    commands.ForgetOpenedSchedule();
    // After ForgetOpenedSchedule the stored 90 and 12 are written, while the pair lists still come
    // from the window.
    commands.SaveProject();
    EXPECT_TRUE(twtest::TestEnvironment::readFile(path).startsWith(Header + "90\r\n12\r\n/p/x/...*"));
}

TEST_F(ProjectCommandsTest, OpenReadsWhatTheFileHolds)
{
    // Where the file has no eighth line, the configured excepted folders stay.
    const char* const Configured = "/a/skip/...*";
    // values lists the five strings the single refresh must carry; loads false means no refresh
    // and an unchanged ProjectPath.
    const struct
    {
        const char* name;
        QByteArray content;
        bool loads;
        QStringList values; // interval, next, folders1, folders2, exceptions
    } cases[] = {
        {"header only", Header, true, {{}, {}, {}, {}, Configured}},
        {"eighth line",
         Header + "5\r\n0\r\n/a/...*\r\n/b/...*\r\n/c/...*\r\n",
         true,
         {"5", "0", "/a/...*", "/b/...*", "/c/...*"}},
        {"header in other case", "quillbrix synchronization project\r\n", false, {}},
        {"no line ends at all", "Quillbrix Synchronization Project", true, {{}, {}, {}, {}, Configured}},
        {"LF only, no final end",
         "Quillbrix Synchronization Project\n=\n\n3\n4\n/a/...*",
         true,
         {"3", "4", "/a/...*", {}, Configured}},
        {"empty file", "", false, {}},
        {"binary junk", QByteArray("\x00\xff\xfe\x01junk\r\r\n", 11), false, {}},
        {"0x1A ends the file",
         Header + "5\r\n\x1a"
                  "6\r\n",
         true,
         {"5", {}, {}, {}, Configured}},
        {"lone CR stays in the line", Header + "5\r6\r\n", true, {"5\r6", {}, {}, {}, Configured}},
    };
    // Every case overwrites the same file, so a refused case must leave in place the ProjectPath
    // set by the last case that loaded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        refreshed.clear();
        const QString before = commands.ProjectPath();
        const QString path = writeProject(QStringLiteral("case.qbrx"), c.content);
        prompter.files.push_back(path);
        commands.OpenProject();
        if (!c.loads) {
            EXPECT_TRUE(refreshed.isEmpty());
            EXPECT_EQ(commands.ProjectPath(), before);
            continue;
        }
        ASSERT_EQ(refreshed.size(), 1);
        const Refresh& r = refreshed[0];
        EXPECT_EQ((QStringList{r.interval, r.nextSync, r.folders1, r.folders2, r.exceptions}), c.values);
        EXPECT_EQ(commands.ProjectPath(), path);
    }
    // No case, whether refused or loaded, shows a message.
    EXPECT_TRUE(prompter.messageTexts().isEmpty());
}

TEST_F(ProjectCommandsTest, HugeLinesAreLoadedAndSavedBackWithoutHarm)
{
    // 2 << 20 is 2097152 bytes: the folders1 line holds one entry of that length before its "*",
    // and the exceptions line the same run with no "*" and no line end.
    const QByteArray huge(2 << 20, 'x');
    const QString path =
        writeProject(QStringLiteral("huge.qbrx"), Header + "1\r\n2\r\n" + huge + "*\r\n" + huge);
    prompter.files.push_back(path);
    commands.OpenProject();
    ASSERT_EQ(refreshed.size(), 1);
    // The closing "*" is not part of the entry, so its length equals huge's.
    EXPECT_EQ(folders1.size(), 1);
    EXPECT_EQ(folders1[0].size(), huge.size());
    commands.SaveProject();
    // The save ends with the same message as a successful save.
    EXPECT_EQ(prompter.messageTexts(), QStringList{text(660)});
}

TEST_F(ProjectCommandsTest, FilesThatCannotBeReadOrWrittenAreReportedAndChangeNothing)
{
    // A folder chosen as the project to open.
    const QString folder = project(QStringLiteral("afolder.qbrx"));
    // A folder named like a project cannot be read as one: nothing is refreshed, ProjectPath stays
    // empty and one critical message is shown.
    QDir().mkpath(folder);
    prompter.files.push_back(folder);
    commands.OpenProject();
    EXPECT_TRUE(refreshed.isEmpty());
    EXPECT_TRUE(commands.ProjectPath().isEmpty());
    ASSERT_EQ(prompter.messageTexts().size(), 1);
    EXPECT_EQ(prompter.asked.back().icon, tw::Prompter::Icon::Critical);

    // A save into a folder that does not exist: no "saved" message.
    prompter.asked.clear();
    // Its parent folders are never created, so opening takes it as a new project and the save that
    // follows cannot write it.
    const QString nowhere = project(QStringLiteral("missing/folder/p.qbrx"));
    prompter.files.push_back(nowhere);
    commands.OpenProject();
    EXPECT_EQ(commands.ProjectPath(), nowhere);
    commands.SaveProject();
    ASSERT_EQ(prompter.messageTexts().size(), 1);
    // The one message is a failure, not the saved message.
    EXPECT_NE(prompter.messageTexts()[0], text(660));
    EXPECT_FALSE(QFile::exists(nowhere));
}

} // namespace
