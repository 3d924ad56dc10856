/*
 * Tests the options command. The fixture stores an options string and a history folder in the
 * configuration, and runCommand queues a callback that runs on the COptionsDlg while
 * RunOptionsCommand shows it. Each callback reads or sets the dialog's controls and ends with OK
 * or Cancel. Afterwards the test checks the options string and historyFolder passed back to the
 * window, the stored settings, and what the prompter recorded. The prompter's folders and answers
 * queues are pushed before the command runs, so Browse clicks and questions find their replies in
 * order.
 */
#include "dialogs/DialogTestSupport.h"

#include "history/HistoryFolder.h"
#include "platform/ProgramFolder.h"
#include "settings/Options.h"
#include "settings/gui/COptionsDlg.h"
#include "ui/TextViewer.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QTextBrowser>

using namespace tw;
using twtest::OnDialog;
using twtest::Press;

namespace {

// Every test starts from the same configuration: the options string, and a HistoryPath pointing at
// an existing "old" folder whose history.txt holds "old history\r\n". The Browse tests copy that
// text and compare against it.
class OptionsTest : public twtest::DialogTest
{
protected:
    OptionsTest()
    {
        config.WriteSetting(QStringLiteral("Options"), options);
        config.WriteSetting(QStringLiteral("HistoryPath"), oldFolder);
        QDir().mkpath(oldFolder);
        env.writeFile(QStringLiteral("old/history.txt"), "old history\r\n");
    }

    // The command writes its results back into options and historyFolder. Its return value is
    // false after Cancel and after a refused folder name, as the tests below expect.
    bool runCommand(std::function<bool(COptionsDlg&)> fill)
    {
        prompter.dialogs.push_back(OnDialog<COptionsDlg>(std::move(fill)));
        return RunOptionsCommand(dialog, ui(), config, options, historyFolder);
    }

    // Creates name/history.txt with the given content and returns the folder's full path, for use
    // as a Browse target that already holds a history.
    QString folderWithHistory(const QString& name, const QByteArray& content)
    {
        env.writeFile(name + QStringLiteral("/history.txt"), content);
        return env.path(name);
    }

    // historyFolder starts as "unchanged", so any value the command writes back can be told apart
    // from no write at all.
    QString options = QStringLiteral("1100000000");
    QString historyFolder = QStringLiteral("unchanged");
    // Declared after the base's env, so env.path can build it during member initialization, before
    // the constructor body creates the folder.
    const QString oldFolder = env.path(QStringLiteral("old"));
    // One dialog serves every runCommand call within a test, so state left by one opening could
    // reach the next; the last test checks that it does not.
    COptionsDlg dialog{prompter};
};

// Ticking the second box changes only the fourth character: "1100000000" becomes "1101000000". OK
// also hands back the stored HistoryPath, so historyFolder becomes oldFolder.
TEST_F(OptionsTest, OkMergesTheDialogsPositionsIntoTheWindowsString)
{
    EXPECT_TRUE(runCommand([](COptionsDlg& d) {
        d.NoAnimationBox()->setChecked(true);
        return Press(d, d.OkButton());
    }));
    EXPECT_EQ(options, QStringLiteral("1101000000"));
    EXPECT_EQ(setting(QStringLiteral("Options")), QStringLiteral("1101000000"));
    EXPECT_EQ(historyFolder, oldFolder);
}

TEST_F(OptionsTest, EveryBoxSetsItsPositionAndTheWindowKeepsItsOwnTwo)
{
    // The seven boxes map to positions 2 to 6, 8 and 9, and the window keeps positions 0 and 1.
    // Position 7 holds the transfer count. Tracing the first row: window "11", boxes "11111", the
    // untouched transfer '0', then "11" gives "1111111011".
    const struct
    {
        QString window;
        bool boxes[7];
        QString expected;
    } cases[] = {
        {"1100000000", {true, true, true, true, true, true, true}, "1111111011"},
        {"0011111111", {false, false, false, false, false, false, false}, "0000000100"},
        // Characters the program never writes stay where they are.
        {"x1000001a9", {true, false, true, false, true, false, true}, "x110101101"},
        // Short strings are filled with "0" first; no position moves.
        {"1", {false, false, false, false, true, false, false}, "1000001000"},
        {"1", {false, false, false, false, false, true, false}, "1000000010"},
    };
    // Each case runs on the same configuration, so the Options setting checked below is the one
    // this case wrote.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window.toStdString());
        options = c.window;
        EXPECT_TRUE(runCommand([&c](COptionsDlg& d) {
            QCheckBox* boxes[] = {d.FullPathsBox(),    d.NoAnimationBox(),   d.SyncAtStartBox(),
                                  d.WriteHistoryBox(), d.DeleteInSlaveBox(), d.DeletionsFollowBox(),
                                  d.NewerWinsBox()};
            for (int i = 0; i < 7; ++i)
                boxes[i]->setChecked(c.boxes[i]);
            return Press(d, d.OkButton());
        }));
        EXPECT_EQ(options, c.expected);
        EXPECT_EQ(setting(QStringLiteral("Options")), c.expected);
    }
    // The dialog's copy cannot move the window's own two positions.
    EXPECT_EQ(MergeOptions(QStringLiteral("x1000001a9"), QStringLiteral("0011111abc")),
              QStringLiteral("x111111abc"));
}

