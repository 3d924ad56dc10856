// Synchronization runs started from the main window: the start button and its
// captions, stop requests arriving while the run lets events through, the
// dry run's questions, the end message rules and file errors.
#include "history/History.h"
#include "support/gui/WindowFixture.h"
#include "window/Commands.h"

#include "engine/gui/PlanPreviewDlg.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeView>

using namespace tw;
using twtest::hoursAgo;
using twtest::newerFilesOnFirstSide;
using twtest::WindowFixture;

namespace {

// Counts which of f0.txt to f99.txt exist in the folder. Files with any other name, or with a
// number of 100 or more, are never counted, so the result is at most 100.
int filesIn(const QString& folder)
{
    int n = 0;
    for (int i = 0; i < 100; ++i)
        if (QFileInfo::exists(folder + QStringLiteral("/f%1.txt").arg(i)))
            ++n;
    return n;
}

// Runs fn the first time the window lets events through.
void whenEventsRun(std::function<void()> fn)
{
    // A zero-delay single shot runs only when an event loop processes events. Because the button
    // click blocks until the run is over, fn fires inside the run, at the first point where the
    // run lets events through.
    QTimer::singleShot(0, std::move(fn));
}

} // namespace

TEST(WindowRuns, StartButtonRunsAndShowsTheStopCaptionMeanwhile)
{
    WindowFixture f;
    f.set(QStringLiteral("Options"), QStringLiteral("1001010000"));
    newerFilesOnFirstSide(f, 3);
    CTandemweaverDlg& w = f.start();
    QString captionDuring, statusDuring;
    bool runningDuring = false;
    bool barDuring = false;
    // These values are captured in the middle of the run. The checks after the click see the state
    // once the run has finished.
    whenEventsRun([&] {
        barDuring = !w.findChild<QProgressBar*>(QStringLiteral("runProgress"))->isHidden();
        captionDuring = w.m_startButton->text();
        statusDuring = w.m_statusLine->text();
        runningDuring = w.m_engine.m_syncRunning;
    });
    // The click returns only when the run has finished, so every expectation below describes the
    // window after the run.
    w.m_startButton->click();

    EXPECT_EQ(captionDuring, f.text(475));
    EXPECT_TRUE(runningDuring);
    // Events run right after the first copy: the status line says in words
    // which pass, which pair and how many of the pair's files were dealt with
    // before it, then names the copy.
    const QString words = f.text(865)
                              .replace(QStringLiteral("%s of %s, pair"), QStringLiteral("1 of 2, pair"))
                              .replace(QStringLiteral("%s of %s:"), QStringLiteral("1 of 1:"))
                              .replace(QStringLiteral("%s of %s files"), QStringLiteral("0 of 3 files"));
    // This pins the substitution. If text 865 changes its placeholders, the replace calls above
    // would leave them in place and this comparison would fail first.
    EXPECT_EQ(words, QStringLiteral("Pass 1 of 2, pair 1 of 1: 0 of 3 files"));
    EXPECT_TRUE(statusDuring.startsWith(words + QStringLiteral(" \u2014 ") + f.text(820)))
        << statusDuring.toStdString();

    EXPECT_EQ(filesIn(f.env.path(QStringLiteral("b"))), 3);
    EXPECT_EQ(w.m_startButton->text(), f.text(25));
    EXPECT_FALSE(w.m_engine.m_syncRunning);
    EXPECT_EQ(w.m_statusLine->text(), f.text(135));
    EXPECT_EQ(f.messageHeads(), QStringList({f.text(130)}));
    // The end message says what the run did.
    const QRegularExpression summary(QStringLiteral(
        "^Copied to the second folders: 3, to the first folders: 0 \\(\\d+ bytes\\)\\. Deleted: 0\\. "
        "Conflicts: 0\\. Not synchronized: 0\\. Skipped: 0\\. Time: \\d+:\\d\\d\\.$"));
    // The end message has its counts after its first blank line; section with index 1 takes that
    // part, and value(0) gives an empty string when no message was shown, so the match then fails.
    const QString counts = f.prompter.messageTexts().value(0).section(QStringLiteral("\n\n"), 1);
    EXPECT_TRUE(summary.match(counts).hasMatch()) << counts.toStdString();
    EXPECT_TRUE(w.findChild<QProgressBar*>(QStringLiteral("runProgress"))->isHidden());
    EXPECT_TRUE(barDuring);
    // RunDepth is back to zero, which shows the run's nesting has been left, just as the stop
    // caption shows the end of the run.
    EXPECT_EQ(w.RunDepth(), 0);
    const QString history = f.historyText();
    EXPECT_TRUE(history.contains(QStringLiteral("New synchronization process started on")));
    EXPECT_TRUE(history.contains(QStringLiteral("Synchronizing process ended on")));
}

