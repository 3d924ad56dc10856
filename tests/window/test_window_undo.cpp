// Previous versions in the window: the options dialog's retention, "Undo Last
// Run" in the Functions and tray menus, and "Show Previous Versions".
#include "history/History.h"
#include "settings/Options.h"
#include "settings/gui/COptionsDlg.h"
#include "support/gui/WindowFixture.h"
#include "versions/RunJournal.h"
#include "versions/RunUndo.h"
#include "versions/VersionStore.h"
#include "window/Commands.h"

#include <QAction>
#include <QFileInfo>
#include <QSpinBox>
#include <QTreeWidget>

using namespace tw;
using twtest::WindowFixture;

namespace {

// Runs the options dialog with the days and room given, then OK.
void setRetention(WindowFixture& f, CTandemweaverDlg& w, int days, int megabytes)
{
    f.prompter.dialogs.push_back([days, megabytes](QDialog& dialog) {
        auto& options = static_cast<COptionsDlg&>(dialog);
        options.KeepDaysBox()->setValue(days);
        options.KeepMegabytesBox()->setValue(megabytes);
        options.OnOK();
        return dialog.result() == QDialog::Accepted;
    });
    w.m_menus->Action(CmdOptions)->trigger();
}

} // namespace

TEST(WindowVersions, TheOptionsDialogStoresTheRetentionAsItsOwnKey)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    const QByteArray untouched = twtest::TestEnvironment::readFile(f.config().ConfigPath);

    // A new installation keeps versions for a month; OK without a change
    // leaves the configuration as it was.
    f.prompter.dialogs.push_back([](QDialog& dialog) {
        auto& options = static_cast<COptionsDlg&>(dialog);
        EXPECT_EQ(options.KeepDaysBox()->value(), DefaultKeepDays);
        options.OnOK();
        return true;
    });
    w.m_menus->Action(CmdOptions)->trigger();
    EXPECT_EQ(twtest::TestEnvironment::readFile(f.config().ConfigPath), untouched);

    setRetention(f, w, 14, 250);
    EXPECT_EQ(f.get(KeepVersionsKey), QStringLiteral("14,250"));
    EXPECT_EQ(w.m_state.m_keepVersions, QStringLiteral("14,250"));
    // Every other key keeps its value line.
    EXPECT_EQ(f.get(QStringLiteral("HistoryPath")).isEmpty(), false);
    f.prompter.dialogs.push_back([](QDialog& dialog) {
        auto& options = static_cast<COptionsDlg&>(dialog);
        EXPECT_EQ(options.KeepDaysBox()->value(), 14);
        EXPECT_EQ(options.KeepMegabytesBox()->value(), 250);
        return false;
    });
    w.m_menus->Action(CmdOptions)->trigger();
    setRetention(f, w, 0, 0);
    EXPECT_EQ(f.get(KeepVersionsKey), QStringLiteral("0"));
}

TEST(WindowVersions, UndoLastRunFromTheMenusPutsTheFilesBackAndShowVersionsOpensTheFolder)
{
    WindowFixture f(true);
    f.set(QStringLiteral("Options"), QStringLiteral("0001010000"));
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    f.file(QStringLiteral("a/x.txt"), "new", twtest::hoursAgo(1));
    f.file(QStringLiteral("b/x.txt"), "old", twtest::hoursAgo(5));
    CTandemweaverDlg& w = f.start();

    // Nothing to undo yet.
    w.m_menus->Action(CmdUndoLastRun)->trigger();
    EXPECT_EQ(f.prompter.messageTexts().value(0), f.text(981));

    setRetention(f, w, 30, 0);
    w.m_menus->Action(CmdStartSynchronization)->trigger();
    const QString b = f.dir(QStringLiteral("b"));
    ASSERT_EQ(twtest::TestEnvironment::readFile(b + QStringLiteral("/x.txt")), QByteArray("new"));

    // Show Previous Versions with no pair selected, then with the pair selected.
    f.prompter.asked.clear();
    w.m_folderList->setCurrentItem(nullptr);
    w.m_menus->Action(CmdShowVersions)->trigger();
    EXPECT_EQ(f.prompter.messageTexts().value(0), f.text(987));
    w.m_folderList->setCurrentItem(w.m_folderList->topLevelItem(0));
    w.m_menus->Action(CmdShowVersions)->trigger();
    EXPECT_EQ(f.prompter.opened.value(0), QUrl::fromLocalFile(b + QLatin1Char('/') + VersionsFolderName));

    // Asked first; "No" changes nothing.
    f.prompter.asked.clear();
    f.prompter.answers = {Prompter::Answer::No};
    w.m_menus->Action(CmdUndoLastRun)->trigger();
    ASSERT_EQ(f.prompter.asked.size(), 1u);
    EXPECT_EQ(f.prompter.asked[0].icon, Prompter::Icon::Question);
    EXPECT_EQ(twtest::TestEnvironment::readFile(b + QStringLiteral("/x.txt")), QByteArray("new"));

    // From the tray menu, "Yes": the old file is back and the history says so.
    f.prompter.asked.clear();
    f.prompter.answers = {Prompter::Answer::Yes, Prompter::Answer::Ok};
    w.m_menus->Action(CmdTrayUndoLastRun)->trigger();
    EXPECT_EQ(twtest::TestEnvironment::readFile(b + QStringLiteral("/x.txt")), QByteArray("old"));
    ASSERT_EQ(f.prompter.asked.size(), 2u);
    EXPECT_EQ(f.prompter.asked[1].icon, Prompter::Icon::Information);
    EXPECT_TRUE(f.historyText().contains(f.text(971).left(f.text(971).indexOf(QStringLiteral("%s")))))
        << f.historyText().toStdString();
}
