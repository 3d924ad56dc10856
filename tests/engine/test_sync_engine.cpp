/*
 * Exercises the synchronization engine through EngineFixture. Each test builds folder trees whose
 * files have fixed modification times, registers a pair of entries in the fixture's state and sets
 * options there. It then calls StartSynchronization or RunSynchronizationCheck and checks the
 * files left on disk, the engine's Stats, the history text and what the fixture host recorded:
 * statuses, messages, questions and failures. The host hooks onPump and onTakeState let a test act
 * in the middle of a run, for example by pressing start again to request a stop. Every test, and
 * every case of a table-driven test, builds its own fixture, so nothing carries over between them.
 */
#include "engine/FileHelpers.h"
#include "folders/Entries.h"
#include "platform/FileError.h"
#include "platform/RunLock.h"
#include "support/EngineFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <map>

using namespace tw;
using twtest::At;
using twtest::EngineFixture;

namespace {

// Content and modification time of one file to be created; the time is handed to At as a minute
// and second offset.
struct FileSpec
{
    QByteArray content;
    int minute; // minutes after the fixed base time
    // Defaults to zero, so {"A", 10} means minute 10, second 0, and only the "same minute" cases
    // need a second at all.
    int second = 0;
};
using Tree = std::map<QString, FileSpec>;
using Contents = std::map<QString, QByteArray>;

// Creates the root folder first, even for an empty tree, so a side with no files still exists as a
// folder for the pair. Each path is taken relative to root, so "deep/er/y.txt" under "a" becomes
// "a/deep/er/y.txt".
void makeTree(EngineFixture& f, const QString& root, const Tree& tree)
{
    f.dir(root);
    for (const auto& [path, spec] : tree)
        f.file(root + QLatin1Char('/') + path, spec.content, At(spec.minute, spec.second));
}

// Lists every file below root, in any subfolder, keyed by its path relative to root. Folders are
// not listed, so an empty folder leaves no trace and a root without files gives an empty map.
// Because the map is ordered, comparing against an expected Contents does not depend on the order
// of the walk.
Contents readTree(const QString& root)
{
    Contents result;
    // Hidden and System are needed so that names such as ".hidden" and the ".~tw-" temporary files
    // are seen; without them those files could remain unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The key drops root and the separator after it: for root "/t/b", "/t/b/sub/x.txt" becomes
        // "sub/x.txt".
        result[path.mid(root.size() + 1)] = EngineFixture::content(path);
    }
    return result;
}

} // namespace

