// What the desktop around the window expects of it: the end of a run told as
// a notification while the window is in the tray.
#include "support/gui/WindowFixture.h"
#include "window/Commands.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

using namespace tw;
using twtest::WindowFixture;

namespace {

QDateTime hoursAgo(int hours)
{
    return QDateTime::currentDateTime().addSecs(-3600 * hours);
}

// A pair a -> b with n files newer on side a.
void newerFilesOnFirstSide(WindowFixture& f, int n)
{
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    for (int i = 0; i < n; ++i)
        f.file(QStringLiteral("a/f%1.txt").arg(i), "x", hoursAgo(2));
}

int filesIn(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::Files).size());
}

// Runs fn the first time the window lets events through.
void whenEventsRun(std::function<void()> fn)
{
    QTimer::singleShot(0, std::move(fn));
}

const QString ConfirmOn = QStringLiteral("1001010000");

} // namespace

TEST(EndOfRunInTheTray, IsADesktopNotificationInsteadOfABox)
{
    WindowFixture f(true);
    f.set(QStringLiteral("Options"), ConfirmOn);
    newerFilesOnFirstSide(f, 3);
    CTandemweaverDlg& w = f.start();
    w.show();
    // The user starts a run and puts the window away while it goes.
    whenEventsRun([&] { w.m_menus->Action(CmdMinimizeToTray)->trigger(); });
    w.m_startButton->click();

    EXPECT_TRUE(w.IsInTray());
    EXPECT_EQ(filesIn(f.env.path(QStringLiteral("b"))), 3);
    ASSERT_EQ(f.tray->notifications.size(), 1u);
    EXPECT_EQ(f.tray->notifications[0].title, f.text(5));
    EXPECT_EQ(f.tray->notifications[0].text, f.text(130));
    EXPECT_TRUE(f.prompter.asked.empty());
    EXPECT_EQ(w.m_statusLine->text(), f.text(135));
}

TEST(EndOfRunInTheTray, KeepsItsBoxWhereNoNotificationCanBeShown)
{
    struct Case
    {
        const char* name;
        bool toTray;
        bool notificationsWork;
    } cases[] = {
        {"window on screen", false, true},
        {"in the tray without a notification server", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f(true);
        f.set(QStringLiteral("Options"), ConfirmOn);
        newerFilesOnFirstSide(f, 2);
        CTandemweaverDlg& w = f.window();
        f.tray->notificationsWork = c.notificationsWork;
        w.OnInitDialog();
        w.show();
        if (c.toTray)
            whenEventsRun([&] { w.m_menus->Action(CmdMinimizeToTray)->trigger(); });
        w.m_startButton->click();

        EXPECT_EQ(w.IsInTray(), c.toTray);
        EXPECT_TRUE(f.tray->notifications.empty());
        EXPECT_EQ(f.prompter.messageTexts(), QStringList({f.text(130)}));
    }
}

TEST(EndOfRunInTheTray, OtherMessagesKeepTheirBoxes)
{
    WindowFixture f(true);
    f.set(QStringLiteral("Options"), ConfirmOn);
    newerFilesOnFirstSide(f, 1);
    CTandemweaverDlg& w = f.start();
    w.show();
    w.MinimizeToTray();
    ASSERT_TRUE(w.IsInTray());
    // A run refused for a missing folder must be answered, tray or not.
    QDir(f.env.path(QStringLiteral("b"))).removeRecursively();
    w.StartSynchronization();

    EXPECT_TRUE(f.tray->notifications.empty());
    const QStringList messages = f.prompter.messageTexts();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(f.text(810)));
}
