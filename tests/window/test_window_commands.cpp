// The folder, options, project and language commands as the main window's
// buttons and menu items reach them.
#include "folders/Entries.h"
#include "folders/ProjectFile.h"
#include "language/gui/CLanguageSelection.h"
#include "platform/TextFile.h"
#include "settings/gui/COptionsDlg.h"
#include "support/gui/WindowFixture.h"
#include "window/Commands.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace tw;
using twtest::WindowFixture;

namespace {

// Builds a handler for the prompter's queue of dialogs. When the window opens its next dialog, the
// handler checks that it has type D, lets fill set its controls, clicks the button that the member
// pointer picks, and returns whether the dialog ended accepted.
template <class D>
std::function<bool(QDialog&)> onDialog(std::function<void(D&)> fill, QPushButton* (D::*button)() const)
{
    return [fill, button](QDialog& dialog) {
        D* typed = dynamic_cast<D*>(&dialog);
        // EXPECT_NE records a failure but does not stop the test, so a dialog of the wrong type
        // still needs the early false return below. Without it, fill would run on a null pointer.
        EXPECT_NE(typed, nullptr);
        if (!typed)
            return false;
        fill(*typed);
        (typed->*button)()->click();
        return dialog.result() == QDialog::Accepted;
    };
}

// Collects the text in column c of each top-level row, in row order; sub-rows are not read.
QStringList column(const QTreeWidget* list, int c)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(c);
    return texts;
}

} // namespace

TEST(WindowCommands, LanguageSelectionRelabelsTheWindow)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    const QString english = w.m_addButton->text();
    // Queues the answer for the language dialog before the menu item is triggered, because the
    // dialog opens and must be answered inside trigger().
    f.prompter.dialogs.push_back(onDialog<CLanguageSelection>(
        [](CLanguageSelection& d) { d.LanguageBox()->setCurrentText(QStringLiteral("Deutsch")); },
        &CLanguageSelection::OkButton));
    w.m_menus->Action(CmdLanguageSelection)->trigger();

    // Choosing "Deutsch" is expected to store the tag "[1031]" under Language.
    EXPECT_EQ(f.get(QStringLiteral("Language")), QStringLiteral("[1031]"));
    // A fresh translation loads the language that has just been stored, so its texts are the ones
    // the window should now show. The check that follows makes sure the label really changed, not
    // just matched English.
    CTranslation german;
    german.LoadLanguage();
    EXPECT_NE(german.GetText(15), english);
    EXPECT_EQ(w.m_addButton->text(), german.GetText(15));
    // Menu actions carry two leading spaces before their translated text.
    EXPECT_EQ(w.m_menus->Action(CmdExit)->text(), QStringLiteral("  ") + german.GetText(220));
    EXPECT_EQ(w.m_folderList->headerItem()->text(0), german.GetText(60));
    // The tick source has been started twice, once at start-up and once more after relabelling,
    // and the first-tick flag is set again.
    EXPECT_EQ(f.ticks->starts, 2);
    EXPECT_TRUE(w.m_firstTick);
}

TEST(WindowCommands, OptionsDialogKeepsTheWindowsOwnPositions)
{
    WindowFixture f;
    // The stored options begin as "1100000000". After the dialog, only the fourth character should
    // have changed, in the state and in storage alike.
    f.set(QStringLiteral("Options"), QStringLiteral("1100000000"));
    CTandemweaverDlg& w = f.start();
    f.prompter.dialogs.push_back(onDialog<COptionsDlg>(
        [](COptionsDlg& d) {
            d.NoAnimationBox()->setChecked(true);
            d.ProgramFolderBox()->click();
        },
        &COptionsDlg::OkButton));
    w.m_menus->Action(CmdOptions)->trigger();
    EXPECT_EQ(w.m_state.m_options, QStringLiteral("1101000000"));
    EXPECT_EQ(f.get(QStringLiteral("Options")), QStringLiteral("1101000000"));
    // Clicking the program-folder box in the dialog moves the history folder to the program
    // folder.
    EXPECT_EQ(w.m_state.m_historyFolder, f.env.programFolder());
}