// The rows of the copy rules, summed over both passes of a run.
TEST(SyncEngine, CopyRulesOverBothPasses)
{
    // One row gives both trees, the master side, deletion in the slave, dry run, exception folders
    // and the expected file contents of both sides after the run. In the "same minute" row the
    // times 15:05 and 15:55 fall in one minute, so neither file is copied and both contents differ
    // afterwards. The last two exception rows show that "first/ex" keeps ex/a.txt back, while
    // "exOld" is not covered by that prefix.
    struct Case
    {
        const char* name;
        Tree first, second;
        int master; // 0 none, 1 first side, 2 second side
        bool deleteInSlave;
        bool dryRun;
        QStringList exceptions; // relative to the root folder
        Contents firstAfter, secondAfter;
    } cases[] = {
        {"only on the source side is copied",
         {{"a.txt", {"A", 10}}},
         {},
         0,
         false,
         false,
         {},
         {{"a.txt", "A"}},
         {{"a.txt", "A"}}},
        {"newer second side wins in the second pass",
         {{"a.txt", {"old", 5}}},
         {{"a.txt", {"new", 6}}},
         0,
         false,
         false,
         {},
         {{"a.txt", "new"}},
         {{"a.txt", "new"}}},
        {"same minute means up to date even when contents differ",
         {{"a.txt", {"one", 15, 5}}},
         {{"a.txt", {"two", 15, 55}}},
         0,
         false,
         false,
         {},
         {{"a.txt", "one"}},
         {{"a.txt", "two"}}},
        {"slave-only file is not copied to the master",
         {{"a.txt", {"A", 10}}},
         {},
         2,
         false,
         false,
         {},
         {{"a.txt", "A"}},
         {}},
        {"slave-only file is deleted when asked",
         {{"a.txt", {"A", 10}}, {"keep.txt", {"K", 10}}},
         {{"keep.txt", {"K", 10}}},
         2,
         true,
         false,
         {},
         {{"keep.txt", "K"}},
         {{"keep.txt", "K"}}},
        {"a dry run deletes nothing", {{"a.txt", {"A", 10}}}, {}, 2, true, true, {}, {{"a.txt", "A"}}, {}},
        {"a newer slave file overwrites the master's",
         {{"a.txt", {"slave", 11}}},
         {{"a.txt", {"master", 10}}},
         2,
         true,
         false,
         {},
         {{"a.txt", "slave"}},
         {{"a.txt", "slave"}}},
        {"master on the first side deletes in the second",
         {{"keep.txt", {"K", 10}}},
         {{"b.txt", {"B", 10}}, {"keep.txt", {"K", 10}}},
         1,
         true,
         false,
         {},
         {{"keep.txt", "K"}},
         {{"keep.txt", "K"}}},
        {"a dry run copies nothing",
         {{"a.txt", {"A", 10}}},
         {{"b.txt", {"B", 10}}},
         0,
         false,
         true,
         {},
         {{"a.txt", "A"}},
         {{"b.txt", "B"}}},
        {"excepted folder on the source side",
         {{"ex/a.txt", {"A", 10}}, {"b.txt", {"B", 10}}},
         {},
         0,
         false,
         false,
         {"first/ex"},
         {{"ex/a.txt", "A"}, {"b.txt", "B"}},
         {{"b.txt", "B"}}},
        {"excepted folder on the target side only",
         {{"ex/a.txt", {"A", 10}}},
         {},
         0,
         false,
         false,
         {"second/ex"},
         {{"ex/a.txt", "A"}},
         {}},
        {"an excepted prefix does not cover a longer folder name",
         {{"exOld/a.txt", {"A", 10}}},
         {},
         0,
         false,
         false,
         {"first/ex"},
         {{"exOld/a.txt", "A"}},
         {{"exOld/a.txt", "A"}}},
    };
    // SCOPED_TRACE puts the row's name into every failure, and a new fixture per row keeps the
    // rows independent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        makeTree(f, QStringLiteral("first"), c.first);
        makeTree(f, QStringLiteral("second"), c.second);
        // The two sides are turned into local entries; MasterMarker is then put in front of the
        // entry text of the side chosen as master.
        QString e1 = EngineFixture::local(f.env.path(QStringLiteral("first")));
        QString e2 = EngineFixture::local(f.env.path(QStringLiteral("second")));
        if (c.master == 1)
            e1 = MasterMarker + e1;
        if (c.master == 2)
            e2 = MasterMarker + e2;
        f.addPair(e1, e2);
        // Exceptions are written relative to the fixture's root, so "first/ex" names a folder on
        // the first side, and they are stored as entries like the pair.
        for (const QString& ex : c.exceptions)
            f.state.m_exceptions << EngineFixture::local(f.env.path(ex));
        // Option 6 set to '1' is what the rows with deleteInSlave rely on: files present only on
        // the slave side are then removed instead of being left alone.
        if (c.deleteInSlave)
            f.state.m_options[6] = QLatin1Char('1');
        // Only dryRun is set here; every other run option keeps its default.
        RunOptions options;
        options.dryRun = c.dryRun;
        f.engine->StartSynchronization(options);
        EXPECT_EQ(readTree(f.env.path(QStringLiteral("first"))), c.firstAfter);
        EXPECT_EQ(readTree(f.env.path(QStringLiteral("second"))), c.secondAfter);
        // After a finished run the engine must no longer count as running, or the next start would
        // be taken as a stop request.
        EXPECT_FALSE(f.engine->m_syncRunning);
        // The final status differs between a dry run and a real one, and the check is repeated in
        // each row.
        EXPECT_EQ(f.host.statuses.last(), c.dryRun ? QStringLiteral("T925") : QStringLiteral("T135"));
    }
}

TEST(SyncEngine, CopiesKeepTheTimeSoTheSecondPassAndTheNextRunCopyNothing)
{
    EngineFixture f;
    makeTree(f, QStringLiteral("a"), {{"x.txt", {"X", 3}}, {"deep/er/y.txt", {"Y", 4}}});
    makeTree(f, QStringLiteral("b"), {{"z.txt", {"Z", 5}}});
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
              EngineFixture::local(f.env.path(QStringLiteral("b"))));
    // The first run copies x.txt and deep/er/y.txt from a to b (copied[0]) and z.txt from b to a
    // (copied[1]).
    f.engine->StartSynchronization();
    EXPECT_EQ(f.engine->Stats().copied[0], 2);
    EXPECT_EQ(f.engine->Stats().copied[1], 1);
    // The copy carries the source's time At(4), which is why the second pass of the same run does
    // not copy it back.
    EXPECT_EQ(QFileInfo(f.env.path(QStringLiteral("b/deep/er/y.txt"))).lastModified(), At(4));
    // With equal times on both sides nothing is copied. Examined is six, the three files now
    // present on each side.
    f.engine->StartSynchronization();
    EXPECT_EQ(f.engine->Stats().copied[0] + f.engine->Stats().copied[1], 0);
    EXPECT_EQ(f.engine->Stats().examined, 6);
}