TEST(WindowRuns, MenuCommandStartsTheSameRun)
{
    WindowFixture f;
    f.set(QStringLiteral("Options"), QStringLiteral("0001000000"));
    newerFilesOnFirstSide(f, 2);
    CTandemweaverDlg& w = f.start();
    // The menu command starts the same run as the button and asks nothing first, so asked stays
    // empty.
    w.m_menus->Action(CmdStartSynchronization)->trigger();
    EXPECT_EQ(filesIn(f.env.path(QStringLiteral("b"))), 2);
    EXPECT_EQ(w.m_statusLine->text(), f.text(135));
    EXPECT_TRUE(f.prompter.asked.empty());
}

TEST(WindowRuns, StopRequestArrivingDuringTheRun)
{
    // The stop comes through the button, the menu item or the check command.
    for (int way = 0; way < 3; ++way) {
        // way 0 is the button, 1 the start menu item and 2 the check command; each arrives while
        // the first run is still going.
        SCOPED_TRACE(way);
        WindowFixture f;
        f.set(QStringLiteral("Options"), QStringLiteral("1001010000"));
        newerFilesOnFirstSide(f, 5);
        CTandemweaverDlg& w = f.start();
        int depthDuring = 0;
        whenEventsRun([&] {
            // A depth of 1 here shows the handler runs inside the running synchronization and not
            // after it.
            depthDuring = w.RunDepth();
            if (way == 0)
                w.m_startButton->click();
            else if (way == 1)
                w.m_menus->Action(CmdStartSynchronization)->trigger();
            else
                w.m_menus->Action(CmdSynchronizationCheck)->trigger();
            // Asked to stop, the button offers a start again at once.
            EXPECT_EQ(w.m_startButton->text(), f.text(25));
            // The stop takes effect before the handler returns: the flag is already cleared when
            // this check runs.
            EXPECT_FALSE(w.m_engine.m_syncRunning);
        });
        if (way == 2) {
            // The check asks first; then it only stops the run, with nothing to review.
            f.prompter.answers = {Prompter::Answer::Yes};
        }
        w.m_startButton->click();

        EXPECT_EQ(depthDuring, 1);
        // The events are let through after the first copied file; nothing more is copied.
        EXPECT_EQ(filesIn(f.env.path(QStringLiteral("b"))), 1);
        // A stopped run ends with text 500 in the status line rather than the completion text 135.
        EXPECT_EQ(w.m_statusLine->text(), f.text(500));
        EXPECT_EQ(w.m_startButton->text(), f.text(25));
        EXPECT_FALSE(w.m_engine.m_syncRunning);
        // Stopping through the check command leaves the run that is in hand as a real run, not as
        // a dry run.
        EXPECT_FALSE(w.m_engine.RunInHand().dryRun);
        // No end message after a stop.
        EXPECT_FALSE(f.messageHeads().contains(f.text(130)));
        // The history still records the end of the process, even though the run was stopped.
        EXPECT_TRUE(f.historyText().contains(QStringLiteral("Synchronizing process ended on")));
    }
}

