// What the desktop around the window expects of it: the end of a run told as
// a notification while the window is in the tray, and the title and the
// tray's tool tip following a run.
#include "support/gui/WindowFixture.h"
#include "window/Commands.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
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

QString progressTitle(const QString& where)
{
    return CTandemweaverDlg::PlainTitle() + QStringLiteral(" \u2014 ") + where;
}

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

TEST(RunInTheTitle, TitleAndToolTipShowWhereTheRunStandsThenGoBack)
{
    struct Case
    {
        const char* name;
        const char* language;
        QString where;
    } cases[] = {
        {"English", "[1033]", QStringLiteral("pass 1, pair 1 of 1: 0 of 3 files")},
        {"German", "[1031]", QStringLiteral("Durchgang 1, Paar 1 von 1: 0 von 3 Dateien")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f(true);
        f.set(QStringLiteral("Language"), QString::fromLatin1(c.language));
        f.set(QStringLiteral("Options"), QStringLiteral("0001010000"));
        newerFilesOnFirstSide(f, 3);
        CTandemweaverDlg& w = f.start();
        EXPECT_EQ(w.windowTitle(), CTandemweaverDlg::PlainTitle());
        EXPECT_EQ(f.tray->toolTip, CTandemweaverDlg::PlainTitle());

        QString titleDuring, toolTipDuring;
        whenEventsRun([&] {
            titleDuring = w.windowTitle();
            toolTipDuring = f.tray->toolTip;
        });
        w.m_startButton->click();

        // Events first run right after the first copy, before it is counted.
        EXPECT_EQ(titleDuring, progressTitle(c.where));
        EXPECT_EQ(toolTipDuring, progressTitle(c.where));
        EXPECT_EQ(w.windowTitle(), CTandemweaverDlg::PlainTitle());
        EXPECT_EQ(f.tray->toolTip, CTandemweaverDlg::PlainTitle());
    }
}

TEST(RunInTheTitle, AStoppedRunLeavesThePlainTitle)
{
    WindowFixture f(true);
    f.set(QStringLiteral("Options"), QStringLiteral("0001010000"));
    newerFilesOnFirstSide(f, 5);
    CTandemweaverDlg& w = f.start();
    w.show();
    w.MinimizeToTray();
    QString toolTipDuring;
    whenEventsRun([&] {
        toolTipDuring = f.tray->toolTip;
        w.StartSynchronization(); // the stop request
    });
    w.StartSynchronization();

    EXPECT_EQ(toolTipDuring, progressTitle(QStringLiteral("pass 1, pair 1 of 1: 0 of 5 files")));
    EXPECT_EQ(filesIn(f.env.path(QStringLiteral("b"))), 1);
    EXPECT_EQ(w.windowTitle(), CTandemweaverDlg::PlainTitle());
    EXPECT_EQ(f.tray->toolTip, CTandemweaverDlg::PlainTitle());
}

TEST(RunInTheTitle, ChangesAtMostEveryTenthOfASecondNotPerFile)
{
    WindowFixture f(true);
    f.set(QStringLiteral("Options"), QStringLiteral("0001010000"));
    const int files = 300;
    newerFilesOnFirstSide(f, files);
    CTandemweaverDlg& w = f.start();
    const qsizetype before = f.tray->toolTips.size();
    QElapsedTimer took;
    took.start();
    w.m_startButton->click();
    const qint64 ms = took.elapsed();

    ASSERT_EQ(filesIn(f.env.path(QStringLiteral("b"))), files);
    const QStringList set = f.tray->toolTips.mid(before);
    // The first progress, one more per tenth of a second at most, and the
    // plain text at the end; every copied file lets events through, so a
    // change per file would show here as hundreds.
    ASSERT_GE(set.size(), 2);
    EXPECT_LE(set.size(), 2 + 1 + ms / 100) << set.size() << " tool tips in " << ms << " ms";
    EXPECT_EQ(set.last(), CTandemweaverDlg::PlainTitle());
    EXPECT_TRUE(set.first().startsWith(progressTitle(QStringLiteral("pass 1, pair 1 of 1: "))))
        << set.first().toStdString();
}
