// The tray icon and every way the main window ends, including while a run is
// going, and a language change during a run.
#include "platform/Registry.h"
#include "support/gui/WindowFixture.h"
#include "window/Commands.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <functional>

using namespace tw;
using twtest::WindowFixture;

namespace {

// setMarkers writes an "active" value under this key in both roots; the endings that delete
// markers remove it.
const QString MarkerKey = QStringLiteral("Software\\Qbrix\\Quillbrix Lockhaven");

void setMarkers()
{
    DesktopRegistry registry;
    registry.WriteString(RegistryRoot::LocalMachine, MarkerKey, QStringLiteral("active"),
                         QStringLiteral("1"));
    registry.WriteString(RegistryRoot::CurrentUser, MarkerKey, QStringLiteral("active"), QStringLiteral("1"));
}

bool markerPresent(RegistryRoot root)
{
    // Only whether the value exists counts, not what it holds.
    return DesktopRegistry().Read(root, MarkerKey, QStringLiteral("active")).valueExists;
}

// Lets the window system's events through until done() holds, for at most 5 s.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    // Returns false once 5 s pass without done() holding.
    while (!done()) {
        if (clock.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void pressKey(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

enum class Way { CloseBox, FileExit, TrayExit };

// What each way of ending must leave behind: markers, tray icon and the window's result.
struct Ending
{
    const char* name;
    Way way;
    bool markersDeleted;
    bool trayDeleted;
    CTandemweaverDlg::EndResult result;
};

// The close box ends with Cancel and File, Exit with Ok; both delete the markers. Only the
// tray-menu exit ends as Destroyed, keeps the markers and deletes the tray icon.
const Ending Endings[] = {
    {"close box", Way::CloseBox, true, false, CTandemweaverDlg::EndResult::Cancel},
    {"File, Exit", Way::FileExit, true, false, CTandemweaverDlg::EndResult::Ok},
    {"tray menu exit", Way::TrayExit, false, true, CTandemweaverDlg::EndResult::Destroyed},
};

// Ends the window as a user would: with the close box or by triggering the menu action.
void end(CTandemweaverDlg& w, Way way)
{
    switch (way) {
    case Way::CloseBox:
        w.close();
        break;
    case Way::FileExit:
        w.m_menus->Action(CmdExit)->trigger();
        break;
    case Way::TrayExit:
        w.m_menus->Action(CmdTrayExit)->trigger();
        break;
    }
}

} // namespace

TEST(Tray, WithoutANotificationAreaTheWindowStays)
{
    // false: there is no notification area.
    WindowFixture f(false);
    CTandemweaverDlg& w = f.start();
    w.show();
    w.m_menus->Action(CmdMinimizeToTray)->trigger();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.IsInTray());
    // The icon was never shown, and no message asked the user anything.
    EXPECT_FALSE(f.tray->shown);
    EXPECT_TRUE(f.prompter.asked.empty());
}

TEST(Tray, ToTheTrayAndBackByClickOrMenu)
{
    for (bool byClick : {true, false}) {
        SCOPED_TRACE(byClick ? "left click" : "tray menu");
        WindowFixture f(true);
        CTandemweaverDlg& w = f.start();
        w.show();
        w.m_menus->Action(CmdMinimizeToTray)->trigger();
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(w.IsInTray());
        // The tray icon carries the window's own tray menu.
        EXPECT_EQ(f.tray->menu, w.m_menus->TrayMenu());

        // Going again while there: the add fails and nothing changes.
        w.MinimizeToTray();
        // A single add, so the second attempt changed nothing.
        EXPECT_EQ(f.tray->adds, 1);
        EXPECT_TRUE(w.IsInTray());

        if (byClick)
            f.tray->LeftClick();
        else
            w.m_menus->Action(CmdTrayRestore)->trigger();
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.isMinimized());
        // The icon stays until the window is on screen, which takes the
        // window system's events; never from inside its own click.
        EXPECT_TRUE(f.tray->shown);
        // Waits up to 5 s for the events that put the window on screen and then remove the icon.
        EXPECT_TRUE(waitUntil([&] { return !f.tray->shown; }));
        EXPECT_TRUE(w.windowHandle()->isExposed());
        // Removed exactly once.
        EXPECT_EQ(f.tray->deletes, 1);
        EXPECT_FALSE(w.IsInTray());
        EXPECT_FALSE(w.HasEnded());

        // And again: minimising keeps no state that would bring the window
        // back as an icon of its own.
        w.MinimizeToTray();
        EXPECT_TRUE(w.IsInTray());
        w.RestoreFromTray();
        EXPECT_TRUE(waitUntil([&] { return !f.tray->shown; }));
        EXPECT_FALSE(w.isMinimized());
        EXPECT_TRUE(w.isVisible());
    }
}

TEST(Tray, WhenTheNotificationAreaGoesAwayTheWindowComesBack)
{
    WindowFixture f(true);
    CTandemweaverDlg& w = f.start();
    w.show();
    w.MinimizeToTray();
    ASSERT_TRUE(w.IsInTray());
    // Simulates the notification area going away while the window is in it.
    f.tray->Lose();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.IsInTray());
    // With no notification area, minimising leaves the window where it is.
    w.MinimizeToTray();
    EXPECT_TRUE(w.isVisible());
}