TEST(WindowRuns, TheCheckAsksFirstThenShowsWhatARunWouldDo)
{
    struct Case
    {
        const char* name;
        std::deque<Prompter::Answer> answers;
        bool checks;
        bool synchronize; // pressed in the preview
    } cases[] = {
        {"declined", {Prompter::Answer::No}, false, false},
        {"checked, preview cancelled", {Prompter::Answer::Yes}, true, false},
        {"checked, then synchronized from the preview", {Prompter::Answer::Yes}, true, true},
    };
    // Each case gets its own fixture, so queued answers and dialog hooks from one case never reach
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        f.set(QStringLiteral("Options"), QStringLiteral("0001000000")); // history off, no end message
        newerFilesOnFirstSide(f, 2);
        CTandemweaverDlg& w = f.start();
        // The history as it stands before the check, so that only what the check adds is compared
        // below.
        const QString before = f.historyText();
        f.prompter.answers = c.answers;
        QString counts, caption;
        int rows = -1;
        bool enabled = false;
        if (c.checks)
            f.prompter.dialogs.push_back([&](QDialog& d) {
                // The hook is handed the real preview dialog. The cast fails with an exception if
                // some other dialog arrives first.
                auto& preview = dynamic_cast<PlanPreviewDlg&>(d);
                caption = preview.windowTitle();
                counts = preview.Counts()->text();
                rows = preview.ShownRows();
                enabled = preview.SynchronizeButton()->isEnabled();
                (c.synchronize ? preview.SynchronizeButton() : preview.CancelButton())->click();
                // The return value tells the prompter whether the dialog was accepted; it matches
                // the button that was clicked.
                return c.synchronize;
            });
        w.m_menus->Action(CmdSynchronizationCheck)->trigger();

        EXPECT_EQ(f.prompter.messageTexts(),
                  QStringList{QStringLiteral("%1\n\n%2\n\n%3").arg(f.text(530), f.text(535), f.text(540))});
        EXPECT_TRUE(f.prompter.dialogs.empty()) << "the preview was shown when the check ran";
        if (c.checks) {
            EXPECT_EQ(caption, f.text(1001));
            EXPECT_TRUE(counts.startsWith(f.text(1002) + QStringLiteral(": 2"))) << counts.toStdString();
            EXPECT_EQ(rows, 2);
            EXPECT_TRUE(enabled);
        }
        // Files reach the second side only when the run is started from the preview; a declined
        // check or a cancelled preview copies nothing.
        EXPECT_EQ(filesIn(f.env.path(QStringLiteral("b"))), c.synchronize ? 2 : 0);
        EXPECT_FALSE(w.m_engine.RunInHand().dryRun);
        if (!c.synchronize) {
            const QString added = f.historyText().mid(before.size());
            // With the preview cancelled, the check adds only its dry-run note to the history;
            // when declined, it adds nothing.
            EXPECT_EQ(added.trimmed(),
                      c.checks ? QStringLiteral("(only fake synchronization, no real copying)") : QString());
            // The status line tells the two outcomes apart: text 925 after a cancelled preview,
            // text 70 after the question is declined.
            EXPECT_EQ(w.m_statusLine->text(), c.checks ? f.text(925) : f.text(70));
        }
    }
}