TEST(SyncEngine, HistoryRecordsStartCopiesAndEndWithoutLogInData)
{
    EngineFixture f;
    makeTree(f, QStringLiteral("a"), {{"x.txt", {"X", 3}}});
    f.dir(QStringLiteral("b"));
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
              EngineFixture::local(f.env.path(QStringLiteral("b"))));
    f.engine->StartSynchronization();
    // The history starts with three header lines written by the fixture; the run appends the block
    // checked below.
    const QStringList lines = f.historyText().split(QLatin1Char('\n'));
    // header (3 lines), then: empty, ---, start, copy line, end, ---, empty
    ASSERT_EQ(lines.size(), 3 + 7) << f.historyText().toStdString();
    EXPECT_EQ(lines[3], QString());
    EXPECT_EQ(lines[4], QStringLiteral("---"));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("New synchronization process started on ")));
    // The copy line starts with a time stamp, so only its end, with both full paths, is compared.
    EXPECT_TRUE(lines[6].endsWith(QStringLiteral(" Copied file from ") +
                                  f.env.path(QStringLiteral("a/x.txt")) + QStringLiteral(" to ") +
                                  f.env.path(QStringLiteral("b/x.txt"))));
    EXPECT_TRUE(lines[7].startsWith(QStringLiteral("Synchronizing process ended on ")));
    EXPECT_EQ(lines[8], QStringLiteral("---"));

    // HistoryFileText removes everything from "..." through the third "@!@", which leaves the host
    // and the rest of the path. When the field after the last marker is empty, as in the second
    // check, a double slash remains.
    EXPECT_EQ(SyncEngine::HistoryFileText(QStringLiteral("ftp://host/...@!@user@!@secret@!@up/a/b.txt")),
              QStringLiteral("ftp://host/up/a/b.txt"));
    EXPECT_EQ(SyncEngine::HistoryFileText(QStringLiteral("ftp://host/...@!@u@!@p@!@/x.txt")),
              QStringLiteral("ftp://host//x.txt"));
}

TEST(SyncEngine, DryRunWritesItsNoteAndTheCopyLinesButChangesNothing)
{
    // The same dry run is tried with option 5 off and on. The note "(only fake
    // synchronization...)" must appear either way, while the start and copy lines appear only when
    // the option is on.
    for (const bool history : {false, true}) {
        EngineFixture f;
        makeTree(f, QStringLiteral("a"), {{"x.txt", {"X", 3}}});
        f.dir(QStringLiteral("b"));
        f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
                  EngineFixture::local(f.env.path(QStringLiteral("b"))));
        f.state.m_options[5] = QLatin1Char(history ? '1' : '0');
        // Both questions asked by RunSynchronizationCheck are answered yes, so the dry run goes
        // ahead.
        f.host.answers = {true, true};
        f.engine->RunSynchronizationCheck();
        // The dry run must leave b without files, even though a.txt would be copied in a real run.
        EXPECT_TRUE(readTree(f.env.path(QStringLiteral("b"))).empty());
        const QString text = f.historyText();
        EXPECT_TRUE(text.contains(QStringLiteral("(only fake synchronization, no real copying)")));
        EXPECT_EQ(text.contains(QStringLiteral("Copied file from")), history);
        EXPECT_EQ(text.contains(QStringLiteral("New synchronization process started")), history);
        EXPECT_EQ(f.host.questions.size(), 2);
        // The first question joins three texts with blank lines between them; the second is asked
        // alone.
        EXPECT_EQ(f.host.questions[0], QStringLiteral("T530\n\nT535\n\nT540"));
        EXPECT_EQ(f.host.questions[1], QStringLiteral("T545"));
        EXPECT_EQ(f.host.historyShown, 1);
        // The dry-run flag belongs to that one run and is reset afterwards.
        EXPECT_FALSE(f.engine->RunInHand().dryRun) << "the next run is no dry run";
    }
}

// Answering no to the first question stops at once: no second question is asked and no dry-run
// note reaches the history.
TEST(SyncEngine, AnsweringNoToTheDryRunQuestionRunsNothing)
{
    EngineFixture f;
    f.host.answers = {false};
    f.engine->RunSynchronizationCheck();
    EXPECT_EQ(f.host.questions.size(), 1);
    EXPECT_FALSE(f.historyText().contains(QStringLiteral("fake")));
}

