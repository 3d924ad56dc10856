// The one-minute scheduler: typed intervals, the countdown over ticks, the
// first tick after an automatic start, ticks during a run.
#include "support/gui/WindowFixture.h"
#include "window/ScheduleMath.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace tw;
using twtest::WindowFixture;

namespace {

// Fills the first placeholder of a translated text with a count that the tests hold as text, so
// expected status lines are built the same way the window builds them.
QString withNumber(QString format, const QString& n)
{
    return FormatText(format, n);
}

// A pair whose first side has a file newer than the second side's copy; each
// run copies it again after the test makes it newer.
struct RunCounter
{
    // Sets this single pair, a to b, as soon as the counter is built, so a test using it starts
    // from that one pair.
    explicit RunCounter(WindowFixture& f) : f(f) { f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}}); }
    void arm()
    {
        // The counter is raised before it is used, so the first call dates the file 59 minutes
        // back, the second 58 and so on; each tick's run then sees a source strictly newer than
        // the one before.
        f.file(QStringLiteral("a/f.txt"), "x", QDateTime::currentDateTime().addSecs(-60 * (60 - ++armed)));
    }
    // Tells only whether the latest tick ran, because the test removes b/f.txt before each arm.
    bool copied() const { return QFileInfo::exists(f.env.path(QStringLiteral("b/f.txt"))); }
    WindowFixture& f;
    int armed = 0;
};

} // namespace

TEST(Scheduler, TypedIntervalRestartsTheCountdown)
{
    // stored is the expected total in minutes for both the interval and the countdown. Empty
    // fields count as zero and "1a" reads as 10, so 1 day, 1 hour and 30 minutes give 1440 + 60 +
    // 30 = 1530.
    struct Case
    {
        const char* days;
        const char* hours;
        const char* minutes;
        const char* stored;
    } cases[] = {
        {"1", "1", "30", "1530"},
        {"", "", "", "0"},
        {"0", "0", "0", "0"},
        {"", "", "1a", "10"},
        {"", "2", "", "120"},
        // Far too long texts are bounded instead of wrapping round.
        {"99999999999999999999", "", "", "2147483647"},
        {"1491308", "23", "59", "2147483647"},
        {"1491308", "2", "7", "2147483647"},
        {"1491308", "2", "6", "2147483646"},
    };
    // Bound rows traced: 1491308 days are 2147483520 minutes. Adding 2 h 7 min reaches exactly
    // 2147483647, the largest 32-bit int, and 2 h 6 min stays one below it. 23 h 59 min would pass
    // it and is held there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        WindowFixture f;
        // Both stored values start different from every typed result, so the checks see that
        // typing overwrote them.
        f.set(QStringLiteral("SyncInterval"), QStringLiteral("5"));
        f.set(QStringLiteral("NextSync"), QStringLiteral("3"));
        CTandemweaverDlg& w = f.start();
        // As the user types: each edit's change recomputes the schedule.
        w.m_daysEdit->setText(QString::fromLatin1(c.days));
        w.m_hoursEdit->setText(QString::fromLatin1(c.hours));
        w.m_minutesEdit->setText(QString::fromLatin1(c.minutes));
        w.m_minutesEdit->setText(w.m_minutesEdit->text()); // no change, no recompute needed
        // A further explicit recompute must give the same result the edits already stored.
        w.RecomputeSchedule();

        const QString stored = QString::fromLatin1(c.stored);
        EXPECT_EQ(f.get(QStringLiteral("SyncInterval")), stored);
        EXPECT_EQ(f.get(QStringLiteral("NextSync")), stored);
        // An interval of zero shows text 70 with no number; any other interval shows text 140
        // filled with the interval.
        EXPECT_EQ(w.m_statusLine->text(),
                  stored == QLatin1String("0") ? f.text(70) : withNumber(f.text(140), stored));
    }
}