TEST(WindowRuns, ThePreviewGroupsFiltersAndScrollsAHundredThousandRows)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    RunPlan plan;
    plan.SetPair(0, QStringLiteral("/a/"), QStringLiteral("/b/"));
    // Worked counts: i%1000==0 gives 100 conflicts (0, 1000, and so on up to 99000); of the
    // remaining multiples of 100, 1000-100=900 are deletes; the other 99000 rows are copies.
    for (int i = 0; i < 100000; ++i) {
        PlannedAction a;
        a.kind = i % 1000 == 0  ? PlannedAction::Kind::Conflict
                 : i % 100 == 0 ? PlannedAction::Kind::Delete
                                : PlannedAction::Kind::Copy;
        // Odd i goes to pass 2. Since every multiple of 100 is even, all 50000 pass-2 rows are
        // copies toward the first side; the 49000 pass-1 copies, at 1024 bytes each, make up the
        // ToSecond byte total.
        a.pass = i % 2 ? 2 : 1;
        a.sourceStamp = FileStamp{1000, 1024};
        plan.Add(a, QStringLiteral("f%1.txt").arg(i));
    }
    PlanPreviewDlg preview(w.m_translation, std::move(plan), {}, &w);
    EXPECT_EQ(preview.Model().count(PlanRow::Group::Conflict), 100);
    EXPECT_EQ(preview.Model().count(PlanRow::Group::Deleted), 900);
    EXPECT_EQ(preview.Model().count(PlanRow::Group::ToFirst), 50000);
    EXPECT_EQ(preview.Model().bytes(PlanRow::Group::ToSecond), 49000 * 1024);
    EXPECT_EQ(preview.ShownRows(), 100000);
    // The bound is 100000 times 80 = 8,000,000 bytes for the whole plan.
    EXPECT_LT(preview.Plan().MemoryUse(), 100000u * 80) << "under 100 bytes an action, paths included";
    // The filter offers every group that has rows, after "all".
    ASSERT_EQ(preview.GroupFilter()->count(), 5);
    // Five entries: "all" first, then the four groups that have rows here (conflict, deleted,
    // toward first, toward second).
    EXPECT_EQ(preview.GroupFilter()->itemText(0), f.text(1007));
    // Choosing text 1005 leaves 100 rows, the conflict count, and choosing index 0 brings back all
    // of them.
    preview.GroupFilter()->setCurrentIndex(preview.GroupFilter()->findText(f.text(1005)));
    EXPECT_EQ(preview.ShownRows(), 100);
    preview.GroupFilter()->setCurrentIndex(0);
    EXPECT_EQ(preview.ShownRows(), 100000);
    preview.show();
    preview.View()->scrollToBottom();
    QCoreApplication::processEvents();
    // Row 99999 has an odd index, so it is a pass-2 copy, and column 1 shows its source path on
    // the second side.
    const QModelIndex last = preview.View()->model()->index(99999, 1);
    EXPECT_TRUE(preview.View()->viewport()->rect().intersects(preview.View()->visualRect(last)))
        << "the last row is in sight";
    EXPECT_EQ(last.data().toString(), QStringLiteral("/b/f99999.txt"))
        << "pass 2 copies from the second side";
    preview.CancelButton()->click();
    EXPECT_EQ(preview.result(), QDialog::Rejected);

    // Nothing to do: said so, and there is nothing to start.
    PlanPreviewDlg empty(w.m_translation, {}, {}, &w);
    // A plan with no actions shows text 1011 and keeps the synchronize button disabled.
    EXPECT_EQ(empty.Counts()->text(), f.text(1011));
    EXPECT_FALSE(empty.SynchronizeButton()->isEnabled());
}

TEST(WindowRuns, EndMessageFollowsTheCheckBoxAtTheEndOfTheRun)
{
    struct Case
    {
        const char* name;
        bool tickedAtStart;
        bool clickDuringRun;
        bool expectMessage;
    } cases[] = {
        {"ticked", true, false, true},
        {"unticked", false, false, false},
        {"unticked during the run", true, true, false},
        {"ticked during the run", false, true, true},
    };
    // Each case sets the end-message option at start and may toggle the box once while the run
    // lets events through.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        f.set(QStringLiteral("Options"),
              c.tickedAtStart ? QStringLiteral("1001000000") : QStringLiteral("0001000000"));
        newerFilesOnFirstSide(f, 2);
        CTandemweaverDlg& w = f.start();
        // Clicking the check box flips its state mid-run. The message follows the state the box
        // has when the run ends, not when it began.
        if (c.clickDuringRun)
            whenEventsRun([&] { w.m_confirmBox->click(); });
        w.m_startButton->click();
        EXPECT_EQ(f.messageHeads().contains(f.text(130)), c.expectMessage);
        // Any end message shown must use caption 5, no icon and only an OK button.
        for (const auto& asked : f.prompter.asked)
            if (asked.text.startsWith(f.text(130))) {
                EXPECT_EQ(asked.caption, f.text(5));
                EXPECT_EQ(asked.icon, Prompter::Icon::None);
                EXPECT_EQ(asked.buttons, Prompter::Buttons::Ok);
            }
    }
}