TEST(SyncEngine, RefusesPairsWhoseLocalFoldersAreUnusable)
{
    // Each row names the first folder of a pair that the engine must refuse before any file is
    // touched.
    struct Case
    {
        const char* name;
        QString first, second; // relative; "@file" makes a file of that name
        bool masterFirst;
    } cases[] = {
        {"missing folder whose parent exists", "missing", "b", false},
        {"missing folder whose parent is missing too", "no/such/folder", "b", false},
        {"missing master folder", "missing", "b", true},
        {"a file instead of a folder", "@plain.txt", "b", false},
        {"the same folder on both sides", "b", "b", false},
        {"one side inside the other", "b/inner", "b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        // b/inner and b/x.txt give the nested row a real subfolder. The final check that
        // b/inner/x.txt does not exist shows that nothing was copied into it.
        f.dir(QStringLiteral("b/inner"));
        f.file(QStringLiteral("b/x.txt"), "X", At(1));
        QString first = c.first;
        // A leading '@' creates a plain file with that name, so the entry points at a file instead
        // of a folder.
        if (first.startsWith(QLatin1Char('@'))) {
            first = first.mid(1);
            f.file(first, "not a folder", At(1));
        }
        QString e1 = EngineFixture::local(f.env.path(first));
        if (c.masterFirst)
            e1 = MasterMarker + e1;
        // The pair is added with b on both sides and its two entries are then replaced in the
        // state, so the engine reads exactly the row's entries.
        f.addPair(EngineFixture::local(f.env.path(QStringLiteral("b"))),
                  EngineFixture::local(f.env.path(QStringLiteral("b"))));
        f.state.m_folders1[0] = e1;
        f.state.m_folders2[0] = EngineFixture::local(f.env.path(c.second));
        const QString historyBefore = f.historyText();
        f.engine->StartSynchronization();
        EXPECT_TRUE(f.engine->LastRunRefused());
        ASSERT_EQ(f.host.messages.size(), 1u);
        const QString& message = f.host.messages[0].text;
        // The message names the first entry in its display form, master marker included where the
        // row sets one.
        EXPECT_TRUE(message.contains(EntryDisplayText(e1, true)));
        // There are two kinds of message. A missing or unusable folder ends with the advice texts
        // T920 and T815, while a nested or identical pair starts with T825 and has no T815.
        if (message.startsWith(QStringLiteral("T810")))
            // Which folder is missing, then what to do about it.
            EXPECT_TRUE(message.endsWith(QStringLiteral("\n\nT920\n\nT815"))) << message.toStdString();
        else
            // A nested pair has no drive to connect.
            EXPECT_TRUE(message.startsWith(QStringLiteral("T825")) &&
                        !message.contains(QStringLiteral("T815")))
                << message.toStdString();
        EXPECT_EQ(f.host.messages[0].caption, QStringLiteral("T5"));
        EXPECT_EQ(f.host.messages[0].icon, MessageIcon::Warning);
        // A refusal leaves no trace: the history is unchanged, no status is set, the run is not
        // marked running and no missing folder is created.
        EXPECT_EQ(f.historyText(), historyBefore);
        EXPECT_TRUE(f.host.statuses.isEmpty());
        EXPECT_FALSE(f.engine->m_syncRunning);
        EXPECT_FALSE(QFileInfo::exists(f.env.path(QStringLiteral("missing"))));
        EXPECT_FALSE(QFileInfo::exists(f.env.path(QStringLiteral("b/inner/x.txt"))));
    }
}

TEST(SyncEngine, RefusalMessageShowsNoFtpPassword)
{
    EngineFixture f;
    // FormatFtpEntry builds the FTP entry from host, user name, password and remote folder. The
    // local side is missing, so the pair is refused and its message names both entries.
    const QString ftp = FormatFtpEntry(QStringLiteral("ftp://example.org"), QStringLiteral("me"),
                                       QStringLiteral("s3cret"), QStringLiteral("up"));
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("missing"))), ftp);
    f.engine->StartSynchronization();
    ASSERT_EQ(f.host.messages.size(), 1u);
    // The FTP side appears in display form, ending in "/up/...", with neither the password nor
    // "me@" in the text.
    EXPECT_FALSE(f.host.messages[0].text.contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(f.host.messages[0].text.contains(QStringLiteral("me@")));
    EXPECT_TRUE(f.host.messages[0].text.contains(QStringLiteral("ftp://example.org/up/...")));
}