// The steps run in order on one configuration, and each step's shown state is what the step before
// left stored.
TEST_F(OptionsTest, SynchronizingWhenFilesChangeIsOffUntilTicked)
{
    // One configuration through the steps, as a user would take it.
    const struct
    {
        const char* store; // stored before the dialog opens; null: left as it is
        bool shown;
        bool ticked;
        const char* expected; // "": still no such key
    } steps[] = {
        {nullptr, false, false, ""}, // a configuration from before gains nothing
        {nullptr, false, true, "1"},    {nullptr, true, false, "0"}, {nullptr, false, true, "1"},
        {"garbage", false, false, "0"}, {" 1 ", true, true, "1"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.expected);
        // Writes the raw value, so the dialog's reading of it is tested: "garbage" shows unticked
        // and is saved as "0", while " 1 " shows ticked.
        if (step.store)
            StoreSetting(config, QLatin1String(WatchChangesKey), QString::fromLatin1(step.store));
        EXPECT_TRUE(runCommand([&step](COptionsDlg& d) {
            EXPECT_EQ(d.WatchChangesBox()->isChecked(), step.shown);
            d.WatchChangesBox()->setChecked(step.ticked);
            return Press(d, d.OkButton());
        }));
        EXPECT_EQ(setting(QLatin1String(WatchChangesKey)), QString::fromLatin1(step.expected));
    }
}