TEST(Tray, AWindowTheUserMinimisedComesBackAsAWindow)
{
    WindowFixture f(true);
    CTandemweaverDlg& w = f.start();
    w.show();
    // The user minimised the window before it went to the tray.
    w.showMinimized();
    w.MinimizeToTray();
    EXPECT_TRUE(w.IsInTray());
    f.tray->LeftClick();
    EXPECT_TRUE(waitUntil([&] { return !f.tray->shown; }));
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
}

TEST(Tray, MenuShowsTheLanguagesTextsWhenItOpens)
{
    WindowFixture f(true);
    f.set(QStringLiteral("Language"), QStringLiteral("[1031]"));
    CTandemweaverDlg& w = f.start();
    w.MinimizeToTray();
    QMenu* menu = f.tray->menu;
    ASSERT_NE(menu, nullptr);
    // Emits aboutToShow as opening the menu would, which must set the texts in the stored
    // language.
    Q_EMIT menu->aboutToShow();
    EXPECT_EQ(w.m_menus->Action(CmdTrayRestore)->text(), f.text(145));
    EXPECT_EQ(w.m_menus->Action(CmdTrayExit)->text(), f.text(150));
    EXPECT_EQ(w.m_menus->Action(CmdTrayUndoLastRun)->text(), f.text(977));
    EXPECT_EQ(w.m_menus->Action(CmdTraySynchronize)->text(), f.text(1018));
    // The menu holds only these four actions.
    EXPECT_EQ(menu->actions().size(), 4);
}

TEST(Tray, SynchronizeNowRunsFromTheTrayMenuAndTheWindowStaysThere)
{
    WindowFixture f(true);
    f.set(QStringLiteral("Options"), QStringLiteral("0001010000"));
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    f.file(QStringLiteral("a/f.txt"), "x", QDateTime::currentDateTime().addSecs(-7200));
    CTandemweaverDlg& w = f.start();
    w.MinimizeToTray();
    w.m_menus->Action(CmdTraySynchronize)->trigger();
    // The copy exists as soon as trigger returns, so the run finished within it.
    EXPECT_TRUE(QFileInfo::exists(f.env.path(QStringLiteral("b/f.txt"))));
    EXPECT_TRUE(w.IsInTray());
}

TEST(Tray, SchedulerKeepsRunningInTheTray)
{
    WindowFixture f(true);
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    f.file(QStringLiteral("a/f.txt"), "x", QDateTime::currentDateTime().addSecs(-7200));
    f.set(QStringLiteral("SyncInterval"), QStringLiteral("1"));
    f.set(QStringLiteral("NextSync"), QStringLiteral("1"));
    CTandemweaverDlg& w = f.start();
    w.MinimizeToTray();
    // With interval 1 and countdown 1, a single tick is enough to start a run.
    f.ticks->Fire();
    EXPECT_TRUE(QFileInfo::exists(f.env.path(QStringLiteral("b/f.txt"))));
    EXPECT_TRUE(w.IsInTray());
}