TEST(SyncEngine, StopRequestSkipsEveryLaterFileButWalksBothPasses)
{
    EngineFixture f;
    Tree many;
    for (int i = 0; i < 20; ++i)
        many[QStringLiteral("f%1.txt").arg(i)] = {"data", 3};
    makeTree(f, QStringLiteral("a"), many);
    makeTree(f, QStringLiteral("b"), {{"only-b.txt", {"B", 3}}});
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
              EngineFixture::local(f.env.path(QStringLiteral("b"))));
    // The end message is asked for, yet none is expected, because a stopped run shows none.
    f.state.m_confirmWhenDone = true;
    int stops = 0;
    // On the first pump while the run is going, pressing start again acts as a stop request;
    // stops++ == 0 makes it happen once.
    f.host.onPump = [&] {
        if (f.engine->m_syncRunning && stops++ == 0)
            f.engine->StartSynchronization(); // the user presses the button again
    };
    f.engine->StartSynchronization();
    // Exactly one copy is made before the stop; every later file is skipped.
    EXPECT_EQ(f.engine->Stats().copied[0], 1);
    EXPECT_EQ(f.engine->Stats().copied[1], 0);
    EXPECT_EQ(readTree(f.env.path(QStringLiteral("b"))).size(), 2u); // only-b.txt and the first copy
    // The second pass is still walked, but only-b.txt is not copied to a.
    EXPECT_FALSE(QFileInfo::exists(f.env.path(QStringLiteral("a/only-b.txt"))));
    EXPECT_TRUE(f.host.messages.empty()); // no end message after a stop
    EXPECT_EQ(f.host.statuses.last(), QStringLiteral("T500"));
    EXPECT_TRUE(f.host.statuses.contains(QStringLiteral("T115")));
    EXPECT_EQ(f.host.buttonCaption, QStringLiteral("T25"));
    // A stopped run still writes its end line to the history.
    EXPECT_TRUE(f.historyText().contains(QStringLiteral("Synchronizing process ended on ")));
    EXPECT_FALSE(f.engine->m_syncRunning);
}

TEST(SyncEngine, StartDuringStoppingRunsANestedRunThatEndsTheOuterOne)
{
    EngineFixture f;
    makeTree(f, QStringLiteral("a"), {{"1.txt", {"1", 3}}, {"2.txt", {"2", 3}}, {"3.txt", {"3", 3}}});
    f.dir(QStringLiteral("b"));
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
              EngineFixture::local(f.env.path(QStringLiteral("b"))));
    int pumps = 0;
    // On the first pump the first call stops the run and the second call, made while stopping,
    // starts a nested run.
    f.host.onPump = [&] {
        ++pumps;
        if (pumps == 1) {
            f.engine->StartSynchronization(); // stop
            f.engine->StartSynchronization(); // start again while stopping: nested run
        }
    };
    f.engine->StartSynchronization();
    // The nested run copied the rest; the outer one compared nothing more.
    EXPECT_EQ(readTree(f.env.path(QStringLiteral("b"))).size(), 3u);
    EXPECT_FALSE(f.engine->m_syncRunning);
    EXPECT_EQ(f.host.buttonCaption, QStringLiteral("T25"));
}

TEST(SyncEngine, EndMessageFollowsTheCheckBoxAtTheEndAndNeverForScheduledRuns)
{
    struct Case
    {
        // confirmAtStart is the check box when the run starts, confirmAtEnd its value when the
        // host is asked for the state at the end, and scheduled marks a scheduled run. Rows 4 and
        // 5 show that only the value at the end counts, and row 3 that a scheduled run never shows
        // the message.
        bool confirmAtStart, confirmAtEnd, scheduled, expectMessage;
    } cases[] = {
        {true, true, false, true},  {false, false, false, false}, {true, true, true, false},
        {false, true, false, true}, {true, false, false, false},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        makeTree(f, QStringLiteral("a"), {{"x.txt", {"X", 3}}});
        f.dir(QStringLiteral("b"));
        f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
                  EngineFixture::local(f.env.path(QStringLiteral("b"))));
        f.state.m_confirmWhenDone = c.confirmAtStart;
        // Runs when the engine takes the state from the host, so the box changes during the run.
        f.host.onTakeState = [&] { f.state.m_confirmWhenDone = c.confirmAtEnd; };
        RunOptions options;
        options.scheduled = c.scheduled;
        f.engine->StartSynchronization(options);
        ASSERT_EQ(f.host.messages.size(), c.expectMessage ? 1u : 0u);
        if (c.expectMessage) {
            // The end and what the run did: one copy the first way, its byte.
            const QRegularExpression summary(
                QStringLiteral("^T130\\n\\nT1023 1 0 T1071 1 0 0 0 0 \\d+:\\d\\d$"));
            EXPECT_TRUE(summary.match(f.host.messages[0].text).hasMatch())
                << f.host.messages[0].text.toStdString();
            // The end message of a successful run has no icon.
            EXPECT_EQ(f.host.messages[0].icon, MessageIcon::None);
        }
    }
}

