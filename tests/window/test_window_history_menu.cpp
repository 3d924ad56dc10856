// The history commands as the main window's menu and the dry run reach them.
#include "history/History.h"
#include "support/gui/WindowFixture.h"
#include "ui/TextViewer.h"
#include "versions/VersionStore.h"
#include "window/Commands.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTextBrowser>
#include <QTreeWidget>

using namespace tw;
using twtest::WindowFixture;

// Show, print and clear all work on the file that HistoryFilePath builds from the started window's
// history folder, so the test writes its entry into that same file and does not pick a path of its
// own.
TEST(WindowHistoryMenu, ShowClearAndPrintUseTheWindowsHistoryFolder)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    const QString file = HistoryFilePath(w.m_state.m_historyFolder);
    QFile out(file);
    // Opening in Append mode keeps what the window already wrote at start-up, and the added line
    // gives the clear below something to remove.
    ASSERT_TRUE(out.open(QIODevice::Append));
    out.write("an entry\r\n");
    out.close();

    // When the desktop opener succeeds, showing the history only hands the file to it as a
    // local-file URL, which the scripted prompter records in opened.
    w.m_menus->Action(CmdShowHistory)->trigger();
    EXPECT_EQ(f.prompter.opened, QList<QUrl>({QUrl::fromLocalFile(file)}));

    // Printing cancelled in the print dialog: the user is told it was not printed.
    f.prompter.printers.push_back([](QPrinter&) { return false; });
    w.m_menus->Action(CmdPrintHistory)->trigger();
    // messageTexts gathers every box across the commands that follow, so the later check lists
    // this text first and then the two the clear adds.
    EXPECT_EQ(f.prompter.messageTexts(), QStringList({f.text(620)}));

    // The clear asks before it acts; the queued Yes lets it go on and add its two further boxes.
    f.prompter.answers = {Prompter::Answer::Yes};
    w.m_menus->Action(CmdClearHistory)->trigger();
    EXPECT_EQ(f.prompter.messageTexts(), QStringList({f.text(620), f.text(510), f.text(520)}));
    // After the clear the file holds only HistoryHeader. Carriage returns are stripped before
    // comparing because the file is written with CR-LF line ends, as the entry above was.
    EXPECT_EQ(QString::fromLatin1(twtest::TestEnvironment::readFile(file)).remove(QLatin1Char('\r')),
              HistoryHeader);
}

TEST(WindowHistoryMenu, MissingHistoryFileIsReportedInTheErrorBox)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    // The file is removed only after start() has run, so the failure comes from the print command
    // itself and not from start-up.
    ASSERT_TRUE(QFile::remove(HistoryFilePath(w.m_state.m_historyFolder)));
    w.m_menus->Action(CmdPrintHistory)->trigger();
    // Exactly one box: the critical error naming history.txt, and no print dialog result.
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
    // The hook receives the modal dialog in place of running it; returning false acts like a
    // cancel, so no copying follows the preview.
    f.prompter.dialogs.push_back([&](QDialog& d) {
        previewed = d.objectName() == QLatin1String("PlanPreviewDlg");
        return false;
    });
    w.m_menus->Action(CmdSynchronizationCheck)->trigger();
    EXPECT_TRUE(previewed);
    // Nothing is handed to the desktop: the check's outcome is the preview, while its note still
    // goes into the history file.
    EXPECT_TRUE(f.prompter.opened.isEmpty());
    EXPECT_TRUE(f.historyText().contains(QStringLiteral("(only fake synchronization, no real copying)")));
}

