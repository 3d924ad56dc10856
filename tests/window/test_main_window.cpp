// Start-up of the main window: history folder, labels and menus, option flags,
// the folder list, the check boxes and the Help menu.
#include "folders/Entries.h"
#include "folders/ProjectFile.h"
#include "history/History.h"
#include "language/TextFill.h"
#include "platform/Registry.h"
#include "settings/ProgramVersion.h"
#include "support/gui/WindowFixture.h"
#include "window/Commands.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>

using namespace tw;
using twtest::WindowFixture;

namespace {

// Collects one column's text from every top-level row, in row order; a row with nothing in that
// column gives an empty string, which the folder-list tests compare against.
QStringList rowTexts(const QTreeWidget* list, int column)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(column);
    return texts;
}

// How many pixels of the list's viewport below its last row are drawn darker
// than its white background: the hint's letters, or nothing.
int inkBelowTheRows(QTreeWidget* list)
{
    // Grabs what the viewport would paint, so the window must already be shown and its events
    // processed, as the callers do before using this.
    const QImage image = list->viewport()->grab().toImage();
    const int rows = list->topLevelItemCount();
    // Counting starts one pixel below the last row's rectangle; with no rows it starts at the top,
    // so the whole viewport is scanned.
    const int top = rows > 0 ? list->visualItemRect(list->topLevelItem(rows - 1)).bottom() + 1 : 0;
    // The result counts pixels, not letters: for example, a hint drawn in black adds one for every
    // dark pixel, and an empty area adds zero.
    int ink = 0;
    for (int y = top; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < 200 ? 1 : 0;
    return ink;
}

} // namespace

// Each row of the table names a stored "HistoryPath" value and whether the program folder holds a
// history file, then checks which folder start-up picks, what it writes back and where a copy
// lies.
TEST(MainWindowStartUp, HistoryFolderIsSettledForEachStoredValue)
{
    // Four kinds of stored value, turned into real strings by the switch below.
    enum class Stored { NotChosen, ProgramMarker, FolderWithoutFile, FolderWithFile };
    struct Case
    {
        const char* name;
        Stored stored;
        bool programHasFile;
        bool expectProgramFolder;
        bool expectCopyInFolder;
    } cases[] = {
        {"fresh value takes the config folder with a copy", Stored::NotChosen, true, false, true},
        {"fresh value without an installed file falls back", Stored::NotChosen, false, true, false},
        {"program folder marker", Stored::ProgramMarker, true, true, false},
        {"named folder gets a copy", Stored::FolderWithoutFile, true, false, true},
        {"named folder with no file anywhere", Stored::FolderWithoutFile, false, true, false},
        {"named folder keeps its own file", Stored::FolderWithFile, true, false, true},
    };
    // Every case builds a fresh fixture, so files and settings from one case cannot leak into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        const QString programFile = HistoryFilePath(f.env.programFolder());
        // Taking the program folder's history file away covers an installation without one; these
        // cases expect the program folder to be kept as the history folder.
        if (!c.programHasFile)
            QFile::remove(programFile);
        const QString named = f.dir(QStringLiteral("historyhere"));
        // A distinct text with a CRLF ending lets the later check prove that a file already in the
        // named folder is left as it was, not replaced by a copy.
        const QString ownText = QStringLiteral("own history\r\n");
        QString stored;
        switch (c.stored) {
        case Stored::NotChosen:
            stored = QStringLiteral("---");
            break;
        case Stored::ProgramMarker:
            stored = QStringLiteral("...\\");
            break;
        case Stored::FolderWithoutFile:
            stored = named;
            break;
        case Stored::FolderWithFile:
            stored = named;
            f.env.writeFile(QStringLiteral("historyhere/history.txt"), ownText.toLatin1());
            break;
        }
        // Set before start, because the value is read during start-up.
        f.set(QStringLiteral("HistoryPath"), stored);

        CTandemweaverDlg& w = f.start();

        const QString configFolder = f.config().ConfigFolder;
        // Example: "named folder with no file anywhere" stores the named folder but expects the
        // program folder, because no file exists to copy; "fresh value" with a file expects the
        // config folder.
        const QString expectedFolder = c.expectProgramFolder           ? f.env.programFolder()
                                       : c.stored == Stored::NotChosen ? configFolder
                                                                       : named;
        EXPECT_EQ(w.m_state.m_historyFolder, expectedFolder);
        // Only the not-chosen value is rewritten, to the config folder; every other stored value
        // stays exactly as it was, even when the window falls back to the program folder.
        const QString expectedStored = c.stored == Stored::NotChosen ? configFolder : stored;
        EXPECT_EQ(f.get(QStringLiteral("HistoryPath")), expectedStored);
        if (c.expectCopyInFolder) {
            EXPECT_TRUE(QFileInfo::exists(HistoryFilePath(expectedFolder)));
        }
        if (c.stored == Stored::FolderWithFile) {
            EXPECT_EQ(QString::fromLatin1(twtest::TestEnvironment::readFile(HistoryFilePath(named))),
                      ownText);
        }
        if (c.stored == Stored::ProgramMarker) {
            // Keeping the program folder must not leave a stray copy in the config folder.
            EXPECT_FALSE(QFileInfo::exists(HistoryFilePath(configFolder)));
        }
        // No case may ask the user anything.
        EXPECT_TRUE(f.prompter.asked.empty());
    }
}