// With no pair at all the run still writes its start and end lines and ends with the normal final
// status.
TEST(SyncEngine, NoPairsStillWritesStartAndEnd)
{
    EngineFixture f;
    f.engine->StartSynchronization();
    EXPECT_TRUE(f.historyText().contains(QStringLiteral("New synchronization process started on ")));
    EXPECT_TRUE(f.historyText().contains(QStringLiteral("Synchronizing process ended on ")));
    EXPECT_EQ(f.host.statuses.last(), QStringLiteral("T135"));
}

TEST(SyncEngine, StatusTextsFollowTheRun)
{
    EngineFixture f;
    makeTree(f, QStringLiteral("a"), {{"x.txt", {"X", 3}}});
    f.dir(QStringLiteral("b"));
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
              EngineFixture::local(f.env.path(QStringLiteral("b"))));
    f.engine->StartSynchronization();
    // The status line for the file being copied is "T820 " followed by the path shortened by
    // ShortenPath with 40 and 20. Only the first, this one and the last entry are checked.
    const QStringList expected = {
        QStringLiteral("T115"),
        QStringLiteral("T120"),
        QStringLiteral("T125"),
        QStringLiteral("T820 ") + ShortenPath(f.env.path(QStringLiteral("a/x.txt")), 40, 20),
        QStringLiteral("T125"),
        QStringLiteral("T115"),
        QStringLiteral("T120"),
        QStringLiteral("T125"),
        QStringLiteral("T135")};
    QStringList seen = f.host.statuses;
    seen.removeDuplicates();
    EXPECT_EQ(f.host.statuses.first(), QStringLiteral("T115"));
    EXPECT_TRUE(f.host.statuses.contains(expected[3]));
    EXPECT_EQ(f.host.statuses.last(), QStringLiteral("T135"));
}

TEST(SyncEngine, OddNamesSurviveTheRoundTrip)
{
    EngineFixture f;
    // The names hold spaces, a star, a backslash, leading dashes, non-ASCII characters given as
    // UTF-8 bytes, one subfolder, a trailing dot and a leading dot.
    const QStringList names = {QStringLiteral("with space.txt"),
                               QStringLiteral("star*name.txt"),
                               QStringLiteral("back\\slash.txt"),
                               QStringLiteral("-leading-dash.txt"),
                               QStringLiteral("--rf"),
                               QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8.txt"),
                               QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac/\xe6\x96\x87.txt"),
                               QStringLiteral("trailing.dot."),
                               QStringLiteral(".hidden")};
    Tree tree;
    for (const QString& n : names)
        tree[n] = {n.toUtf8(), 3};
    makeTree(f, QStringLiteral("a"), tree);
    // The target folder itself has a space and non-ASCII characters in its name.
    const QString unicodeFolder = QString::fromUtf8("b \xce\xb1\xce\xb2");
    f.dir(unicodeFolder);
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
              EngineFixture::local(f.env.path(unicodeFolder)));
    f.engine->StartSynchronization();
    const Contents after = readTree(f.env.path(unicodeFolder));
    EXPECT_EQ(after.size(), size_t(names.size()));
    for (const QString& n : names)
        EXPECT_EQ(after.count(n) ? after.at(n) : QByteArray(), n.toUtf8()) << n.toStdString();
    // The history names the file inside the non-ASCII subfolder.
    EXPECT_TRUE(f.historyText().contains(QString::fromUtf8("\xe6\x96\x87.txt")));
}

TEST(SyncEngine, LinksAreNeitherFollowedIntoFoldersNorWrittenThrough)
{
    EngineFixture f;
    makeTree(f, QStringLiteral("a"), {{"x.txt", {"new", 9}}, {"sub/y.txt", {"Y", 9}}});
    makeTree(f, QStringLiteral("outside"), {{"secret.txt", {"outside", 1}}, {"y.txt", {"outside-y", 1}}});
    f.dir(QStringLiteral("b"));
    // A link to a folder in the source is not descended into (it would loop).
    QFile::link(f.env.path(QStringLiteral("a")), f.env.path(QStringLiteral("a/loop")));
    // A link in the target to a file elsewhere is replaced, not written through.
    QFile::link(f.env.path(QStringLiteral("outside/secret.txt")), f.env.path(QStringLiteral("b/x.txt")));
    // A linked folder in the target is not written through either.
    QFile::link(f.env.path(QStringLiteral("outside")), f.env.path(QStringLiteral("b/sub")));
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
              EngineFixture::local(f.env.path(QStringLiteral("b"))));
    f.engine->StartSynchronization();
    EXPECT_EQ(EngineFixture::content(f.env.path(QStringLiteral("outside/secret.txt"))),
              QByteArray("outside"));
    EXPECT_EQ(EngineFixture::content(f.env.path(QStringLiteral("outside/y.txt"))), QByteArray("outside-y"));
    // The link in b is replaced by a real file with a's content, while outside/secret.txt keeps
    // its own content.
    EXPECT_FALSE(QFileInfo(f.env.path(QStringLiteral("b/x.txt"))).isSymLink());
    EXPECT_EQ(EngineFixture::content(f.env.path(QStringLiteral("b/x.txt"))), QByteArray("new"));
    // The folder link a/loop is not copied, so b gets no loop entry.
    EXPECT_FALSE(QFileInfo::exists(f.env.path(QStringLiteral("b/loop"))));
    // Only sub/y.txt fails, because b/sub is a link to a folder outside and is not written
    // through.
    EXPECT_EQ(f.engine->Stats().failed, 1); // sub/y.txt refused
}