TEST(WindowHistoryMenu, WhenTheDesktopCannotOpenThemHistoryAndHelpOpenInWindowsOfOurOwn)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    const QString file = HistoryFilePath(w.m_state.m_historyFolder);

    // The two scripted failures are used in order, the first by the history file and the second by
    // the help page. Both openings are still recorded in opened, and neither failure produces a
    // message box; each falls back to a TextViewer inside the window.
    f.prompter.desktop = {{DesktopOpen::Failure::NoApplication, QStringLiteral("text/plain")},
                          {DesktopOpen::Failure::NoOpener, QString()}};
    w.m_menus->Action(CmdShowHistory)->trigger();
    w.m_menus->Action(CmdShowHelp)->trigger();

    EXPECT_EQ(f.prompter.opened, QList<QUrl>({QUrl::fromLocalFile(file),
                                              QUrl::fromLocalFile(f.env.programFolder() + "/help.html")}));
    EXPECT_TRUE(f.prompter.messageTexts().isEmpty());
    auto* history = w.findChild<TextViewer*>(QStringLiteral("HistoryViewer"));
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    auto* text = qobject_cast<QPlainTextEdit*>(history->Content());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    // The read-only viewer's text has no final newline and no carriage returns, so one newline is
    // added to it and the CRs are removed from the file text before comparing.
    EXPECT_EQ(text->toPlainText() + QLatin1Char('\n'), f.historyText().remove(QLatin1Char('\r')));
    auto* help = w.findChild<TextViewer*>(QStringLiteral("HelpViewer"));
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_NE(qobject_cast<QTextBrowser*>(help->Content()), nullptr);
    EXPECT_TRUE(help->Note()->text().contains(f.text(1044)));
}

TEST(WindowHistoryMenu, PreviousVersionsOfBothSidesAskWhichSideFirst)
{
    WindowFixture f;
    // One pair, with a versions folder on each side, so the command has two candidates to offer.
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    const QString first = f.dir(QStringLiteral("a/") + VersionsFolderName);
    const QString second = f.dir(QStringLiteral("b/") + VersionsFolderName);
    CTandemweaverDlg& w = f.start();
    // The versions command acts on the selected pair, so the first row is made current before any
    // trigger.
    w.m_folderList->setCurrentItem(w.m_folderList->topLevelItem(0));

    struct Case
    {
        const char* name;
        int choice; // Folder 1, Folder 2, Cancel
        QList<QUrl> opened;
    };
    // Each case's choice is the index of the button pressed in the question, and opened lists what
    // must reach the desktop afterwards; index 2 opens nothing.
    const Case cases[] = {
        {"first", 0, {QUrl::fromLocalFile(first)}},
        {"second", 1, {QUrl::fromLocalFile(second)}},
        {"cancelled", 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The prompter keeps its records between triggers, so each case clears them to see only
        // its own question and openings.
        f.prompter.asked.clear();
        f.prompter.opened.clear();
        f.prompter.choices = {c.choice};

        w.m_menus->Action(CmdShowVersions)->trigger();

        ASSERT_FALSE(f.prompter.asked.empty());
        const auto& question = f.prompter.asked[0];
        EXPECT_EQ(question.kind, QStringLiteral("choice"));
        EXPECT_TRUE(question.text.startsWith(f.text(1046)));
        EXPECT_TRUE(question.text.contains(f.text(60) + QStringLiteral(": ") + first));
        EXPECT_TRUE(question.text.contains(f.text(65) + QStringLiteral(": ") + second));
        EXPECT_EQ(question.choices, QStringList({f.text(1047), f.text(1048), f.text(186)}));
        EXPECT_EQ(f.prompter.opened, c.opened);
    }

    // The desktop cannot open the chosen one: the user is told why and gets its path.
    f.prompter.asked.clear();
    // Choices are used in order: 1 picks the second folder in the first question, and 0 answers
    // the next choice box that follows the failed opening.
    f.prompter.choices = {1, 0};
    f.prompter.desktop = {{DesktopOpen::Failure::NoApplication, QStringLiteral("inode/directory")}};
    w.m_menus->Action(CmdShowVersions)->trigger();
    // Three boxes in all; the third names the chosen folder's path and the type the desktop could
    // not open, and that path is also placed on the clipboard.
    ASSERT_EQ(f.prompter.asked.size(), 3u);
    EXPECT_TRUE(f.prompter.asked[2].text.contains(second));
    EXPECT_TRUE(f.prompter.asked[2].text.contains(QStringLiteral("inode/directory")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), second);

    // One side only: no question.
    ASSERT_TRUE(QDir(first).removeRecursively());
    // With the first side's versions folder removed, only the second remains and is opened without
    // the choice question.
    f.prompter.asked.clear();
    f.prompter.opened.clear();
    w.m_menus->Action(CmdShowVersions)->trigger();
    EXPECT_EQ(f.prompter.opened, QList<QUrl>({QUrl::fromLocalFile(second)}));
    EXPECT_EQ(f.prompter.asked.size(), 1u);
}