TEST(Scheduler, EachEditChangeIsTakenAtOnce)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    w.m_hoursEdit->setText(QStringLiteral("2"));
    // The single setText already stored the interval and restarted the countdown, without an
    // explicit recompute.
    EXPECT_EQ(f.get(QStringLiteral("SyncInterval")), QStringLiteral("120"));
    EXPECT_EQ(f.get(QStringLiteral("NextSync")), QStringLiteral("120"));
    w.m_minutesEdit->setText(QStringLiteral("5"));
    EXPECT_EQ(f.get(QStringLiteral("SyncInterval")), QStringLiteral("125"));
    // The window's own transfer of the stored values is no user change.
    f.set(QStringLiteral("NextSync"), QStringLiteral("17"));
    w.RefreshFolderList(QStringLiteral("3000"), QStringLiteral("17"), QString(), QString(), QString());
    // Filling the edits from the stored values must not be written back: the interval stays 125
    // and the countdown stays 17 instead of restarting at 125.
    w.TransferToControls();
    EXPECT_EQ(f.get(QStringLiteral("SyncInterval")), QStringLiteral("125"));
    EXPECT_EQ(f.get(QStringLiteral("NextSync")), QStringLiteral("17"));
}

TEST(Scheduler, CountdownOverTicks)
{
    struct Step
    {
        const char* storedNext; // after the tick
        // "75:n" (the countdown), "E75:n" (how the last run ended, then the
        // countdown), "140:n" or "start"
        const char* status;
        bool runs;
    };
    struct Case
    {
        const char* name;
        const char* interval;
        const char* next;
        // Applied in order, one entry per tick, to the same window.
        std::vector<Step> ticks;
    } cases[] = {
        {"two minutes", "2", "2", {{"1", "75:1", false}, {"2", "E75:2", true}, {"1", "E75:1", false}}},
        {"shortened interval", "60", "90", {{"60", "75:89", false}, {"59", "75:59", false}}},
        {"countdown at zero", "60", "0", {{"-1", "75:-1", false}, {"60", "E75:60", true}}},
        {"no interval", "0", "5", {{"5", "start", false}, {"5", "start", false}}},
        {"letters count as zero", "1x", "30", {{"10", "75:29", false}}},
    };
    // With interval 2 and countdown 2, the first tick leaves 1 and the second runs and restarts at
    // 2. With interval 60 and countdown 90, the status counts 89 while the stored value is held to
    // 60. A countdown of 0 first drops to -1 without a run; the next tick runs and restarts at 60.
    // Interval 0 leaves countdown and status alone, and "1x" reads as 10.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        f.set(QStringLiteral("Options"), QStringLiteral("1001000000")); // end message asked for
        RunCounter runs(f);
        f.set(QStringLiteral("SyncInterval"), QString::fromLatin1(c.interval));
        f.set(QStringLiteral("NextSync"), QString::fromLatin1(c.next));
        CTandemweaverDlg& w = f.start();
        // Kept for the rows where the tick must leave the start-up status unchanged.
        const QString startStatus = w.m_statusLine->text();
        int step = 0;
        for (const Step& s : c.ticks) {
            SCOPED_TRACE(step++);
            // Removing the copy lets copied() tell whether this very tick ran.
            QFile::remove(f.env.path(QStringLiteral("b/f.txt")));
            runs.arm();
            f.ticks->Fire();
            EXPECT_EQ(f.get(QStringLiteral("NextSync")), QString::fromLatin1(s.storedNext));
            EXPECT_EQ(runs.copied(), s.runs);
            const QString status = QString::fromLatin1(s.status);
            QString expected;
            if (status == QLatin1String("start"))
                expected = startStatus;
            else if (status.startsWith(QLatin1String("75:")))
                expected = withNumber(f.text(75), status.mid(3));
            else if (status.startsWith(QLatin1String("E75:")))
                expected = f.text(135) + QStringLiteral("  ") + withNumber(f.text(75), status.mid(4));
            else
                expected = withNumber(f.text(140), status.mid(4));
            EXPECT_EQ(w.m_statusLine->text(), expected);
            // Checked after every tick, whether or not that tick ran.
            EXPECT_FALSE(w.m_engine.RunInHand().scheduled);
        }
        // A run the scheduler started never shows the end message.
        EXPECT_TRUE(f.prompter.asked.empty());
        // Ticks never rewrite the stored interval, not even "1x", which is read as 10.
        EXPECT_EQ(f.get(QStringLiteral("SyncInterval")), QString::fromLatin1(c.interval));
    }
}