TEST(SyncEngine, StaleTemporaryFilesAreNeitherCopiedNorKept)
{
    EngineFixture f;
    // The name follows the temporary-file pattern, with this host's tag and the id of a process
    // that is no longer running.
    const QString stale = QStringLiteral(".~tw-%1-%2-0123456789abcdef.part")
                              .arg(TemporaryHostTag())
                              .arg(twtest::TestEnvironment::DeadProcessId());
    makeTree(f, QStringLiteral("a"), {{"x.txt", {"X", 3}}, {stale, {"half", 4}}});
    makeTree(f, QStringLiteral("b"), {{QStringLiteral("sub/") + stale, {"half", 4}}});
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
              EngineFixture::local(f.env.path(QStringLiteral("b"))));
    f.engine->StartSynchronization();
    // The stale file is gone from a and from b's subfolder and was not copied either way. An empty
    // sub folder left in b would not show, because readTree lists files only.
    EXPECT_EQ(readTree(f.env.path(QStringLiteral("a"))), (Contents{{"x.txt", "X"}}));
    EXPECT_EQ(readTree(f.env.path(QStringLiteral("b"))), (Contents{{"x.txt", "X"}}));
}

TEST(SyncEngine, FailedCopyIsCountedAndTheRunGoesOn)
{
    EngineFixture f;
    makeTree(f, QStringLiteral("a"), {{"sub/y.txt", {"Y", 3}}, {"ok.txt", {"O", 3}}});
    // A file where the copy needs a folder: the copy of sub/y.txt cannot be made.
    makeTree(f, QStringLiteral("b"), {{"sub", {"in the way", 1}}});
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
              EngineFixture::local(f.env.path(QStringLiteral("b"))));
    f.engine->StartSynchronization();
    // The failure is counted once in Stats and reported once to the host, and ok.txt is still
    // copied.
    EXPECT_EQ(f.engine->Stats().failed, 1);
    EXPECT_EQ(f.host.failures.size(), 1);
    // The file that stands in the way is left untouched.
    EXPECT_EQ(readTree(f.env.path(QStringLiteral("b"))), (Contents{{"ok.txt", "O"}, {"sub", "in the way"}}));
    // Reported with its cause, and the history says it failed, never that it was copied.
    ASSERT_EQ(f.host.failures.size(), 1);
    // The reported failure ends with its cause text after ": ".
    EXPECT_TRUE(f.host.failures[0].endsWith(QStringLiteral(": T1079")))
        << f.host.failures[0].toStdString();
    EXPECT_FALSE(f.historyText().contains(QStringLiteral("Copied file from ") +
                                          f.env.path(QStringLiteral("a/sub/y.txt"))));
    // The history gets a failure line ending in T830 instead of a copy line.
    EXPECT_TRUE(f.historyText().contains(QStringLiteral(" T830\n")));
}

TEST(SyncEngine, MissingHistoryFileEndsTheRunWithAFileError)
{
    EngineFixture f;
    // Without the history file the run throws FileError.
    QFile::remove(f.historyFolder + QStringLiteral("/history.txt"));
    EXPECT_THROW(f.engine->StartSynchronization(), FileError);
    // The engine is left marked running after the throw, so the next call is taken as a stop and
    // ends with the stop status.
    EXPECT_TRUE(f.engine->m_syncRunning); // the next press is a stop request
    f.engine->StartSynchronization();
    EXPECT_FALSE(f.engine->m_syncRunning);
    EXPECT_EQ(f.host.statuses.last(), QStringLiteral("T500"));
}