TEST(WindowCommands, ProjectOpenShowsItsPairsAndScheduleWithoutStoringThem)
{
    WindowFixture f;
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    CTandemweaverDlg& w = f.start();
    const QString storedFolders1 = f.get(QStringLiteral("Folders1"));
    const QString c = FormatLocalEntry(f.dir(QStringLiteral("c")));
    const QString d = FormatLocalEntry(f.dir(QStringLiteral("d")));
    const QString project = f.env.path(QStringLiteral("set.qbrx"));
    // The first project value, 90, is an interval in minutes. It should show as 1 hour and 30
    // minutes below.
    WriteProjectFile(project, ProjectValues{QStringLiteral("90"), QStringLiteral("30"), JoinEntries({c}),
                                            JoinEntries({d}), QString()});
    f.prompter.files.push_back(project);
    w.m_menus->Action(CmdOpenProject)->trigger();

    EXPECT_EQ(column(w.m_folderList, 0), QStringList({c}));
    EXPECT_EQ(column(w.m_folderList, 1), QStringList({d}));
    EXPECT_EQ(w.m_state.m_folders1, QStringList({c}));
    EXPECT_EQ(w.m_hoursEdit->text(), QStringLiteral("1"));
    EXPECT_EQ(w.m_minutesEdit->text(), QStringLiteral("30"));
    // Opening a project changes only what the window shows and holds. Folders1 keeps its stored
    // value, and SyncInterval stays "0".
    EXPECT_EQ(f.get(QStringLiteral("Folders1")), storedFolders1);
    EXPECT_EQ(f.get(QStringLiteral("SyncInterval")), QStringLiteral("0"));
}

// The seven-line project form has no excepted folders; opening one keeps the
// configured ones in force, as twsync does, and one with its own brings them.
TEST(WindowCommands, ProjectOpenKeepsTheConfiguredExceptionsUnlessTheProjectHasItsOwn)
{
    WindowFixture f;
    const QString a = f.dir(QStringLiteral("a")), b = f.dir(QStringLiteral("b"));
    f.file(QStringLiteral("a/keep/x.txt"), "x", twtest::hoursAgo(2));
    f.file(QStringLiteral("a/skip/y.txt"), "y", twtest::hoursAgo(2));
    const QString configured = FormatLocalEntry(f.env.path(QStringLiteral("a/skip")));
    const QString own = FormatLocalEntry(f.env.path(QStringLiteral("a/keep")));
    f.set(QStringLiteral("Exceptions"), JoinEntries({configured}));
    CTandemweaverDlg& w = f.start();

    // A project written by hand: the header, a row of '=' as long as the header, an empty line,
    // two zero values, then one entry for each side. There is no exceptions line.
    const QStringList sevenLines = {ProjectHeader,
                                    QString(ProjectHeader.size(), QLatin1Char('=')),
                                    QString(),
                                    QStringLiteral("0"),
                                    QStringLiteral("0"),
                                    JoinEntries({FormatLocalEntry(a)}),
                                    JoinEntries({FormatLocalEntry(b)})};
    const QString seven = f.env.path(QStringLiteral("seven.qbrx"));
    TextFile::WriteLines(seven, sevenLines);
    const QString eight = f.env.path(QStringLiteral("eight.qbrx"));
    // The same lines plus an eighth line that holds the project's own exception.
    TextFile::WriteLines(eight, sevenLines + QStringList{JoinEntries({own})});

    const struct
    {
        const char* name;
        QString project;
        QStringList exceptions;
    } opens[] = {
        {"seven lines", seven, {configured}},
        {"eight lines", eight, {own}},
        // The configured ones again, not those of the project open before.
        {"seven lines after eight", seven, {configured}},
    };
    // The three opens run in order on one window, so the third shows whether the eighth line's
    // exception lingers after a seven-line project.
    for (const auto& o : opens) {
        SCOPED_TRACE(o.name);
        f.prompter.files.push_back(o.project);
        w.m_menus->Action(CmdOpenProject)->trigger();
        EXPECT_EQ(w.m_state.m_exceptions, o.exceptions);
    }
    // None of the opens writes exceptions back to storage.
    EXPECT_EQ(f.get(QStringLiteral("Exceptions")), JoinEntries({configured}));

    // And the run honours them.
    w.m_startButton->click();
    // The last open was the seven-line project, so the configured skip folder is in force.
    // keep/x.txt is copied; skip/y.txt is not.
    EXPECT_TRUE(QFileInfo::exists(f.env.path(QStringLiteral("b/keep/x.txt"))));
    EXPECT_FALSE(QFileInfo::exists(f.env.path(QStringLiteral("b/skip/y.txt"))));
}

