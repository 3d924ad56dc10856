// What the desktop around the window expects of it: the end of a run told as
// a notification while the window is in the tray, the title and the tray's
// tool tip following a run, and a project file named on the command line.
#include "folders/Entries.h"
#include "folders/gui/ProjectCommands.h"
#include "support/gui/WindowFixture.h"
#include "window/CTandemweaverApp.h"
#include "window/Commands.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

using namespace tw;
using twtest::hoursAgo;
using twtest::newerFilesOnFirstSide;
using twtest::WindowFixture;

namespace {

// Counts plain files only; subfolders are not included.
int filesIn(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::Files).size());
}

// Runs fn the first time the window lets events through.
void whenEventsRun(std::function<void()> fn)
{
    // A zero-delay single-shot timer fires only once the event loop runs. That lets a test act in
    // the middle of a run, which lets events through as it copies.
    QTimer::singleShot(0, std::move(fn));
}

// Options used by the tests that expect the end-of-run message, as a box or as a notification.
const QString ConfirmOn = QStringLiteral("1001010000");

QString progressTitle(const QString& where)
{
    // The progress title is the plain title, a space, an em dash, a space, and then the text for
    // where the run stands.
    return CTandemweaverDlg::PlainTitle() + QStringLiteral(" \u2014 ") + where;
}

QStringList rowTexts(const QTreeWidget* list, int column)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(column);
    return texts;
}

// Runs the window as the program does with projectFile, ending it as soon as
// its events run.
CTandemweaverDlg::EndResult runWithProject(CTandemweaverDlg& w, const QString& projectFile)
{
    // The cancel is queued before RunModal, so the modal loop ends as soon as it first handles
    // events, after start-up has opened the project.
    whenEventsRun([&w] { w.OnCancel(); });
    return w.RunModal(projectFile);
}

} // namespace

TEST(EndOfRunInTheTray, IsADesktopNotificationInsteadOfABox)
{
    // start() runs start-up at once. The run below happens inside click(), which returns only once
    // the run has ended.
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
    // Exactly one notification, with the window's caption as its title. No prompter box is raised
    // at all.
    ASSERT_EQ(f.tray->notifications.size(), 1u);
    EXPECT_EQ(f.tray->notifications[0].title, f.text(5));
    EXPECT_TRUE(f.tray->notifications[0].text.startsWith(f.text(130)));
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
        // window() is used instead of start() so that notificationsWork can be set before
        // OnInitDialog runs.
        CTandemweaverDlg& w = f.window();
        f.tray->notificationsWork = c.notificationsWork;
        w.OnInitDialog();
        w.show();
        if (c.toTray)
            whenEventsRun([&] { w.m_menus->Action(CmdMinimizeToTray)->trigger(); });
        w.m_startButton->click();

        EXPECT_EQ(w.IsInTray(), c.toTray);
        EXPECT_TRUE(f.tray->notifications.empty());
        // In both cases the end of the run appears as one message box, and no notification is
        // sent.
        EXPECT_EQ(f.messageHeads(), QStringList({f.text(130)}));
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
        // Captures the title and tool tip at the first moment events run during the run.
        whenEventsRun([&] {
            titleDuring = w.windowTitle();
            toolTipDuring = f.tray->toolTip;
        });
        w.m_startButton->click();

        // Events first run right after the first copy, before it is counted.
        EXPECT_EQ(titleDuring, progressTitle(c.where));
        EXPECT_EQ(toolTipDuring, progressTitle(c.where));
        // Once the run ends, both go back to the plain title.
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
        // A second call during a run acts as the stop request.
        w.StartSynchronization(); // the stop request
    });
    w.StartSynchronization();

    EXPECT_EQ(toolTipDuring, progressTitle(QStringLiteral("pass 1, pair 1 of 1: 0 of 5 files")));
    // The stop is handled after the first copy, so only one of the five files reaches b.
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
    // Tool tips set before the run are skipped, so only the run's own changes are counted.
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
    // The bound is two (first progress and final plain text) plus one per 100 ms, plus one. For
    // example, a run of 450 ms allows at most 2 + 1 + 4 = 7 tool tips.
    EXPECT_LE(set.size(), 2 + 1 + ms / 100) << set.size() << " tool tips in " << ms << " ms";
    EXPECT_EQ(set.last(), CTandemweaverDlg::PlainTitle());
    EXPECT_TRUE(set.first().startsWith(progressTitle(QStringLiteral("pass 1, pair 1 of 1: "))))
        << set.first().toStdString();
}