// The count lives in position 7, and a '0' there shows as 4. Choosing 4 leaves the '0' in place,
// so the string does not change. A two-character string is padded first, so "11" with 6 chosen
// gives "1100000600".
TEST_F(OptionsTest, TheTransferCountShowsAndSetsItsPosition)
{
    const struct
    {
        QString window;
        int shown;
        int chosen;
        QString expected;
    } cases[] = {
        {"1100000000", 4, 2, "1100000200"},
        // The default chosen over an unset position leaves the string alone.
        {"1100000000", 4, 4, "1100000000"},
        {"1100000300", 3, 1, "1100000100"},
        {"1100000900", 9, 9, "1100000900"},
        {"11", 4, 6, "1100000600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window.toStdString());
        options = c.window;
        EXPECT_TRUE(runCommand([&c](COptionsDlg& d) {
            EXPECT_EQ(d.TransfersBox()->value(), c.shown);
            EXPECT_EQ(d.TransfersBox()->minimum(), 1);
            EXPECT_EQ(d.TransfersBox()->maximum(), 9);
            d.TransfersBox()->setValue(c.chosen);
            return Press(d, d.OkButton());
        }));
        EXPECT_EQ(options, c.expected);
        EXPECT_EQ(setting(QStringLiteral("Options")), c.expected);
    }
}

// Only '1' ticks a box. The '2' at position 3 leaves it unticked, and positions missing from "00"
// read as unticked.
TEST_F(OptionsTest, BoxesAreTickedOnlyForAOne)
{
    options = QStringLiteral("0012101000");
    runCommand([](COptionsDlg& d) {
        EXPECT_TRUE(d.FullPathsBox()->isChecked());
        EXPECT_FALSE(d.NoAnimationBox()->isChecked()); // "2"
        EXPECT_TRUE(d.SyncAtStartBox()->isChecked());
        EXPECT_FALSE(d.WriteHistoryBox()->isChecked());
        EXPECT_TRUE(d.DeleteInSlaveBox()->isChecked());
        return Press(d, d.CancelButton());
    });
    options = QStringLiteral("00");
    runCommand([](COptionsDlg& d) {
        EXPECT_FALSE(d.FullPathsBox()->isChecked());
        EXPECT_FALSE(d.DeleteInSlaveBox()->isChecked());
        return Press(d, d.CancelButton());
    });
}

// Neither the ticked box nor the typed folder reaches options, historyFolder or the stored
// configuration bytes.
TEST_F(OptionsTest, CancelAfterTickingChangesNothing)
{
    const QByteArray before = configBytes();
    EXPECT_FALSE(runCommand([](COptionsDlg& d) {
        d.FullPathsBox()->setChecked(true);
        d.HistoryEdit()->setText(QStringLiteral("/typed"));
        return Press(d, d.CancelButton());
    }));
    EXPECT_EQ(options, QStringLiteral("1100000000"));
    EXPECT_EQ(historyFolder, QStringLiteral("unchanged"));
    EXPECT_EQ(configBytes(), before);
}

// With the marker stored, the edit shows it as text while the program-folder box stays unticked
// and the edit and Browse button stay enabled.
TEST_F(OptionsTest, TextsTooltipsAndTheHistoryValueAreShown)
{
    config.WriteSetting(QStringLiteral("HistoryPath"), ProgramFolderMarker);
    runCommand([this](COptionsDlg& d) {
        EXPECT_EQ(d.CancelButton()->text(), text(476));
        EXPECT_EQ(d.OkButton()->text(), QStringLiteral("OK"));
        EXPECT_EQ(d.FullPathsBox()->text(), text(455));
        EXPECT_EQ(d.NoAnimationBox()->text(), text(460));
        EXPECT_EQ(d.SyncAtStartBox()->text(), text(465));
        EXPECT_EQ(d.WriteHistoryBox()->text(), text(470));
        EXPECT_EQ(d.DeleteInSlaveBox()->text(), text(755));
        EXPECT_EQ(d.ProgramFolderBox()->text(), text(745));
        EXPECT_EQ(d.BrowseButton()->text(), text(740));
        QStringList titles;
        for (const QGroupBox* g : d.findChildren<QGroupBox*>())
            titles << g->title();
        EXPECT_EQ(titles, (QStringList{text(450), text(735), text(750), text(986)}));
        EXPECT_EQ(d.HistoryEdit()->toolTip(), text(780));
        EXPECT_EQ(d.BrowseButton()->toolTip(), text(785));
        EXPECT_EQ(d.CancelButton()->toolTip(), text(790));
        EXPECT_EQ(d.OkButton()->toolTip(), text(795));
        EXPECT_EQ(d.HistoryEdit()->text(), ProgramFolderMarker);
        EXPECT_FALSE(d.ProgramFolderBox()->isChecked());
        EXPECT_TRUE(d.HistoryEdit()->isEnabled());
        EXPECT_TRUE(d.BrowseButton()->isEnabled());
        return Press(d, d.CancelButton());
    });
}

// The typed path is not checked for existence; it is stored and handed back exactly as typed.
TEST_F(OptionsTest, TypedFolderIsStoredAsTypedOnOk)
{
    runCommand([](COptionsDlg& d) {
        d.HistoryEdit()->setText(QStringLiteral("/does/not/exist"));
        return Press(d, d.OkButton());
    });
    EXPECT_EQ(setting(QStringLiteral("HistoryPath")), QStringLiteral("/does/not/exist"));
    EXPECT_EQ(historyFolder, QStringLiteral("/does/not/exist"));
}

// The click stores the marker before OK, as the check inside the callback shows. Unticking
// re-enables the controls but keeps the marker text. After OK the window receives the resolved
// ProgramFolder(), not the marker.
TEST_F(OptionsTest, UseProgramFolderStoresTheMarkerAtOnce)
{
    EXPECT_TRUE(runCommand([this](COptionsDlg& d) {
        d.ProgramFolderBox()->click();
        EXPECT_EQ(d.HistoryEdit()->text(), ProgramFolderMarker);
        EXPECT_FALSE(d.HistoryEdit()->isEnabled());
        EXPECT_FALSE(d.BrowseButton()->isEnabled());
        EXPECT_EQ(setting(QStringLiteral("HistoryPath")), ProgramFolderMarker);
        d.ProgramFolderBox()->click();
        EXPECT_TRUE(d.HistoryEdit()->isEnabled());
        EXPECT_TRUE(d.BrowseButton()->isEnabled());
        EXPECT_EQ(d.HistoryEdit()->text(), ProgramFolderMarker);
        return Press(d, d.OkButton());
    }));
    EXPECT_EQ(setting(QStringLiteral("HistoryPath")), ProgramFolderMarker);
    EXPECT_EQ(historyFolder, ProgramFolder());
}

// The chosen folder already has a history, so a Yes/No warning joining texts 725 and 730 with a
// blank line appears. After No, HistoryPath and the other folder's file stay as they were.
TEST_F(OptionsTest, BrowseToAFolderWithAHistoryAsksAndNoChangesNothing)
{
    const QString other = folderWithHistory(QStringLiteral("other"), "other history\r\n");
    prompter.folders.push_back(other);
    prompter.answers.push_back(Prompter::Answer::No);
    runCommand([](COptionsDlg& d) {
        d.BrowseButton()->click();
        return Press(d, d.CancelButton());
    });
    ASSERT_EQ(prompter.messageTexts().size(), 1);
    EXPECT_EQ(prompter.messageTexts()[0], text(725) + QStringLiteral("\n\n") + text(730));
    EXPECT_EQ(prompter.asked.back().buttons, Prompter::Buttons::YesNo);
    EXPECT_EQ(prompter.asked.back().icon, Prompter::Icon::Warning);
    EXPECT_EQ(setting(QStringLiteral("HistoryPath")), oldFolder);
    EXPECT_EQ(twtest::TestEnvironment::readFile(other + QStringLiteral("/history.txt")), "other history\r\n");
}

// After Yes, the old history overwrites the target's file and HistoryPath is stored at once, so
// both outlast the Cancel. The prompter's second request carries caption text(720).
TEST_F(OptionsTest, BrowseYesReplacesTheHistoryThereAndSurvivesACancel)
{
    const QString other = folderWithHistory(QStringLiteral("other"), "other history\r\n");
    prompter.folders.push_back(other);
    prompter.answers.push_back(Prompter::Answer::Yes);
    runCommand([&other](COptionsDlg& d) {
        d.BrowseButton()->click();
        EXPECT_EQ(d.HistoryEdit()->text(), other);
        return Press(d, d.CancelButton());
    });
    EXPECT_EQ(prompter.asked[1].caption, text(720));
    EXPECT_EQ(setting(QStringLiteral("HistoryPath")), other);
    EXPECT_EQ(twtest::TestEnvironment::readFile(other + QStringLiteral("/history.txt")), "old history\r\n");
    // The window takes the new folder only with an OK.
    EXPECT_EQ(historyFolder, QStringLiteral("unchanged"));
}

// The trailing slash is dropped before storing. An empty target gets the old history copied with
// no question.
TEST_F(OptionsTest, BrowseToAnEmptyFolderCopiesWithoutAsking)
{
    const QString fresh = env.path(QStringLiteral("fresh"));
    QDir().mkpath(fresh);
    prompter.folders.push_back(fresh + QLatin1Char('/'));
    runCommand([](COptionsDlg& d) {
        d.BrowseButton()->click();
        return Press(d, d.OkButton());
    });
    EXPECT_TRUE(prompter.messageTexts().isEmpty());
    EXPECT_EQ(setting(QStringLiteral("HistoryPath")), fresh);
    EXPECT_EQ(historyFolder, fresh);
    EXPECT_EQ(twtest::TestEnvironment::readFile(fresh + QStringLiteral("/history.txt")), "old history\r\n");
}

// The first pick is the folder already in use and the second is a cancelled pick (nullopt).
// Neither stores anything or asks anything.
TEST_F(OptionsTest, BrowseToTheFolderShownDoesNothing)
{
    const QByteArray before = configBytes();
    prompter.folders.push_back(oldFolder);
    prompter.folders.push_back(std::nullopt);
    runCommand([](COptionsDlg& d) {
        d.BrowseButton()->click();
        d.BrowseButton()->click();
        return Press(d, d.CancelButton());
    });
    EXPECT_TRUE(prompter.messageTexts().isEmpty());
    EXPECT_EQ(configBytes(), before);
}

// With the marker stored, Browse starts from ProgramFolder() and copies the program folder's
// history.txt, not one at the literal marker path.
TEST_F(OptionsTest, BrowseFromTheProgramFolderMarkerTakesTheProgramFoldersHistory)
{
    config.WriteSetting(QStringLiteral("HistoryPath"), ProgramFolderMarker);
    env.writeFile(QStringLiteral("program/history.txt"), "program history\r\n");
    const QString fresh = env.path(QStringLiteral("fresh"));
    QDir().mkpath(fresh);
    prompter.folders.push_back(fresh);
    runCommand([](COptionsDlg& d) {
        d.BrowseButton()->click();
        return Press(d, d.OkButton());
    });
    EXPECT_EQ(prompter.asked[1].text, ProgramFolder());
    EXPECT_EQ(twtest::TestEnvironment::readFile(fresh + QStringLiteral("/history.txt")),
              "program history\r\n");
    EXPECT_EQ(historyFolder, fresh);
}

// Both the browsed folder and the typed name contain a newline. Each refusal shows one message, so
// two in all. HistoryPath keeps its old value, and Version still reads "1.0".
TEST_F(OptionsTest, FolderNamesThatWouldSplitTheConfigurationAreRefused)
{
    const QString broken = env.path(QStringLiteral("two\nlines"));
    QDir().mkpath(broken);
    prompter.folders.push_back(broken);
    EXPECT_FALSE(runCommand([](COptionsDlg& d) {
        d.BrowseButton()->click();
        d.HistoryEdit()->setText(QStringLiteral("/typed\nfolder"));
        return Press(d, d.OkButton());
    }));
    EXPECT_EQ(prompter.messageTexts().size(), 2);
    EXPECT_EQ(setting(QStringLiteral("HistoryPath")), oldFolder);
    EXPECT_EQ(setting(QStringLiteral("Version")), QStringLiteral("1.0"));
}

// F1 is sent straight to the dialog. The prompter records one URL, the help.html beside the
// program.
TEST_F(OptionsTest, F1OpensTheHelpFile)
{
    runCommand([](COptionsDlg& d) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QCoreApplication::sendEvent(&d, &press);
        return Press(d, d.CancelButton());
    });
    ASSERT_EQ(prompter.opened.size(), 1);
    EXPECT_EQ(prompter.opened[0], QUrl::fromLocalFile(ProgramFolder() + QStringLiteral("/help.html")));
}