// The commands tell an excepted folder's row from a pair's by the row itself,
// whatever words the window's language puts on it.
TEST(WindowCommands, RemoveFindsTheEntryOfAnExceptedRowInEveryLanguage)
{
    // Each language gets a fresh fixture, so the stored Language value is read at start-up.
    for (const char* language : {"[1033]", "[1031]", "[1036]"}) {
        SCOPED_TRACE(language);
        WindowFixture f;
        f.set(QStringLiteral("Language"), QString::fromLatin1(language));
        f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c"), QStringLiteral("d")}});
        const QString skip = FormatLocalEntry(f.dir(QStringLiteral("a/skip")));
        f.set(QStringLiteral("Exceptions"), JoinEntries({skip}));
        CTandemweaverDlg& w = f.start();
        const QStringList pairs = w.m_state.m_folders1;
        // Two pair rows plus one row for the excepted folder, which comes last.
        ASSERT_EQ(w.m_folderList->topLevelItemCount(), 3);
        // The excepted row must not be told apart by a leading '-'. Its tool tip carries the entry
        // itself.
        EXPECT_FALSE(column(w.m_folderList, 0)[2].startsWith(QLatin1Char('-')));
        EXPECT_EQ(w.m_folderList->topLevelItem(2)->toolTip(0), skip);

        // A master command on it changes nothing.
        w.m_folderList->setCurrentItem(w.m_folderList->topLevelItem(2));
        w.m_menus->Action(CmdFolder1Master)->trigger();
        EXPECT_EQ(w.m_state.m_folders1, pairs);

        // Queues the Yes answer for the removal question that the click raises.
        f.prompter.answers.push_back(Prompter::Answer::Yes);
        w.m_removeButton->click();
        ASSERT_EQ(f.prompter.asked.size(), 1u);
        EXPECT_TRUE(f.prompter.asked[0].text.startsWith(f.text(991)))
            << f.prompter.asked[0].text.toStdString();
        // The question ends with an empty line followed by the entry being removed.
        EXPECT_TRUE(f.prompter.asked[0].text.endsWith(QStringLiteral("\n\n") + skip));
        EXPECT_TRUE(w.m_state.m_exceptions.isEmpty());
        EXPECT_EQ(f.get(QStringLiteral("Exceptions")), QString());
        // Removing the exception leaves the pairs alone and takes only that row out of the list.
        EXPECT_EQ(w.m_state.m_folders1, pairs);
        EXPECT_EQ(w.m_folderList->topLevelItemCount(), 2);
    }
}

TEST(WindowCommands, RemoveAndMasterActOnTheSelectionMark)
{
    WindowFixture f;
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c"), QStringLiteral("d")}});
    CTandemweaverDlg& w = f.start();
    const QString a = FormatLocalEntry(f.env.path(QStringLiteral("a")));
    const QString c = FormatLocalEntry(f.env.path(QStringLiteral("c")));

    w.m_folderList->setCurrentItem(w.m_folderList->topLevelItem(1));
    // The master command prefixes the selected row's first-side entry with MasterMarker, in the
    // state and in the row text alike.
    w.m_menus->Action(CmdFolder1Master)->trigger();
    EXPECT_EQ(w.m_state.m_folders1, QStringList({a, MasterMarker + c}));
    EXPECT_EQ(column(w.m_folderList, 0)[1], MasterMarker + c);

    w.m_folderList->setCurrentItem(w.m_folderList->topLevelItem(0));
    f.prompter.answers.push_back(Prompter::Answer::Yes);
    w.m_removeButton->click();
    // Removing the first row keeps the marked entry, marker included. Unlike opening a project,
    // this change is stored.
    EXPECT_EQ(w.m_state.m_folders1, QStringList({MasterMarker + c}));
    EXPECT_EQ(f.get(QStringLiteral("Folders1")), JoinEntries({MasterMarker + c}));
    EXPECT_EQ(w.m_folderList->topLevelItemCount(), 1);
}