TEST(Lifecycle, EveryWayOfEnding)
{
    for (const Ending& e : Endings) {
        SCOPED_TRACE(e.name);
        WindowFixture f(true);
        // Written before start, so any deletion seen afterwards comes from the ending.
        setMarkers();
        CTandemweaverDlg& w = f.start();
        w.show();
        int endedSignals = 0;
        // Counts ended emissions; each way must emit exactly one.
        QObject::connect(&w, &CTandemweaverDlg::ended, [&] { ++endedSignals; });
        if (e.way == Way::TrayExit)
            w.MinimizeToTray();
        end(w, e.way);

        EXPECT_TRUE(w.HasEnded());
        EXPECT_EQ(w.Result(), e.result);
        EXPECT_EQ(endedSignals, 1);
        EXPECT_FALSE(w.isVisible());
        // The tick source is stopped at the end.
        EXPECT_FALSE(f.ticks->active);
        EXPECT_EQ(markerPresent(RegistryRoot::LocalMachine), !e.markersDeleted);
        EXPECT_EQ(markerPresent(RegistryRoot::CurrentUser), !e.markersDeleted);
        EXPECT_EQ(f.tray->deletes, e.trayDeleted ? 1 : 0);
        EXPECT_TRUE(f.prompter.asked.empty());

        // An ended window starts nothing more.
        f.ticks->active = true;
        f.set(QStringLiteral("SyncInterval"), QStringLiteral("1"));
        f.set(QStringLiteral("NextSync"), QStringLiteral("1"));
        f.ticks->Fire();
        EXPECT_EQ(f.get(QStringLiteral("NextSync")), QStringLiteral("1"));
    }
}

TEST(Lifecycle, EndingDuringARunWaitsForTheRunToWindDown)
{
    for (const Ending& e : Endings) {
        SCOPED_TRACE(e.name);
        WindowFixture f(true);
        f.set(QStringLiteral("Options"), QStringLiteral("1001010000"));
        setMarkers();
        f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
        // Four old files keep the run going long enough for the queued timer to fire inside it.
        for (int i = 0; i < 4; ++i)
            f.file(QStringLiteral("a/f%1.txt").arg(i), "x", QDateTime::currentDateTime().addSecs(-7200));
        CTandemweaverDlg& w = f.start();
        w.show();
        if (e.way == Way::TrayExit)
            w.MinimizeToTray();
        bool endedInside = true;
        bool stoppedInside = false;
        // Runs inside the click's run, so the ending is asked for while copying is in progress.
        QTimer::singleShot(0, [&] {
            end(w, e.way);
            endedInside = w.HasEnded();
            stoppedInside = !w.m_engine.m_syncRunning;
            // A second start request while ending is not taken.
            w.m_startButton->click();
        });
        // The click returns only after the run has wound down and the window has ended.
        w.m_startButton->click();

        // Inside, the engine had already stopped while the window hadn't ended yet.
        EXPECT_FALSE(endedInside);
        EXPECT_TRUE(stoppedInside);
        EXPECT_TRUE(w.HasEnded());
        EXPECT_EQ(w.Result(), e.result);
        EXPECT_EQ(w.RunDepth(), 0);
        EXPECT_FALSE(w.m_engine.m_syncRunning);
        // Text 500 is the status after a stopped run.
        EXPECT_EQ(w.m_statusLine->text(), f.text(500));
        // No end message for a stopped run, and nothing started after the end.
        EXPECT_TRUE(f.prompter.asked.empty());
        // A single start line means the second click started no run.
        EXPECT_EQ(f.historyText().count(QStringLiteral("New synchronization process started")), 1);
        EXPECT_EQ(markerPresent(RegistryRoot::CurrentUser), !e.markersDeleted);
    }
}