TEST(SyncEngine, APasswordSavedUnderAnotherAccountIsReportedNotUsedAsGarbage)
{
    // With no files the unreadable password is still reported; with three files each one fails for
    // lack of a log-in.
    for (const int files : {0, 3}) {
        SCOPED_TRACE(files);
        EngineFixture f;
        f.dir(QStringLiteral("a"));
        for (int i = 0; i < files; ++i)
            f.file(QStringLiteral("a/f%1.txt").arg(i), "x", At(5));
        // A protected password whose key is not this user's.
        const QString foreign =
            QStringLiteral("$tw1$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
                  FormatFtpEntry(QStringLiteral("ftp://127.0.0.1:1"), QStringLiteral("me"), foreign,
                                 QStringLiteral("up")));
        f.engine->StartSynchronization();
        // Even with no files at least one failure is reported for the FTP side.
        ASSERT_FALSE(f.host.failures.isEmpty());
        EXPECT_TRUE(f.host.failures[0].startsWith(
            QStringLiteral("ftp://127.0.0.1:1/up/...: the saved password cannot be read")))
            << f.host.failures[0].toStdString();
        // Told once for the side; each of its files then fails for want of a
        // log-in, never for a server that was tried with a wrong password.
        EXPECT_EQ(f.host.failures.filter(QStringLiteral("the saved password cannot be read")).size(), 1);
        // There is exactly one failure per file, so the server is never tried with an unusable
        // password.
        EXPECT_EQ(f.host.failures
                      .filter(QStringLiteral("the server, user name or password of the entry cannot be used"))
                      .size(),
                  files)
            << f.host.failures.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(f.engine->Stats().failed, files);
        // The stored password text never appears in any failure.
        for (const QString& text : f.host.failures)
            EXPECT_FALSE(text.contains(foreign));
    }
}

TEST(SyncEngine, NoRunStartsOnTopOfAnotherRunOfTheSameConfiguration)
{
    for (const bool scheduled : {false, true}) {
        SCOPED_TRACE(scheduled ? "scheduled" : "started by hand");
        EngineFixture f;
        const QString a = f.dir(QStringLiteral("a"));
        const QString b = f.dir(QStringLiteral("b"));
        f.file(QStringLiteral("a/x.txt"), "x", At(5));
        f.addPair(EngineFixture::local(a), EngineFixture::local(b));
        f.state.m_configuration = f.env.path(QStringLiteral("config.ini"));
        RunOptions options;
        options.scheduled = scheduled;
        {
            // The lock is taken on the configuration path and held for this block, as another run
            // would hold it.
            const std::unique_ptr<RunLock> going = RunLock::Take(f.state.m_configuration);
            ASSERT_TRUE(going);
            f.engine->StartSynchronization(options);
            // The run counts as busy and refused, and no file is copied.
            EXPECT_TRUE(f.engine->LastRunBusy());
            EXPECT_TRUE(f.engine->LastRunRefused());
            EXPECT_FALSE(QFileInfo::exists(b + QStringLiteral("/x.txt")));
            // A scheduled run says so on the status line; one started by hand in a box.
            EXPECT_EQ(f.host.messages.size(), scheduled ? 0u : 1u);
            EXPECT_EQ(f.host.statuses.contains(QStringLiteral("T988")), scheduled);
        }
        // Once the block ends and going is destroyed, the same run is no longer busy and copies
        // x.txt.
        f.engine->StartSynchronization(options);
        EXPECT_FALSE(f.engine->LastRunBusy());
        EXPECT_TRUE(QFileInfo::exists(b + QStringLiteral("/x.txt")));
    }
}

TEST(SyncEngine, TheStatusLineNeverCallsARunWithFailuresComplete)
{
    for (const bool withFailure : {false, true}) {
        SCOPED_TRACE(withFailure ? "a file failed" : "every file copied");
        EngineFixture f;
        const QString a = f.dir(QStringLiteral("a"));
        const QString b = f.dir(QStringLiteral("b"));
        f.file(QStringLiteral("a/x.txt"), "x", At(5));
        // A file named b/sub blocks the copy of a/sub/y.txt, so exactly one file fails.
        if (withFailure) {
            f.file(QStringLiteral("a/sub/y.txt"), "y", At(5));
            f.file(QStringLiteral("b/sub"), "a file where a folder should be", At(1));
        }
        f.addPair(EngineFixture::local(a), EngineFixture::local(b));
        f.engine->StartSynchronization();
        EXPECT_EQ(f.engine->Stats().failed, withFailure ? 1 : 0);
        // A run with any failure ends on T989 instead of the normal final status T135.
        EXPECT_EQ(f.host.statuses.last(), withFailure ? QStringLiteral("T989") : QStringLiteral("T135"));
    }
}