TEST(ProjectOnTheCommandLine, OpensAfterStartUpAsFileOpenWould)
{
    WindowFixture f;
    f.setPairs({{QStringLiteral("stored1"), QStringLiteral("stored2")}});
    const QString one = FormatLocalEntry(f.dir(QStringLiteral("p/one")));
    const QString two = FormatLocalEntry(f.dir(QStringLiteral("p/two")));
    const QString skip = FormatLocalEntry(f.dir(QStringLiteral("p/one/skip")));
    // Raw project bytes with CRLF line ends: header, '=' underline, blank line, interval 30, a
    // second value 7, the first-side entry, the second-side entry, then an exceptions entry.
    const QString project = f.env.writeFile(
        QStringLiteral("work.qbrx"),
        "Quillbrix Synchronization Project\r\n=================================\r\n\r\n30\r\n7\r\n" +
            JoinEntries({one}).toLocal8Bit() + "\r\n" + JoinEntries({two}).toLocal8Bit() + "\r\n" +
            JoinEntries({skip}).toLocal8Bit() + "\r\n");
    const QString storedFolders1 = f.get(QStringLiteral("Folders1"));
    CTandemweaverDlg& w = f.window();

    EXPECT_EQ(runWithProject(w, project), CTandemweaverDlg::EndResult::Cancel);
    EXPECT_TRUE(f.prompter.asked.empty());
    EXPECT_EQ(w.m_state.m_folders1, QStringList({one}));
    EXPECT_EQ(w.m_state.m_folders2, QStringList({two}));
    EXPECT_EQ(w.m_state.m_exceptions, QStringList({skip}));
    // One pair row plus one row for the project's exception.
    EXPECT_EQ(w.m_folderList->topLevelItemCount(), 2);
    EXPECT_EQ(w.m_intervalMinutes, QStringLiteral("30"));
    // As after File > Open: the configuration keeps its lists, and Save
    // writes back to the project.
    EXPECT_EQ(f.get(QStringLiteral("Folders1")), storedFolders1);
    // The project path is kept, so a later Save goes to this file.
    EXPECT_EQ(w.m_projects->ProjectPath(), project);
}

TEST(ProjectOnTheCommandLine, AFileThatCannotBeOpenedIsReportedAndStartUpGoesOn)
{
    struct Case
    {
        const char* name;
        QString relative;
        QByteArray content; // empty: not written
        bool folder;
        QString reason;
    } cases[] = {
        {"missing", QStringLiteral("gone.qbrx"), {}, false, QStringLiteral("No such file")},
        {"a folder", QStringLiteral("dir.qbrx"), {}, true, QStringLiteral("Is a folder")},
        {"not a project", QStringLiteral("notes.qbrx"), "shopping list\r\n", false,
         QStringLiteral("not a synchronization project")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        f.setPairs({{QStringLiteral("stored1"), QStringLiteral("stored2")}});
        // A missing file is left unwritten, a folder is created in its place, and content is
        // written only when it is not empty.
        QString path = f.env.path(c.relative);
        if (c.folder)
            path = f.dir(c.relative);
        else if (!c.content.isEmpty())
            path = f.env.writeFile(c.relative, c.content);
        CTandemweaverDlg& w = f.window();

        EXPECT_EQ(runWithProject(w, path), CTandemweaverDlg::EndResult::Cancel);
        ASSERT_EQ(f.prompter.asked.size(), 1u);
        // The report is one critical box under the window's caption. It names the path and the
        // reason for that case.
        EXPECT_EQ(f.prompter.asked[0].icon, Prompter::Icon::Critical);
        EXPECT_EQ(f.prompter.asked[0].caption, f.text(5));
        EXPECT_TRUE(f.prompter.asked[0].text.contains(path)) << f.prompter.asked[0].text.toStdString();
        EXPECT_TRUE(f.prompter.asked[0].text.contains(c.reason)) << f.prompter.asked[0].text.toStdString();
        // Start-up went on with the stored lists, and no Save goes to the file.
        EXPECT_EQ(rowTexts(w.m_folderList, 0).size(), 1);
        EXPECT_EQ(w.m_state.m_folders1, SplitEntries(f.get(QStringLiteral("Folders1"))));
        EXPECT_TRUE(w.m_projects->ProjectPath().isEmpty());
        // Start-up still reached the point where the tick source is started.
        EXPECT_TRUE(f.ticks->starts > 0);
    }
}

TEST(ProjectOnTheCommandLine, TheArgumentIsTheFirstThatIsNotAnOption)
{
    const QString program = QStringLiteral("tandemweaver");
    struct Case
    {
        // The program name comes first, as in a real argument list.
        QStringList arguments;
        QString expected;
    } cases[] = {
        {{program}, QString()},
        {{program, QStringLiteral("/home/u/work.qbrx")}, QStringLiteral("/home/u/work.qbrx")},
        {{program, QStringLiteral("--unknown"), QStringLiteral("work.qbrx"), QStringLiteral("more.qbrx")},
         QStringLiteral("work.qbrx")},
        {{program, QStringLiteral("--"), QStringLiteral("-odd.qbrx")}, QStringLiteral("-odd.qbrx")},
        {{program, QStringLiteral("file:///home/u/my%20work.qbrx")}, QStringLiteral("/home/u/my work.qbrx")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // Options are skipped and later arguments ignored. A lone "--" ends the options, so
        // "-odd.qbrx" counts. A file URL becomes a local path, with %20 decoded to a space.
        EXPECT_EQ(CTandemweaverApp::ProjectArgument(c.arguments), c.expected);
    }
}