// A second window on the same settings must keep both the stored folder and the file the first
// start prepared.
TEST(MainWindowStartUp, SecondStartChangesNothingInTheHistorySettings)
{
    WindowFixture f;
    f.set(QStringLiteral("HistoryPath"), QStringLiteral("---"));
    f.start();
    const QString afterFirst = f.get(QStringLiteral("HistoryPath"));
    const QString file = HistoryFilePath(afterFirst);
    const QByteArray content = twtest::TestEnvironment::readFile(file) + "line of the first run\r\n";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
    out.close();

    // The second window is built directly, sharing the fixture's prompter but with its own tray
    // and tick objects, so start-up has to be called by hand below.
    CTandemweaverDlg second(f.prompter, std::make_unique<twtest::ScriptedTray>(false),
                            std::make_unique<twtest::ManualTicks>());
    second.OnInitDialog();
    EXPECT_EQ(f.get(QStringLiteral("HistoryPath")), afterFirst);
    EXPECT_EQ(second.m_state.m_historyFolder, afterFirst);
    EXPECT_EQ(twtest::TestEnvironment::readFile(file), content);
}

TEST(MainWindowStartUp, ControlsTooltipsAndMenusCarryTheLanguagesTexts)
{
    // The strings are stored as the "Language" setting exactly as written.
    for (const char* language : {"[1033]", "[1031]", "[1036]"}) {
        SCOPED_TRACE(language);
        WindowFixture f;
        f.set(QStringLiteral("Language"), QString::fromLatin1(language));
        // window() returns the window before start-up, which lets the next check see the menu
        // state the template leaves.
        CTandemweaverDlg& w = f.window();
        // The template grays the language item until start-up.
        EXPECT_FALSE(w.m_menus->Action(CmdLanguageSelection)->isEnabled());
        w.OnInitDialog();

        // Every expected text comes from the fixture's text table under the chosen language, so
        // the same checks hold for all three languages.
        EXPECT_EQ(w.m_foldersGroup->title(), f.text(10));
        EXPECT_EQ(w.m_addButton->text(), f.text(15));
        EXPECT_EQ(w.m_removeButton->text(), f.text(20));
        EXPECT_EQ(w.m_startButton->text(), f.text(25));
        EXPECT_EQ(w.m_scheduleGroup->title(), f.text(30));
        EXPECT_EQ(w.m_behaviourGroup->title(), f.text(35));
        EXPECT_EQ(w.m_daysText->text(), f.text(40));
        EXPECT_EQ(w.m_hoursText->text(), f.text(45));
        EXPECT_EQ(w.m_minutesText->text(), f.text(50));
        EXPECT_EQ(w.m_autostartBox->text(), f.text(55));
        EXPECT_EQ(w.m_confirmBox->text(), f.text(175));
        EXPECT_EQ(w.m_folderList->headerItem()->text(0), f.text(60));
        EXPECT_EQ(w.m_folderList->headerItem()->text(1), f.text(65));

        EXPECT_EQ(w.m_folderList->toolTip(), f.text(760));
        EXPECT_EQ(w.m_addButton->toolTip(), f.text(765));
        EXPECT_EQ(w.m_removeButton->toolTip(), f.text(770));
        EXPECT_EQ(w.m_startButton->toolTip(), f.text(775));

        const QList<QAction*> popups = w.m_menus->Bar()->actions();
        // ASSERT stops the case here, so the indexing below never runs past a shorter list.
        ASSERT_EQ(popups.size(), 3);
        EXPECT_EQ(popups[0]->text(), f.text(200));
        EXPECT_EQ(popups[1]->text(), f.text(400));
        EXPECT_EQ(popups[2]->text(), f.text(250));

        // Pairs each command with the number of its expected text; the order of this table does
        // not matter for the checks.
        const std::pair<int, int> items[] = {
            {CmdOpenProject, 630},
            {CmdSaveProject, 640},
            {CmdSaveProjectAs, 650},
            {CmdMinimizeToTray, 205},
            {CmdStartSynchronization, 210},
            {CmdLanguageSelection, 215},
            {CmdExit, 220},
            {CmdOptions, 405},
            {CmdEditPair, 1021},
            {CmdFolder1Master, 700},
            {CmdFolder2Master, 705},
            {CmdRemoveMaster, 710},
            {CmdShowHistory, 410},
            {CmdPrintHistory, 600},
            {CmdClearHistory, 415},
            {CmdSynchronizationCheck, 420},
            {CmdShowVersions, 978},
            {CmdUndoLastRun, 977},
            {CmdShowHelp, 255},
            {CmdWebsite, 260},
            {CmdAbout, 265},
        };
        // Counting every non-separator item in the three popups proves the menus hold no item
        // missing from the table: with 21 entries, exactly 21 items must be found.
        int seen = 0;
        for (int p = 0; p < 3; ++p)
            for (QAction* a : w.m_menus->Popup(p)->actions())
                if (!a->isSeparator())
                    ++seen;
        EXPECT_EQ(seen, int(std::size(items)));
        for (const auto& [command, number] : items) {
            QAction* a = w.m_menus->Action(command);
            ASSERT_NE(a, nullptr);
            // Menu texts carry two leading spaces in front of the language text.
            EXPECT_EQ(a->text(), QStringLiteral("  ") + f.text(number)) << command;
            EXPECT_TRUE(a->isEnabled()) << command;
            // One 12 x 12 picture for the ticked and the unticked state.
            EXPECT_EQ(a->icon().pixmap(QSize(16, 16)).size(), QSize(12, 12)) << command;
        }
    }
}

