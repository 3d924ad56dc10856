// The window following changes: the option, the runs it starts, the message
// when the system's limit of watched folders is reached, and what the window
// says beside its status line while it watches.
#include "folders/Entries.h"
#include "language/TextFill.h"
#include "settings/Options.h"
#include "support/WaitFor.h"
#include "support/gui/WindowFixture.h"
#include "watch/FolderWatcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <sys/inotify.h>

#include <cerrno>
#include <functional>

using namespace tw;
using twtest::WindowFixture;

namespace {

using twtest::WaitFor;

// Returns the file's bytes, or "<missing>" when it cannot be opened, so a WaitFor comparison
// against the expected text stays false until the copy exists instead of matching an empty read.
QByteArray content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(WindowWatch, AConfigurationWithoutTheSettingIsNotWatched)
{
    // An empty entry leaves the key unwritten; "0", "yes" and a control byte are stored values
    // that must not start a watcher either.
    for (const char* stored : {"", "0", "yes", "\x01"}) {
        SCOPED_TRACE(stored);
        WindowFixture f;
        f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
        // Only a non-empty case writes the key, so the first pass checks a configuration that
        // lacks it entirely.
        if (*stored)
            StoreSetting(f.config(), QLatin1String(WatchChangesKey), QString::fromLatin1(stored));
        f.start();
        EXPECT_EQ(f.window().Watcher(), nullptr);
    }
}

TEST(WindowWatch, AChangeIsCarriedWhileTheWindowRunsAndTheOptionTurnsItOff)
{
    WindowFixture f;
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    StoreSetting(f.config(), QLatin1String(WatchChangesKey), QStringLiteral("1"));
    CTandemweaverDlg& window = f.start();
    // A non-null watcher is how the window shows that watching is on; pair 0 is the only pair set
    // up here.
    ASSERT_NE(window.Watcher(), nullptr);
    EXPECT_TRUE(window.Watcher()->isWatched(0));
    window.Watcher()->setQuietTime(200, 100);

    QFile file(f.env.path(QStringLiteral("a/sub/new.txt")));
    // QFile does not create parent folders, so the subfolder must exist before open; the new
    // subfolder also tests a change below the pair's top folder.
    QDir().mkpath(f.env.path(QStringLiteral("a/sub")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("typed");
    file.close();
    // WaitFor polls until the copy on side b holds the written text, which only a run started by
    // the watcher can bring about, since nothing here triggers a run.
    EXPECT_TRUE(WaitFor([&] { return content(f.env.path(QStringLiteral("b/sub/new.txt"))) == "typed"; }));
    EXPECT_TRUE(f.historyText().contains(QStringLiteral("sub/new.txt"))) << "a run like any other";
    EXPECT_TRUE(f.prompter.asked.empty()) << "a run started by changes asks nothing";

    // Turned off in the configuration: the next tick stops watching.
    StoreSetting(f.config(), QLatin1String(WatchChangesKey), QStringLiteral("0"));
    // The window rereads the setting on its tick, so the watcher is dropped only after this fires.
    f.ticks->Fire();
    EXPECT_EQ(window.Watcher(), nullptr);
}

TEST(WindowWatch, TheWatchLimitIsToldOnceThroughThePrompter)
{
    WindowFixture f;
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c"), QStringLiteral("d")}});
    StoreSetting(f.config(), QLatin1String(WatchChangesKey), QStringLiteral("1"));
    CTandemweaverDlg& window = f.start();
    ASSERT_NE(window.Watcher(), nullptr);
    // Replaces the add-watch call with one that fails with ENOSPC, the errno inotify_add_watch
    // gives when the user's limit of watches is reached.
    window.Watcher()->setAddWatch([](int, const char*, quint32) {
        errno = ENOSPC;
        return -1;
    });
    // With no exceptions every folder of both pairs asks for a watch, so both hit the limit.
    window.m_state.m_exceptions.clear();
    window.Watcher()->watch(window.m_state.m_folders1, window.m_state.m_folders2,
                            window.m_state.m_exceptions);
    // The answer is queued before the message can arrive, so the prompter has an Ok to return.
    f.prompter.answers.push_back(Prompter::Answer::Ok);
    EXPECT_TRUE(WaitFor([&] { return !f.prompter.asked.empty(); }));
    // Lets a second message, if one were sent, arrive before the count is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(f.prompter.asked.size(), 1u) << "said once for both pairs";
    const QString told = f.prompter.asked.front().text;
    EXPECT_TRUE(told.contains(QStringLiteral("fs.inotify.max_user_watches"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("sudo sysctl fs.inotify.max_user_watches=524288")));
    // After the failure neither pair counts as watched.
    EXPECT_FALSE(window.Watcher()->isWatched(0));
    EXPECT_FALSE(window.Watcher()->isWatched(1));
}

// Beside the status line: how many pairs are watched, and which are left to
// the schedule and why; nothing when the option is off or while a run goes.
TEST(WindowWatch, TheWindowSaysWhatItWatchesAndWhatIsLeftToTheSchedule)
{
    WindowFixture f;
    // The server side cannot be watched; the password is given so the test can check it never
    // reaches the tool tip.
    const QString server = FormatFtpEntry(QStringLiteral("ftp://127.0.0.1:1"), QStringLiteral("anna"),
                                          QStringLiteral("pw-Secret"), QStringLiteral("up"));
    const QString a = FormatLocalEntry(f.dir(QStringLiteral("a")));
    const QString b = FormatLocalEntry(f.dir(QStringLiteral("b")));
    const QString c = FormatLocalEntry(f.dir(QStringLiteral("c")));
    const QString d = FormatLocalEntry(f.dir(QStringLiteral("d")));
    // This folder is never created, so its pair is left to the schedule as missing.
    const QString gone = FormatLocalEntry(f.env.path(QStringLiteral("not yet")));
    f.set(QStringLiteral("Folders1"), JoinEntries({a, c}));
    f.set(QStringLiteral("Folders2"), JoinEntries({b, d}));
    StoreSetting(f.config(), QLatin1String(WatchChangesKey), QStringLiteral("1"));
    CTandemweaverDlg& w = f.start();
    w.show();
    // The second line of every tool tip, after the label itself.
    const QString toolTipHead = FillText(f.text(1085), {f.text(1100)});
    // The status line says little here: the state is never shortened.
    w.m_state.m_statusText = f.text(70);
    // Gives the label's text only while it is visible within the window, so a hidden label counts
    // as saying nothing.
    const auto shown = [&w] { return w.m_watchState->isVisibleTo(&w) ? w.m_watchState->text() : QString(); };

    struct Row
    {
        const char* name;
        QStringList folders1, folders2;
        QString label;
        QStringList toolTipAfterHead;
    };
    // Each row gives the pairs, the label expected and the tool tip lines after its head; for the
    // server row one of two pairs is watched, and the reason line shows the server entry without
    // user or password and with its path cut to "/...".
    const std::vector<Row> rows = {
        {"two local pairs", {a, c}, {b, d}, FillText(f.text(1082), {QStringLiteral("2")}), {}},
        {"a pair with a server side",
         {a, c},
         {b, server},
         FillText(f.text(1083), {QStringLiteral("1"), QStringLiteral("2")}),
         {FillText(f.text(1103), {c + QStringLiteral(" - ftp://127.0.0.1:1/up/...")})}},
        {"a pair whose folder is not there yet",
         {a, gone},
         {b, d},
         FillText(f.text(1083), {QStringLiteral("1"), QStringLiteral("2")}),
         {FillText(f.text(1086), {gone + QStringLiteral(" - ") + d})}},
        {"nothing that can be watched",
         {server},
         {a},
         f.text(1084),
         {FillText(f.text(1103), {QStringLiteral("ftp://127.0.0.1:1/up/... - ") + a})}},
        {"no pair", {}, {}, QString(), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        w.m_state.m_folders1 = row.folders1;
        w.m_state.m_folders2 = row.folders2;
        // Re-evaluates what can be watched from the folders just put into m_state.
        w.FollowChanges();
        EXPECT_EQ(shown(), row.label);
        if (row.label.isEmpty())
            continue;
        // The tool tip is the label, then the head, then one line per pair left to the schedule,
        // joined by newlines.
        const QString toolTip = (QStringList{row.label, toolTipHead} + row.toolTipAfterHead).join('\n');
        EXPECT_EQ(w.m_watchState->toolTip(), toolTip);
        // The same once the watcher has told what it found out while setting up.
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(), row.label);
        EXPECT_EQ(w.m_watchState->toolTip(), toolTip);
        EXPECT_FALSE(w.m_watchState->toolTip().contains(QStringLiteral("pw-Secret")));
        // Side by side with the status line, never over it.
        EXPECT_LE(w.m_watchState->geometry().right(), w.m_statusLine->geometry().left());
        EXPECT_EQ(w.m_watchState->geometry().top(), w.m_statusLine->geometry().top());
    }

    // While a run goes its bar is there instead; afterwards the state is back.
    w.m_state.m_folders1 = {a};
    w.m_state.m_folders2 = {b};
    w.FollowChanges();
    ASSERT_EQ(shown(), FillText(f.text(1082), {QStringLiteral("1")}));
    bool shownDuringTheRun = true;
    // The zero timer fires while the run processes events, catching the label's visibility
    // mid-run; it starts true so a timer that never fires fails the check.
    QTimer::singleShot(0, [&] { shownDuringTheRun = w.m_watchState->isVisibleTo(&w); });
    // A newer file on side a gives the run something to copy.
    f.file(QStringLiteral("a/new.txt"), "new", twtest::hoursAgo(1));
    w.m_startButton->click();
    EXPECT_FALSE(shownDuringTheRun);
    EXPECT_EQ(shown(), FillText(f.text(1082), {QStringLiteral("1")}));

    // Turned off: nothing is said any more.
    StoreSetting(f.config(), QLatin1String(WatchChangesKey), QStringLiteral("0"));
    // The tick rereads the setting; once off, the state label is gone and the status line takes
    // back its left edge.
    f.ticks->Fire();
    EXPECT_EQ(shown(), QString());
    EXPECT_EQ(w.m_statusLine->geometry().left(), w.m_watchState->geometry().left());
}

// In every language, at the window's first size: beside a status line that
// tells the last run and the next, the watching state fits, or is shortened
// (whole in its tool tip) so that the status line keeps all of its text.
TEST(WindowWatch, TheWatchingStateLeavesTheStatusLineItsRoom)
{
    // Each string is a stored Language value; the check runs once per language with a fresh
    // fixture.
    for (const char* language : {"[1031]", "[1033]", "[1034]", "[1036]", "[1043]", "[1046]"}) {
        SCOPED_TRACE(language);
        WindowFixture f;
        f.set(QStringLiteral("Language"), QString::fromLatin1(language));
        // A server entry with no path makes the second pair unwatchable, so the state reads one of
        // two pairs watched.
        const QString server = FormatFtpEntry(QStringLiteral("ftp://127.0.0.1:1"), QStringLiteral("anna"),
                                              QStringLiteral("pw"), QString());
        f.set(QStringLiteral("Folders1"),
              JoinEntries({FormatLocalEntry(f.dir(QStringLiteral("a"))), server}));
        f.set(QStringLiteral("Folders2"), JoinEntries({FormatLocalEntry(f.dir(QStringLiteral("b"))),
                                                       FormatLocalEntry(f.dir(QStringLiteral("c")))}));
        StoreSetting(f.config(), QLatin1String(WatchChangesKey), QStringLiteral("1"));
        CTandemweaverDlg& w = f.start();
        w.show();
        QCoreApplication::processEvents();
        const QString whole = FillText(f.text(1083), {QStringLiteral("1"), QStringLiteral("2")});
        // The countdown text with its %d filled in; a longer number is used below to widen the
        // status line.
        const QString next = f.text(75).replace(QStringLiteral("%d"), QStringLiteral("845"));
        struct Status
        {
            const char* name;
            QString text;
            // Whether the state must appear in full; false for the longest status, where it may be
            // shortened.
            bool stateWhole;
        } statuses[] = {
            {"countdown", next, true},
            {"last run and countdown", f.text(135) + QStringLiteral("  ") + next, true},
            {"failures and a long countdown",
             FillText(f.text(989), {QStringLiteral("12")}) + QStringLiteral("  ") +
                 f.text(75).replace(QStringLiteral("%d"), QStringLiteral("1440")),
             false},
        };
        for (const Status& status : statuses) {
            SCOPED_TRACE(status.name);
            w.m_state.m_statusText = status.text;
            // Pushes m_state into the labels and lays them out at the window's current size.
            w.TransferToControls();
            // True when the label's text, in its own font, is no wider than the space inside its
            // frame, i.e. nothing is cut off.
            const auto fits = [](QLabel* label) {
                return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
            };
            EXPECT_EQ(w.m_statusLine->text(), status.text);
            EXPECT_TRUE(fits(w.m_statusLine)) << status.text.toStdString();
            // Even when the label is shortened, the tool tip begins with the whole state text.
            EXPECT_TRUE(w.m_watchState->toolTip().startsWith(whole + QLatin1Char('\n')));
            if (status.stateWhole) {
                EXPECT_EQ(w.m_watchState->text(), whole);
            }
            // The state may be hidden when there is no room; only a visible label must fit and end
            // left of the status line.
            if (w.m_watchState->isVisibleTo(&w)) {
                EXPECT_TRUE(fits(w.m_watchState)) << w.m_watchState->text().toStdString();
                EXPECT_LT(w.m_watchState->geometry().right(), w.m_statusLine->geometry().left());
            }
        }
    }
}