TEST(WindowRuns, StartUpRunShowsTheEndMessageWhenAskedFor)
{
    WindowFixture f;
    // start() itself performs the start-up run under this option string, so the end message
    // appears without any click.
    f.set(QStringLiteral("Options"), QStringLiteral("1000100000"));
    newerFilesOnFirstSide(f, 1);
    f.start();
    EXPECT_EQ(f.messageHeads(), QStringList({f.text(130)}));
}

TEST(WindowRuns, MissingFolderRefusesTheRun)
{
    WindowFixture f;
    f.set(QStringLiteral("Options"), QStringLiteral("1001010000"));
    newerFilesOnFirstSide(f, 1);
    CTandemweaverDlg& w = f.start();
    const QString before = f.historyText();
    const QString second = f.env.path(QStringLiteral("b"));
    // The second side is removed after start, so the refusal comes from the run's own folder
    // check.
    QDir(second).removeRecursively();
    w.m_startButton->click();

    const QStringList messages = f.prompter.messageTexts();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(f.text(810)));
    EXPECT_TRUE(messages[0].endsWith(f.text(815)));
    EXPECT_EQ(f.prompter.asked[0].icon, Prompter::Icon::Warning);
    EXPECT_EQ(w.m_startButton->text(), f.text(25));
    // The history is unchanged, so the run was refused before anything was written.
    EXPECT_EQ(f.historyText(), before);
    // The refused run did not create the missing folder again.
    EXPECT_FALSE(QFileInfo::exists(second));
}

TEST(WindowRuns, HistoryFileGoneMidwayIsReportedAndTheButtonThenStops)
{
    WindowFixture f;
    f.set(QStringLiteral("Options"), QStringLiteral("1001010000"));
    newerFilesOnFirstSide(f, 1);
    CTandemweaverDlg& w = f.start();
    // The history file disappears after start-up, so the run's first attempt to write to it fails.
    ASSERT_TRUE(QFile::remove(HistoryFilePath(w.m_state.m_historyFolder)));

    w.m_startButton->click();
    ASSERT_EQ(f.prompter.asked.size(), 1u);
    EXPECT_EQ(f.prompter.asked[0].icon, Prompter::Icon::Critical);
    EXPECT_TRUE(f.prompter.asked[0].text.contains(QStringLiteral("history.txt")))
        << f.prompter.asked[0].text.toStdString();
    // The run stays marked as running; the next press is a stop request.
    EXPECT_TRUE(w.m_engine.m_syncRunning);
    EXPECT_EQ(w.m_startButton->text(), f.text(475));
    EXPECT_EQ(w.RunDepth(), 0);

    w.m_startButton->click();
    EXPECT_FALSE(w.m_engine.m_syncRunning);
    EXPECT_EQ(w.m_startButton->text(), f.text(25));
    EXPECT_EQ(w.m_statusLine->text(), f.text(500));
    // The second press only clears the run and shows text 500; it raises no new box.
    EXPECT_EQ(f.prompter.asked.size(), 1u);
}

TEST(WindowRuns, CopiesWithAnimationShowTheirProgress)
{
    WindowFixture f;
    f.set(QStringLiteral("Options"), QStringLiteral("0000000000")); // animation on
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    // One 4 MiB file, 4 << 20 bytes, two hours old, is the only thing to copy, and the test checks
    // its full size arrived.
    f.file(QStringLiteral("a/big.bin"), QByteArray(4 << 20, 'b'), hoursAgo(2));
    CTandemweaverDlg& w = f.start();
    w.m_startButton->click();
    EXPECT_EQ(twtest::TestEnvironment::readFile(f.env.path(QStringLiteral("b/big.bin"))).size(), 4 << 20);
    EXPECT_EQ(w.m_statusLine->text(), f.text(135));
}