// Position 0 of "Options" drives the confirmation box and position 1 the autostart box; the cases
// show that any character other than '0' there counts as on ("x100000000" ticks both) and that a
// missing position counts as off ("1" and "").
TEST(MainWindowStartUp, CheckBoxesFollowTheOptionFlags)
{
    struct Case
    {
        const char* options;
        bool confirm, autostart;
    } cases[] = {
        {"1001010000", true, false},  {"0100000000", false, true}, {"x100000000", true, true},
        {"0000000000", false, false}, {"1", true, false},          {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        WindowFixture f;
        f.set(QStringLiteral("Options"), QString::fromLatin1(c.options));
        CTandemweaverDlg& w = f.start();
        EXPECT_EQ(w.m_confirmBox->isChecked(), c.confirm);
        EXPECT_EQ(w.m_autostartBox->isChecked(), c.autostart);
        // The raw string is kept unchanged in the state, even when it is short, empty or holds an
        // "x".
        EXPECT_EQ(w.m_state.m_options, QString::fromLatin1(c.options));
        // Start-up leaves the first-tick flag set and no run going.
        EXPECT_TRUE(w.m_firstTick);
        EXPECT_FALSE(w.m_engine.m_syncRunning);
    }
}

// "SyncInterval" holds minutes: 1530 splits into 1 day (1440) + 1 hour (60) + 30 minutes, as the
// three edits show.
TEST(MainWindowStartUp, StartsTheOneMinuteBeatAndDoesNotRewriteTheCountdown)
{
    WindowFixture f;
    f.set(QStringLiteral("SyncInterval"), QStringLiteral("1530"));
    f.set(QStringLiteral("NextSync"), QStringLiteral("7"));
    CTandemweaverDlg& w = f.start();
    // The beat's period is in milliseconds: 60000 is one minute.
    EXPECT_EQ(f.ticks->period, 60000);
    EXPECT_EQ(f.ticks->starts, 1);
    EXPECT_EQ(f.get(QStringLiteral("NextSync")), QStringLiteral("7"));
    EXPECT_EQ(f.get(QStringLiteral("SyncInterval")), QStringLiteral("1530"));
    EXPECT_EQ(w.m_daysEdit->text(), QStringLiteral("1"));
    EXPECT_EQ(w.m_hoursEdit->text(), QStringLiteral("1"));
    EXPECT_EQ(w.m_minutesEdit->text(), QStringLiteral("30"));
    // The status line is text 75 with its "%d" replaced by the stored "NextSync" value, here 7.
    EXPECT_EQ(w.m_statusLine->text(), f.text(75).replace(QStringLiteral("%d"), QStringLiteral("7")));

    // Start-up again (a language change) restarts the beat and still keeps the countdown.
    w.OnInitDialog();
    // The second start-up counts as a second start of the beat.
    EXPECT_EQ(f.ticks->starts, 2);
    EXPECT_EQ(f.get(QStringLiteral("NextSync")), QStringLiteral("7"));
}

// For both values of the start-up flag, checks whether a run happens during start-up and what the
// status line and button show afterwards.
TEST(MainWindowStartUp, SynchronizesAtStartWhenTheOptionAsks)
{
    for (bool atStart : {true, false}) {
        SCOPED_TRACE(atStart);
        WindowFixture f;
        f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
        // The file is dated an hour back so it is older than the moment of the run and qualifies
        // to be copied.
        f.file(QStringLiteral("a/new.txt"), "new", QDateTime::currentDateTime().addSecs(-3600));
        // Only position 4 on; "Options" flags off otherwise.
        f.set(QStringLiteral("Options"),
              atStart ? QStringLiteral("0000100000") : QStringLiteral("0000000000"));
        CTandemweaverDlg& w = f.start();
        // The copy exists on the second side only when the option asked for a run at start.
        EXPECT_EQ(QFileInfo::exists(f.env.path(QStringLiteral("b/new.txt"))), atStart);
        // After a run the status line shows text 135; without one it shows text 70.
        EXPECT_EQ(w.m_statusLine->text(), atStart ? f.text(135) : f.text(70));
        EXPECT_EQ(w.m_startButton->text(), f.text(25));
        // The run was over before the beat started.
        EXPECT_EQ(f.ticks->starts, 1);
        EXPECT_TRUE(f.prompter.asked.empty());
    }
}

// RefreshFolderList takes the interval, the next-sync count and the joined first, second and
// excepted lists; rows are built from the first list and the exceptions, with second-side entries
// placed beside them.
TEST(MainWindowFolderList, RowsFollowTheStoredLists)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    const QString a = FormatLocalEntry(f.dir(QStringLiteral("a")));
    const QString b = FormatLocalEntry(f.dir(QStringLiteral("b")));
    const QString c = FormatLocalEntry(f.dir(QStringLiteral("c")));

    // A next-sync count of "0" gives status text 70 instead of the countdown text.
    w.RefreshFolderList(QStringLiteral("1530"), QStringLiteral("0"), JoinEntries({a, b}), JoinEntries({c}),
                        QString());
    ASSERT_EQ(w.m_folderList->topLevelItemCount(), 2);
    EXPECT_EQ(rowTexts(w.m_folderList, 0), QStringList({a, b}));
    // Row b has no partner in the second list, so its second column is empty.
    EXPECT_EQ(rowTexts(w.m_folderList, 1), QStringList({c, QString()}));
    EXPECT_EQ(w.m_state.m_folders1, QStringList({a, b}));
    EXPECT_EQ(w.m_state.m_folders2, QStringList({c}));
    EXPECT_EQ(w.m_statusLine->text(), f.text(70));
    EXPECT_EQ(w.m_daysEdit->text(), QStringLiteral("1"));
    EXPECT_EQ(w.m_hoursEdit->text(), QStringLiteral("1"));
    EXPECT_EQ(w.m_minutesEdit->text(), QStringLiteral("30"));

    // A second rebuild leaves two columns and no repeated rows; extra second
    // sides stay in the list without a row.
    const QString ftp = FormatFtpEntry(QStringLiteral("ftp://example.org"), QStringLiteral("me"),
                                       QStringLiteral("secret"), QStringLiteral("up/load"));
    // Interval "59" is below an hour, so days and hours show 0 and minutes 59; the second list has
    // one entry more than the first, and that extra entry has no row.
    w.RefreshFolderList(QStringLiteral("59"), QStringLiteral("12"), JoinEntries({ftp}), JoinEntries({a, b}),
                        JoinEntries({c}));
    EXPECT_EQ(w.m_folderList->columnCount(), 2);
    EXPECT_EQ(w.m_folderList->topLevelItemCount(), 2);
    // An FTP entry shows only its server and folder followed by "/..."; the exception row is text
    // 1080 filled with the excepted entry.
    EXPECT_EQ(rowTexts(w.m_folderList, 0),
              QStringList({QStringLiteral("ftp://example.org/up/load/..."), FillText(f.text(1080), {c})}));
    EXPECT_EQ(rowTexts(w.m_folderList, 1), QStringList({a, QString()}));
    EXPECT_EQ(w.m_state.m_folders2, QStringList({a, b}));
    EXPECT_EQ(w.m_state.m_exceptions, QStringList({c}));
    EXPECT_EQ(w.m_daysEdit->text(), QStringLiteral("0"));
    EXPECT_EQ(w.m_hoursEdit->text(), QStringLiteral("0"));
    EXPECT_EQ(w.m_minutesEdit->text(), QStringLiteral("59"));
    EXPECT_EQ(w.m_statusLine->text(), f.text(75).replace(QStringLiteral("%d"), QStringLiteral("12")));
    // Neither column may show the password or a "user@" part of the FTP entry.
    for (int col = 0; col < 2; ++col)
        for (const QString& t : rowTexts(w.m_folderList, col))
            EXPECT_FALSE(t.contains(QStringLiteral("secret")) || t.contains(QStringLiteral("me@")));
    // Loading the values did not count as the user typing an interval.
    EXPECT_EQ(f.get(QStringLiteral("SyncInterval")), QStringLiteral("0"));
}