TEST(Scheduler, TickDuringARunLeavesTheCountdownAlone)
{
    WindowFixture f;
    f.set(QStringLiteral("Options"), QStringLiteral("0001000000"));
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    // Two files, two hours old, give the run work. The click's run is still going when the
    // zero-delay timer fires from the events it lets through.
    f.file(QStringLiteral("a/one.txt"), "1", QDateTime::currentDateTime().addSecs(-7200));
    f.file(QStringLiteral("a/two.txt"), "2", QDateTime::currentDateTime().addSecs(-7200));
    f.set(QStringLiteral("SyncInterval"), QStringLiteral("1"));
    f.set(QStringLiteral("NextSync"), QStringLiteral("1"));
    CTandemweaverDlg& w = f.start();
    int depthAfterTick = 0;
    // The tick arrives while the run started by the click below is in progress.
    QTimer::singleShot(0, [&] {
        f.ticks->Fire();
        depthAfterTick = w.RunDepth();
    });
    w.m_startButton->click();
    EXPECT_EQ(depthAfterTick, 1); // no run started inside the run
    // A countdown of 1 is neither lowered nor acted on by a tick that comes during a run.
    EXPECT_EQ(f.get(QStringLiteral("NextSync")), QStringLiteral("1"));
    // The tick during the run still counts as the first one.
    EXPECT_FALSE(w.m_firstTick);
    EXPECT_EQ(w.m_statusLine->text(), f.text(135));
}

TEST(Scheduler, FirstTickAfterAnAutomaticStartGoesToTheTray)
{
    struct Case
    {
        const char* startup;
        bool trayAvailable;
        bool toTray;
    } cases[] = {
        {"automatically", true, true},
        {"automatically", false, false},
        {"manually", true, false},
        {"Automatically", true, false},
        {"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.startup) + (c.trayAvailable ? " with tray" : " without tray"));
        // The argument decides whether a notification area exists.
        WindowFixture f(c.trayAvailable);
        f.set(QStringLiteral("Startup"), QString::fromLatin1(c.startup));
        CTandemweaverDlg& w = f.start();
        w.show();
        f.ticks->Fire();
        // Only the exact lowercase word counts; "Automatically" and the empty value are left as
        // they are.
        const bool automatic = QString::fromLatin1(c.startup) == QLatin1String("automatically");
        // The automatic start is rewritten to manually on the first tick even when there is no
        // tray to go to.
        EXPECT_EQ(f.get(QStringLiteral("Startup")),
                  automatic ? QStringLiteral("manually") : QString::fromLatin1(c.startup));
        EXPECT_EQ(w.IsInTray(), c.toTray);
        EXPECT_EQ(w.isVisible(), !c.toTray);
        EXPECT_FALSE(w.m_firstTick);

        // Only the first tick looks.
        f.set(QStringLiteral("Startup"), QStringLiteral("automatically"));
        // The second round sets automatic start again on a visible window; the later tick must
        // neither hide it nor rewrite the value.
        w.RestoreFromTray();
        f.ticks->Fire();
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(f.get(QStringLiteral("Startup")), QStringLiteral("automatically"));
    }
}

TEST(ScheduleMath, BoundedReadingAndFormatting)
{
    EXPECT_EQ(BoundedDecimal(QString()), 0);
    // As these expectations show, each character that isn't a digit counts as digit zero, so "-1"
    // reads as 01 and "1a" as 10. Values past 2147483647 are held there, and any number of leading
    // zeros adds nothing.
    EXPECT_EQ(BoundedDecimal(QStringLiteral("-1")), 1);
    EXPECT_EQ(BoundedDecimal(QStringLiteral("1a")), 10);
    EXPECT_EQ(BoundedDecimal(QStringLiteral("2147483647")), 2147483647);
    EXPECT_EQ(BoundedDecimal(QStringLiteral("2147483648")), 2147483647);
    EXPECT_EQ(BoundedDecimal(QString(100000, QLatin1Char('9'))), 2147483647);
    EXPECT_EQ(BoundedDecimal(QString(100000, QLatin1Char('0')) + QStringLiteral("42")), 42);

    // %d takes a qint64, %s a string, and %% becomes a single %.
    EXPECT_EQ(FormatText(QStringLiteral("in %d min."), qint64(5)), QStringLiteral("in 5 min."));
    EXPECT_EQ(FormatText(QStringLiteral("every %s min. (100%%)"), QStringLiteral("60")),
              QStringLiteral("every 60 min. (100%)"));
    // Only the first placeholder is filled; stray ones stay as text.
    EXPECT_EQ(FormatText(QStringLiteral("%s %s %n %"), QStringLiteral("x")), QStringLiteral("x %s %n %"));
}