// A run that leaves files behind never ends in silence: the failures, their
// causes and the counts are shown, in the box or, from the tray, as a
// notification.
TEST(WindowRuns, FailuresAreShownWithTheirCausesAndTheCounts)
{
    for (const bool inTray : {false, true}) {
        SCOPED_TRACE(inTray ? "in the tray" : "on screen");
        WindowFixture f(true);
        f.set(QStringLiteral("Options"), QStringLiteral("0001010000")); // no end message asked for
        newerFilesOnFirstSide(f, 2);
        // A file where the copy needs a folder: one copy cannot be made.
        f.file(QStringLiteral("a/sub/y.txt"), "y", hoursAgo(2));
        // A plain file named sub on the second side blocks the folder that a/sub/y.txt needs, so
        // exactly one copy fails.
        f.file(QStringLiteral("b/sub"), "in the way", hoursAgo(3));
        CTandemweaverDlg& w = f.start();
        w.show();
        // Once minimised to the tray, the failure report goes out as a tray notification and no
        // box is shown.
        if (inTray)
            w.MinimizeToTray();
        w.m_startButton->click();

        QString shown;
        if (inTray) {
            ASSERT_EQ(f.tray->notifications.size(), 1u);
            shown = f.tray->notifications.back().text;
            EXPECT_TRUE(f.prompter.asked.empty());
        } else {
            ASSERT_EQ(f.prompter.asked.size(), 1u);
            EXPECT_EQ(f.prompter.asked[0].icon, Prompter::Icon::Warning);
            shown = f.prompter.asked[0].text;
        }
        EXPECT_TRUE(shown.startsWith(f.text(1062).replace(QStringLiteral("%d"), QStringLiteral("1"))))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("sub/y.txt")) &&
                    shown.contains(QStringLiteral("a folder on the way is a link or a file")))
            << shown.toStdString();
        QString counts = f.text(910);
        // Text 910 has four %d placeholders, filled left to right with 2, 0, 0 and 1; each replace
        // takes the first %d still left.
        for (const char* n : {"2", "0", "0", "1"})
            counts.replace(counts.indexOf(QStringLiteral("%d")), 2, QString::fromLatin1(n));
        EXPECT_TRUE(shown.endsWith(counts)) << shown.toStdString();
        // The failed copy must not appear in the history as copied.
        EXPECT_FALSE(f.historyText().contains(QStringLiteral("Copied file from ") +
                                              f.env.path(QStringLiteral("a/sub/y.txt"))));
    }
}

TEST(WindowRuns, WhileTheEndMessageIsOpenTheWindowSaysHowTheRunEndedAndAFailedRunIsNotCalledComplete)
{
    for (const bool withFailure : {false, true}) {
        SCOPED_TRACE(withFailure ? "a file failed" : "every file copied");
        WindowFixture f;
        f.set(QStringLiteral("Options"), QStringLiteral("1001010000"));
        newerFilesOnFirstSide(f, 3);
        if (withFailure) {
            // A file where the copy needs a folder: that copy fails.
            f.env.writeFile(QStringLiteral("a/sub/x.txt"), "x");
            f.env.writeFile(QStringLiteral("b/sub"), "in the way");
        }
        CTandemweaverDlg& w = f.start();
        QString title, status, caption;
        // whileShown runs while each box is open. Only the end message is used, to capture what
        // the window shows behind it.
        f.prompter.whileShown = [&](const twtest::ScriptedPrompter::Asked& asked) {
            if (!asked.text.startsWith(f.text(130)))
                return;
            title = w.windowTitle();
            status = w.m_statusLine->text();
            caption = w.m_startButton->text();
        };
        w.m_startButton->click();
        ASSERT_TRUE(f.messageHeads().contains(f.text(130)));
        EXPECT_EQ(title, CTandemweaverDlg::PlainTitle());
        EXPECT_EQ(caption, f.text(25));
        // With a failure, the status line shows text 989 with its %s set to the one file that
        // failed, both while the box is open and afterwards.
        const QString expected =
            withFailure ? f.text(989).replace(QStringLiteral("%s"), QStringLiteral("1")) : f.text(135);
        EXPECT_EQ(status, expected);
        EXPECT_EQ(w.m_statusLine->text(), expected);
    }
}