// Position 2 of "Options" chooses between full and shortened paths; the cases show '0' shortens,
// while another character or a string too short to reach position 2 shows full paths.
TEST(MainWindowFolderList, ShortPathsWhenTheDisplayOptionIsOff)
{
    struct Case
    {
        const char* options;
        bool shortened;
    } cases[] = {{"0000000000", true}, {"0010000000", false}, {"00x0000000", false}, {"00", false}};
    // 1 slash + 55 letters = 56 characters; the "/..." suffix brings the entry to 60.
    const QString longPath = QStringLiteral("/") + QString(55, QLatin1Char('p'));
    const QString entry = longPath + QStringLiteral("/..."); // 60 characters
    ASSERT_EQ(entry.size(), 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        WindowFixture f;
        f.set(QStringLiteral("Options"), QString::fromLatin1(c.options));
        CTandemweaverDlg& w = f.start();
        w.RefreshFolderList(QString(), QString(), JoinEntries({entry}), JoinEntries({entry}),
                            JoinEntries({entry}));
        const QStringList first = rowTexts(w.m_folderList, 0);
        ASSERT_EQ(first.size(), 2);
        if (c.shortened) {
            // The shortened form keeps the first 10 characters, inserts " ... " and keeps the last
            // 34: 10 + 5 + 34 = 49 characters instead of 60.
            const QString shown = entry.left(10) + QStringLiteral(" ... ") + entry.right(34);
            EXPECT_EQ(first[0], shown);
            EXPECT_EQ(rowTexts(w.m_folderList, 1)[0], shown);
            // The exception row is built from the same shortened text, inside text 1080.
            EXPECT_EQ(first[1], FillText(f.text(1080), {shown}));
        } else {
            EXPECT_EQ(first[0], entry);
            EXPECT_EQ(first[1], FillText(f.text(1080), {entry}));
        }
        // Shortened or not, the whole folder is a tool tip away.
        EXPECT_EQ(w.m_folderList->topLevelItem(1)->toolTip(0), entry);
    }
}