// With the desktop refusing, the dialog opens its own non-modal TextViewer child named
// "HelpViewer" with a QTextBrowser inside. The desktop attempt is still recorded once.
TEST_F(OptionsTest, F1ShowsTheHelpInAWindowOfOurOwnWhenTheDesktopCannot)
{
    prompter.desktop = {{DesktopOpen::Failure::Refused, QString()}};
    bool shown = false;
    runCommand([&shown](COptionsDlg& d) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QCoreApplication::sendEvent(&d, &press);
        // Beside the dialog, which stays usable.
        auto* help = d.findChild<TextViewer*>(QStringLiteral("HelpViewer"));
        shown = help && help->isVisible() && !help->isModal() && qobject_cast<QTextBrowser*>(help->Content());
        return Press(d, d.CancelButton());
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(prompter.opened.size(), 1);
}

// The first run ticks the box with setChecked rather than click and presses OK. The configuration
// is then rewritten, and the reused dialog must show "/second" with the box unticked.
TEST_F(OptionsTest, EachOpeningReadsTheStoredValuesAgain)
{
    runCommand([](COptionsDlg& d) {
        d.HistoryEdit()->setText(QStringLiteral("/first"));
        d.ProgramFolderBox()->setChecked(true);
        return Press(d, d.OkButton());
    });
    config.WriteSetting(QStringLiteral("HistoryPath"), QStringLiteral("/second"));
    runCommand([](COptionsDlg& d) {
        EXPECT_EQ(d.HistoryEdit()->text(), QStringLiteral("/second"));
        EXPECT_FALSE(d.ProgramFolderBox()->isChecked());
        return Press(d, d.CancelButton());
    });
}

} // namespace