// A file on a server is shown as the history shows it: no log-in.
TEST(WindowRuns, ThePreviewNeverShowsAServersPassword)
{
    RunPlan plan;
    plan.SetPair(0, QStringLiteral("/home/anna/"),
                 QStringLiteral("ftp://example.org/...@!@anna@!@pw-Secret-123@!@backup/"));
    PlannedAction action;
    plan.Add(action, QStringLiteral("notes.txt"));
    action.pass = 2;
    plan.Add(action, QStringLiteral("later.txt"));
    // Rows are built directly from the plan with an empty second argument, so no dialog is needed
    // for this check.
    for (const PlanRow& row : PlanModel::RowsOf(plan, {})) {
        EXPECT_FALSE(row.file.contains(QStringLiteral("pw-Secret"))) << row.file.toStdString();
        EXPECT_FALSE(row.detail.contains(QStringLiteral("pw-Secret"))) << row.detail.toStdString();
        EXPECT_TRUE(row.file.endsWith(QStringLiteral(".txt"))) << row.file.toStdString();
    }
}

// Writes docs/preview.png (or the file TW_PREVIEW_PNG names) for the guide:
// run it by name after the preview changes.
TEST(WindowRuns, DISABLED_PreviewPicture)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    const QString a = QStringLiteral("/home/anna/Documents"),
                  b = QStringLiteral("/media/anna/STICK/Documents");
    RunPlan plan;
    plan.SetPair(0, a + QLatin1Char('/'), b + QLatin1Char('/'));
    // The helper builds one action of the given kind, pass and source size and adds it under path.
    const auto add = [&plan](PlannedAction::Kind kind, int pass, const QString& path, qint64 size) {
        PlannedAction action;
        action.kind = kind;
        action.pass = quint8(pass);
        action.sourceStamp = FileStamp{1000, size};
        plan.Add(action, path);
    };
    add(PlannedAction::Kind::Copy, 1, QStringLiteral("report.odt"), 48213);
    add(PlannedAction::Kind::Copy, 1, QStringLiteral("photos/summer.jpg"), 2311840);
    add(PlannedAction::Kind::Copy, 2, QStringLiteral("budget.ods"), 18022);
    add(PlannedAction::Kind::Delete, 2, QStringLiteral("old draft.txt"), 12);
    add(PlannedAction::Kind::Conflict, 2, QStringLiteral("notes.txt"), 300);
    // The second action, photos/summer.jpg, is marked as left out, so the picture shows an
    // excluded row.
    plan[1].excluded = true;
    PlanPreviewDlg preview(w.m_translation, std::move(plan), {}, &w);
    preview.resize(900, 320);
    preview.show();
    QCoreApplication::processEvents();
    // The TW_PREVIEW_PNG environment variable overrides where the picture is saved; when it is
    // empty, the picture goes under the source tree's docs folder.
    QString path = qEnvironmentVariable("TW_PREVIEW_PNG");
    if (path.isEmpty())
        path = QStringLiteral(TW_TEST_SOURCE_DIR "/docs/preview.png");
    EXPECT_TRUE(preview.grab().save(path, "PNG")) << path.toStdString();
}

TEST(WindowRuns, TheGuideShowsThePreviewBesideIt)
{
    // The guide and its picture are read from the installed program folder, where help.html refers
    // to preview.png.
    const QString folder = QStringLiteral(TW_TEST_PROGRAM_DIR);
    QFile guide(folder + QStringLiteral("/help.html"));
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
    EXPECT_TRUE(guide.readAll().contains("<img src=\"preview.png\""));
    EXPECT_FALSE(QImage(folder + QStringLiteral("/preview.png")).isNull())
        << "the picture is not installed beside help.html";
}