// A list without a pair says what the first step is, in the window's language,
// and says nothing more once a pair is there.
TEST(MainWindowFolderList, AListWithoutAPairNamesTheFirstStep)
{
    // Each language is paired with the button name its hint must quote; the German name is given
    // as UTF-8 bytes.
    struct Case
    {
        const char* language;
        QString button;
    } cases[] = {
        {"[1033]", QStringLiteral("Add Folders")},
        {"[1031]", QString::fromUtf8("Ordner hinzuf\xc3\xbcgen")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        WindowFixture f;
        f.set(QStringLiteral("Language"), QString::fromLatin1(c.language));
        CTandemweaverDlg& w = f.start();
        // Showing the window and processing events lays out and paints the list, which the pixel
        // count needs.
        w.show();
        QCoreApplication::processEvents();
        const QString hint = w.FolderListHint();
        EXPECT_EQ(hint, FillText(f.text(1081), {c.button}));
        // The button name must appear inside double quotes in the hint.
        EXPECT_TRUE(hint.contains(QLatin1Char('"') + c.button + QLatin1Char('"'))) << hint.toStdString();
        EXPECT_GT(inkBelowTheRows(w.m_folderList), 0) << "the hint is not drawn";

        // Excepted folders alone synchronize nothing: the hint stays, below them.
        const QString skip = JoinEntries({FormatLocalEntry(f.dir(QStringLiteral("a/skip")))});
        // Only an excepted folder is given, with both folder lists empty, so there is still no
        // pair and the hint must stay.
        w.RefreshFolderList(QString(), QString(), QString(), QString(), skip);
        EXPECT_EQ(w.FolderListHint(), hint);
        EXPECT_GT(inkBelowTheRows(w.m_folderList), 0) << "the hint is not drawn below the excepted folder";

        const QString a = JoinEntries({FormatLocalEntry(f.dir(QStringLiteral("a")))});
        const QString b = JoinEntries({FormatLocalEntry(f.dir(QStringLiteral("b")))});
        // With one pair present the hint is empty and nothing is drawn below the rows.
        w.RefreshFolderList(QString(), QString(), a, b, skip);
        EXPECT_EQ(w.FolderListHint(), QString());
        EXPECT_EQ(inkBelowTheRows(w.m_folderList), 0);
    }
}

TEST(MainWindowFolderList, ListSelectsWholeRowsSeveralAtOnce)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    // No expand decorations are drawn beside rows.
    EXPECT_FALSE(w.m_folderList->rootIsDecorated());
    EXPECT_EQ(w.m_folderList->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(w.m_folderList->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The two sides share the list's width (test_window_layout follows them
    // as the window grows).
    w.show();
    QCoreApplication::processEvents();
    const int viewport = w.m_folderList->viewport()->width();
    // The two columns may differ by at most one pixel, and together they fill the viewport's width
    // within one pixel.
    EXPECT_NEAR(w.m_folderList->columnWidth(0), w.m_folderList->columnWidth(1), 1);
    EXPECT_NEAR(w.m_folderList->columnWidth(0) + w.m_folderList->columnWidth(1), viewport, 1);
}

// Each click flips position 0 of "Options" and the state flag together, leaving the other nine
// positions as they were.
TEST(MainWindowCheckBoxes, ConfirmationBoxWritesPositionZero)
{
    WindowFixture f;
    f.set(QStringLiteral("Options"), QStringLiteral("0001010000"));
    CTandemweaverDlg& w = f.start();
    w.m_confirmBox->click();
    EXPECT_EQ(f.get(QStringLiteral("Options")), QStringLiteral("1001010000"));
    EXPECT_TRUE(w.m_state.m_confirmWhenDone);
    w.m_confirmBox->click();
    EXPECT_EQ(f.get(QStringLiteral("Options")), QStringLiteral("0001010000"));
    EXPECT_FALSE(w.m_state.m_confirmWhenDone);
}

// Starting from the short value "1", a click writes a full ten-character string, so missing
// positions are written out as '0'.
TEST(MainWindowCheckBoxes, AutostartBoxCreatesAndDeletesTheStarterEntry)
{
    WindowFixture f;
    f.set(QStringLiteral("Options"), QStringLiteral("1"));
    CTandemweaverDlg& w = f.start();
    const QString desktopFile = DesktopRegistry::AutostartFile();

    w.m_autostartBox->click();
    EXPECT_TRUE(w.m_autostart);
    EXPECT_TRUE(w.m_autostartBox->isChecked());
    EXPECT_EQ(f.get(QStringLiteral("Options")), QStringLiteral("1100000000"));
    ASSERT_TRUE(QFileInfo::exists(desktopFile));
    // The autostart file must name the starter in the program folder, in double quotes.
    EXPECT_TRUE(QString::fromUtf8(twtest::TestEnvironment::readFile(desktopFile))
                    .contains(QStringLiteral("\"") + f.env.programFolder() + QStringLiteral("/twstarter\"")));

    w.m_autostartBox->click();
    EXPECT_FALSE(w.m_autostart);
    EXPECT_EQ(f.get(QStringLiteral("Options")), QStringLiteral("1000000000"));
    EXPECT_FALSE(QFileInfo::exists(desktopFile));
}

// Help opens the local help page, the website item opens the "Homepage" setting, and the About
// dialog is inspected through a dialog handler queued on the prompter.
TEST(MainWindowHelp, HelpWebsiteAndAbout)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();

    w.m_menus->Action(CmdShowHelp)->trigger();
    ASSERT_EQ(f.prompter.opened.size(), 1);
    EXPECT_EQ(f.prompter.opened[0],
              QUrl::fromLocalFile(f.env.programFolder() + QStringLiteral("/help.html")));

    w.m_menus->Action(CmdWebsite)->trigger();
    ASSERT_EQ(f.prompter.opened.size(), 2);
    // The second opened address must equal the stored homepage value.
    EXPECT_EQ(f.prompter.opened[1], QUrl(f.get(QStringLiteral("Homepage"))));

    // No address: nothing opens and nothing is said.
    f.set(QStringLiteral("Homepage"), QString());
    w.m_menus->Action(CmdWebsite)->trigger();
    // With an empty homepage the count of opened addresses stays at 2.
    EXPECT_EQ(f.prompter.opened.size(), 2);

    QString versionText, licenceText, caption;
    bool licenceFits = false;
    // The handler reads the labels by object name; a label that is missing leaves its text empty,
    // which then fails the checks below.
    f.prompter.dialogs.push_back([&](QDialog& d) {
        caption = d.windowTitle();
        if (auto* label = d.findChild<QLabel*>(QStringLiteral("version")))
            versionText = label->text();
        if (auto* label = d.findChild<QLabel*>(QStringLiteral("licence"))) {
            licenceText = label->text();
            // The licence fits when the height it needs at its width is no more than its height
            // and its geometry lies inside the dialog.
            licenceFits = label->heightForWidth(label->width()) <= label->height() &&
                          d.rect().contains(label->geometry());
        }
        return true;
    });
    w.m_menus->Action(CmdAbout)->trigger();
    EXPECT_EQ(versionText, QStringLiteral("Quillbrix Tandemweaver Version ") + ProgramVersion());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillbrix Tandemweaver ") + ProgramVersion());
    EXPECT_EQ(caption, QStringLiteral("About Quillbrix Tandemweaver"));
    EXPECT_TRUE(licenceText.contains(QStringLiteral("GNU General Public License, version 3 or later")));
    EXPECT_TRUE(licenceFits);
    // The About box must not come with any separate message.
    EXPECT_EQ(f.prompter.messageTexts().size(), 0);
}

// A damaged exceptions list must end the program with one critical message and exit status 2,
// before any files are copied and without rewriting the damaged value.
TEST(MainWindowStartUp, ADamagedFolderListEndsTheProgramWithItsReasonAndChangesNothing)
{
    WindowFixture f;
    const QString a = FormatLocalEntry(f.dir(QStringLiteral("a")));
    f.set(QStringLiteral("Folders1"), JoinEntries({a}));
    f.set(QStringLiteral("Folders2"), JoinEntries({FormatLocalEntry(f.dir(QStringLiteral("b")))}));
    // Without its closing "*" the value would read as nothing but empty entries.
    const QString damaged = FormatLocalEntry(f.dir(QStringLiteral("a/protected")));
    f.set(QStringLiteral("Exceptions"), damaged);
    f.set(QStringLiteral("Options"), QStringLiteral("1001011000")); // and a run at start
    // The file below the excepted folder is dated an hour back, so it would qualify for a copy if
    // a run took place.
    f.file(QStringLiteral("a/protected/x.txt"), "x", QDateTime::currentDateTime().addSecs(-3600));

    CTandemweaverDlg& w = f.start();
    EXPECT_TRUE(w.HasEnded());
    EXPECT_EQ(w.ExitStatus(), 2);
    ASSERT_EQ(f.prompter.asked.size(), 1u);
    EXPECT_EQ(f.prompter.asked[0].icon, Prompter::Icon::Critical);
    EXPECT_TRUE(f.prompter.asked[0].text.contains(QStringLiteral("\"Exceptions\" is damaged")))
        << f.prompter.asked[0].text.toStdString();
    // Nothing below the protected folder may reach the second side.
    EXPECT_FALSE(QFileInfo::exists(f.env.path(QStringLiteral("b/protected/x.txt"))));
    EXPECT_EQ(f.get(QStringLiteral("Exceptions")), damaged);
}

TEST(MainWindowLifecycle, AStopSignalEndsTheWindowAsFileExitDoes)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    ASSERT_FALSE(w.HasEnded());
    // A stop signal must end the window with exit status 0.
    w.OnStopSignal();
    EXPECT_TRUE(w.HasEnded());
    EXPECT_EQ(w.ExitStatus(), 0);
}