TEST(Lifecycle, LanguageChangeDuringARunRelabelsAndLeavesTheRunAlone)
{
    WindowFixture f;
    // End message, history and synchronization at start all on.
    f.set(QStringLiteral("Options"), QStringLiteral("1001110000"));
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    CTandemweaverDlg& w = f.start();
    // Captured before the language changes, to prove the new language gives other texts.
    const QString englishStart = f.text(25);
    EXPECT_EQ(f.prompter.messageTexts().size(), 1); // the start-up run's end message
    // Cleared so the later count covers only the click's run.
    f.prompter.asked.clear();
    // Added after the start-up run, so the click's run has three files to copy.
    for (int i = 0; i < 3; ++i)
        f.file(QStringLiteral("a/f%1.txt").arg(i), "x", QDateTime::currentDateTime().addSecs(-7200));

    bool runningAfter = false;
    int depthAfter = 0;
    QString captionAfter;
    QTimer::singleShot(0, [&] {
        f.set(QStringLiteral("Language"), QStringLiteral("[1031]"));
        // Re-running initialisation inside the run relabels the controls in the new language.
        w.OnInitDialog();
        runningAfter = w.m_engine.m_syncRunning;
        depthAfter = w.RunDepth();
        captionAfter = w.m_startButton->text();
    });
    // Only history lines added after this point are counted below.
    const QString historyBefore = f.historyText();
    w.m_startButton->click();

    CTranslation german; // reads the stored language, now German
    german.LoadLanguage();
    ASSERT_NE(german.GetText(25), englishStart);
    EXPECT_TRUE(runningAfter);
    EXPECT_EQ(depthAfter, 1);
    // During the run the start button shows text 475; after it, text 25, both in the new language.
    EXPECT_EQ(captionAfter, german.GetText(475));
    EXPECT_EQ(w.m_startButton->text(), german.GetText(25));
    EXPECT_EQ(w.m_addButton->text(), german.GetText(15));
    EXPECT_EQ(w.m_statusLine->text(), german.GetText(135));
    // One run: all files copied, the end message once, one start line.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QFileInfo::exists(f.env.path(QStringLiteral("b/f%1.txt").arg(i))));
    ASSERT_EQ(f.prompter.messageTexts().size(), 1);
    // The end message begins with text 130 in the new language and a blank line.
    EXPECT_TRUE(f.prompter.messageTexts().value(0).startsWith(german.GetText(130) + QStringLiteral("\n\n")));
    EXPECT_EQ(f.historyText()
                  .mid(historyBefore.size())
                  .count(QStringLiteral("New synchronization process started")),
              1);
}

TEST(Tray, DesktopTrayWithoutANotificationAreaLeavesTheWindow)
{
    // The offscreen platform, like a plain virtual display, has no notification area.
    WindowFixture f;
    // Built directly rather than through f.start(), with manual ticks of its own, so OnInitDialog
    // has to be called by hand.
    CTandemweaverDlg w(f.prompter, nullptr, std::make_unique<twtest::ManualTicks>());
    w.OnInitDialog();
    w.show();
    w.MinimizeToTray();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.IsInTray());
}

// Enter in a field commits the field and Escape does nothing: a key meant for
// the field must never end the program and, with it, the scheduled runs.
TEST(Lifecycle, EnterAndEscapeNeverEndTheProgram)
{
    WindowFixture f(true);
    CTandemweaverDlg& w = f.start();
    w.show();
    w.m_minutesEdit->setFocus();
    // Cleared so the typed keys make up the whole field.
    w.m_minutesEdit->setText(QString());
    for (const QChar digit : QStringLiteral("30")) {
        // Each key press carries both its key code and its text, as typing does.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + digit.digitValue(), Qt::NoModifier, QString(digit));
        QApplication::sendEvent(w.m_minutesEdit, &press);
    }
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Escape)}) {
        // Each key goes both to the field and to the window itself.
        pressKey(w.m_minutesEdit, key);
        pressKey(&w, key);
    }
    EXPECT_FALSE(w.HasEnded());
    EXPECT_TRUE(f.ticks->active);
    // The typed 30 was committed as the interval.
    EXPECT_EQ(f.get(QStringLiteral("SyncInterval")), QStringLiteral("30"));
    EXPECT_TRUE(f.prompter.asked.empty());
}

TEST(Lifecycle, IntervalFieldsTakeDigitsWithinTheirRangeOnly)
{
    WindowFixture f(true);
    CTandemweaverDlg& w = f.start();
    w.show();
    // Sends each character as a key press: a digit with its own key code, anything else as Key_A
    // carrying the character's text. Returns what the field kept.
    const auto type = [](QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->setText(QString());
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A,
                            Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
        }
        return edit->text();
    };
    EXPECT_EQ(type(w.m_minutesEdit, QStringLiteral("abc")), QString());
    // Minutes refuse a second digit that would pass 59, hours one that would pass 23, and days
    // keep at most six digits.
    EXPECT_EQ(type(w.m_minutesEdit, QStringLiteral("75")), QStringLiteral("7"));
    EXPECT_EQ(type(w.m_hoursEdit, QStringLiteral("23")), QStringLiteral("23"));
    EXPECT_EQ(type(w.m_hoursEdit, QStringLiteral("24")), QStringLiteral("2"));
    EXPECT_EQ(type(w.m_daysEdit, QStringLiteral("99999999999")), QStringLiteral("999999"));
    EXPECT_FALSE(w.HasEnded());
}
