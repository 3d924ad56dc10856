// The history commands as the main window's menu and the dry run reach them.
#include "history/History.h"
#include "support/gui/WindowFixture.h"
#include "window/Commands.h"

#include <QAction>
#include <QFile>
#include <QPrinter>

using namespace tw;
using twtest::WindowFixture;

TEST(WindowHistoryMenu, ShowClearAndPrintUseTheWindowsHistoryFolder)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    const QString file = HistoryFilePath(w.m_state.m_historyFolder);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::Append));
    out.write("an entry\r\n");
    out.close();

    w.m_menus->Action(CmdShowHistory)->trigger();
    EXPECT_EQ(f.prompter.opened, QList<QUrl>({QUrl::fromLocalFile(file)}));

    // Printing cancelled in the print dialog: the user is told it was not printed.
    f.prompter.printers.push_back([](QPrinter&) { return false; });
    w.m_menus->Action(CmdPrintHistory)->trigger();
    EXPECT_EQ(f.prompter.messageTexts(), QStringList({f.text(620)}));

    f.prompter.answers = {Prompter::Answer::Yes};
    w.m_menus->Action(CmdClearHistory)->trigger();
    EXPECT_EQ(f.prompter.messageTexts(), QStringList({f.text(620), f.text(510), f.text(520)}));
    EXPECT_EQ(QString::fromLatin1(twtest::TestEnvironment::readFile(file)).remove(QLatin1Char('\r')),
              HistoryHeader);
}

TEST(WindowHistoryMenu, MissingHistoryFileIsReportedInTheErrorBox)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    ASSERT_TRUE(QFile::remove(HistoryFilePath(w.m_state.m_historyFolder)));
    w.m_menus->Action(CmdPrintHistory)->trigger();
    ASSERT_EQ(f.prompter.asked.size(), 1u);
    EXPECT_EQ(f.prompter.asked[0].icon, Prompter::Icon::Critical);
    EXPECT_TRUE(f.prompter.asked[0].text.contains(QStringLiteral("history.txt")));
}

TEST(WindowHistoryMenu, TheCheckWritesItsHistoryAndShowsItsPreviewInsteadOfOpeningIt)
{
    WindowFixture f;
    f.set(QStringLiteral("Options"), QStringLiteral("0001010000"));
    CTandemweaverDlg& w = f.start();
    f.prompter.answers = {Prompter::Answer::Yes};
    bool previewed = false;
    f.prompter.dialogs.push_back([&](QDialog& d) {
        previewed = d.objectName() == QLatin1String("PlanPreviewDlg");
        return false;
    });
    w.m_menus->Action(CmdSynchronizationCheck)->trigger();
    EXPECT_TRUE(previewed);
    EXPECT_TRUE(f.prompter.opened.isEmpty());
    EXPECT_TRUE(f.historyText().contains(QStringLiteral("(only fake synchronization, no real copying)")));
}