TEST(WindowRuns, ThePreviewCarriesOutThePlanAsEdited)
{
    WindowFixture f;
    f.set(QStringLiteral("Options"), QStringLiteral("0001000000"));
    newerFilesOnFirstSide(f, 3);
    CTandemweaverDlg& w = f.start();
    f.prompter.answers = {Prompter::Answer::Yes};
    QString counts;
    // Rows 0 and 1 are excluded together; excluding row 1 again takes it back in. That leaves two
    // of the three actions, so the counts say 2 and two files are copied.
    f.prompter.dialogs.push_back([&](QDialog& d) {
        auto& preview = dynamic_cast<PlanPreviewDlg&>(d);
        // Leave out the first two rows, then take the second back in.
        preview.View()->selectionModel()->select(
            QItemSelection(preview.View()->model()->index(0, 0), preview.View()->model()->index(1, 2)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The exclude button acts on the rows currently selected.
        preview.ExcludeButton()->click();
        preview.View()->selectionModel()->select(preview.View()->model()->index(1, 0),
                                                 QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
        // Pressed again on row 1 alone, the exclude button takes that row back in.
        preview.ExcludeButton()->click();
        counts = preview.Counts()->text();
        preview.SynchronizeButton()->click();
        return true;
    });
    w.m_menus->Action(CmdSynchronizationCheck)->trigger();
    // The counts were read before synchronizing and reflect the edited plan: two actions.
    EXPECT_TRUE(counts.startsWith(f.text(1002) + QStringLiteral(": 2"))) << counts.toStdString();
    EXPECT_EQ(filesIn(f.env.path(QStringLiteral("b"))), 2);
    EXPECT_FALSE(w.m_engine.m_syncRunning);
}

TEST(WindowRuns, AConflictInThePreviewIsSettledAsChosen)
{
    for (const int choice : {0, 1, 2}) { // keep both, take the first folder's, take the second's
        SCOPED_TRACE(choice);
        WindowFixture f;
        f.set(QStringLiteral("Options"), QStringLiteral("0001000000"));
        f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
        f.file(QStringLiteral("a/notes.txt"), "shared", hoursAgo(3));
        f.file(QStringLiteral("b/notes.txt"), "shared", hoursAgo(3));
        CTandemweaverDlg& w = f.start();
        // The first run records the pair's state. Changing both copies afterwards makes notes.txt
        // a conflict in the next check.
        w.m_startButton->click(); // the pair's first run: its record
        f.file(QStringLiteral("a/notes.txt"), "first's edit", hoursAgo(2));
        f.file(QStringLiteral("b/notes.txt"), "second's edit", hoursAgo(1));
        f.prompter.answers = {Prompter::Answer::Yes};
        int conflicts = -1;
        f.prompter.dialogs.push_back([&](QDialog& d) {
            auto& preview = dynamic_cast<PlanPreviewDlg&>(d);
            conflicts = int(preview.Model().count(PlanRow::Group::Conflict));
            // All rows are selected, so the chosen button applies to the single conflict row.
            preview.View()->selectAll();
            (choice == 0   ? preview.KeepBothButton()
             : choice == 1 ? preview.TakeFirstButton()
                           : preview.TakeSecondButton())
                ->click();
            preview.SynchronizeButton()->click();
            return true;
        });
        w.m_menus->Action(CmdSynchronizationCheck)->trigger();
        EXPECT_EQ(conflicts, 1);
        // Taking the first side leaves the first's edit on both sides. Keeping both, or taking the
        // second side, leaves the second's edit, because it is the newer one.
        const QByteArray expected = choice == 1 ? "first's edit" : "second's edit";
        EXPECT_EQ(twtest::TestEnvironment::readFile(f.env.path(QStringLiteral("a/notes.txt"))), expected);
        EXPECT_EQ(twtest::TestEnvironment::readFile(f.env.path(QStringLiteral("b/notes.txt"))), expected);
        // Keeping both also leaves a second file in the first folder, so that folder holds two
        // files when the choice is 0.
        EXPECT_EQ(QDir(f.env.path(QStringLiteral("a"))).entryList(QDir::Files).size(), choice == 0 ? 2 : 1)
            << "only keeping both makes a conflict copy";
    }
}
