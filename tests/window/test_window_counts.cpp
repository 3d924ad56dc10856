// A count and its noun in the window's messages and the history it writes: an
// undo of one change says "1 change", in each language's own form.
#include "support/gui/WindowFixture.h"
#include "window/Commands.h"

#include <QAction>

using namespace tw;
using twtest::WindowFixture;

TEST(WindowCounts, AnUndoOfOneChangeSaysChangeInItsMessageAndTheHistory)
{
    struct Case
    {
        const char* tag;
        const char* message;
        const char* history;
    } cases[] = {
        {"[1033]",
         "Undo finished: 1 change undone, 0 files left alone because they changed after the run, 0 failed.",
         ": 1 change undone, 0 files left alone, 0 failed"},
        // None is singular in French, and the failures are counted in words that fit any number.
        {"[1036]",
         "Annulation terminée : 1 modification annulée, 0 fichier laissé tel quel car modifié après "
         "l'exécution, échecs : 0.",
         " : 1 modification annulée, 0 fichier laissé tel quel, échecs : 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        WindowFixture f;
        f.set(QStringLiteral("Language"), QString::fromLatin1(c.tag));
        f.set(QStringLiteral("Options"), QStringLiteral("0001010000"));
        f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
        f.file(QStringLiteral("a/x.txt"), "new", twtest::hoursAgo(1));
        f.file(QStringLiteral("b/x.txt"), "old", twtest::hoursAgo(5));
        CTandemweaverDlg& w = f.start();
        w.m_menus->Action(CmdStartSynchronization)->trigger();

        f.prompter.asked.clear();
        f.prompter.answers = {Prompter::Answer::Yes, Prompter::Answer::Ok};
        w.m_menus->Action(CmdUndoLastRun)->trigger();
        ASSERT_EQ(f.prompter.asked.size(), 2u);
        EXPECT_EQ(f.prompter.asked[1].text, QString::fromUtf8(c.message));
        EXPECT_TRUE(f.historyText().contains(QString::fromUtf8(c.history))) << f.historyText().toStdString();
    }
}