TEST(MainWindowMenus, TheUsualKeysOpenSaveQuitAndStart)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    // Open and Save use the platform's standard keys, while Exit and Start use fixed keys.
    EXPECT_EQ(w.m_menus->Action(CmdOpenProject)->shortcut(), QKeySequence(QKeySequence::Open));
    EXPECT_EQ(w.m_menus->Action(CmdSaveProject)->shortcut(), QKeySequence(QKeySequence::Save));
    EXPECT_EQ(w.m_menus->Action(CmdExit)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(w.m_menus->Action(CmdStartSynchronization)->shortcut(), QKeySequence(QStringLiteral("F5")));
}

TEST(MainWindowProjects, TheTitleNamesTheOpenProject)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    // With no project open the title is just the plain title.
    EXPECT_EQ(w.windowTitle(), CTandemweaverDlg::PlainTitle());
    const QString project = f.env.path(QStringLiteral("holiday.qbrx"));
    // A project file with five empty or zero values is enough to open it.
    WriteProjectFile(project, {QStringLiteral("0"), QStringLiteral("0"), QString(), QString(), QString()});
    w.OnOpenProjectFile(project);
    // The title becomes the file name, an em dash and the plain title.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("holiday.qbrx \u2014 ") + CTandemweaverDlg::PlainTitle());

    // Opened through File > Open: the title follows.
    const QString other = f.env.path(QStringLiteral("work.qbrx"));
    WriteProjectFile(other, {QStringLiteral("0"), QStringLiteral("0"), QString(), QString(), QString()});
    // Queues the file name that the open-file prompt will return when the menu item asks for one.
    f.prompter.files.push_back(other);
    w.m_menus->Action(CmdOpenProject)->trigger();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("work.qbrx \u2014 ") + CTandemweaverDlg::PlainTitle());
}
