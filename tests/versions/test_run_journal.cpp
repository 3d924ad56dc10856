// The journal of a run and the retention of previous versions, on real files.
#include "support/EngineFixture.h"
#include "versions/RunJournal.h"
#include "versions/RunUndo.h"
#include "versions/VersionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tw;
using namespace twtest;

namespace {

// Fixed facts: 12 bytes before and 34 after, 600 seconds apart. Every action but CopiedNew gets a
// version path under the side's versions folder.
JournalEntry entry(const QString& relative, JournalEntry::Action action)
{
    JournalEntry e;
    e.action = action;
    e.root = QStringLiteral("/some/side");
    e.relative = relative;
    e.before = FileFacts{true, 1700000000, 12};
    e.after = FileFacts{true, 1700000600, 34};
    if (action != JournalEntry::Action::CopiedNew)
        e.version = QStringLiteral("/some/side/.tandemweaver-versions/x/") + relative;
    return e;
}

// ASSERT_TRUE inside a void helper returns only from the helper, so the calling test goes on after
// a failed open.
void appendBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

} // namespace

TEST(RunJournal, ReadsBackEveryFieldWhateverTheNameHolds)
{
    EngineFixture f;
    // The third argument is read back as undoes, which marks this journal as an undo's.
    RunJournal journal(f.historyFolder, QStringLiteral("20240514-100000"), QStringLiteral("20240513-090000"));
    ASSERT_TRUE(journal.Open());
    // Tabs, line ends, "%" and non-Latin letters in a name stay exact.
    const QString odd = QString::fromUtf8("a\tb/c\nd%25 \xd0\xb4.txt");
    JournalEntry remote = entry(odd, JournalEntry::Action::Deleted);
    remote.server = QStringLiteral("sftp://127.0.0.1:2222");
    remote.user = QStringLiteral("me");
    // A size of -1 checks that negative values survive the round trip.
    remote.before.size = -1;
    remote.step = 3;
    JournalEntry local = entry(QStringLiteral("x.txt"), JournalEntry::Action::CopiedNew);
    local.step = 4;
    // The extra fields mark detailed facts; the large inode and change time check that wide values
    // come back whole.
    local.after = FileFacts{true, 1700000600, 34, true, 999999999, 1234567890123ull, 1700000600123456789};
    // An undo's journal: each action follows the step it undoes.
    ASSERT_TRUE(journal.Intend(4));
    ASSERT_TRUE(journal.Append(local));
    ASSERT_TRUE(journal.Intend(3));
    ASSERT_TRUE(journal.Append(remote));
    ASSERT_TRUE(journal.Intend(2));
    ASSERT_TRUE(journal.Finish(2));
    ASSERT_TRUE(journal.Intend(1));
    journal.Close();

    const JournalContents read =
        ReadJournal(RunJournal::PathOf(f.historyFolder, QStringLiteral("20240514-100000")));
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.runId, QStringLiteral("20240514-100000"));
    EXPECT_EQ(read.undoes, QStringLiteral("20240513-090000"));
    ASSERT_EQ(read.entries.size(), 2);
    const JournalEntry& back = read.entries.at(1);
    EXPECT_EQ(back.action, JournalEntry::Action::Deleted);
    EXPECT_EQ(back.relative, odd);
    EXPECT_EQ(back.server, remote.server);
    EXPECT_EQ(back.user, remote.user);
    EXPECT_EQ(back.version, remote.version);
    EXPECT_EQ(back.before.size, -1);
    EXPECT_EQ(back.before.time, 1700000000);
    EXPECT_FALSE(read.entries.at(0).before.exists &&
                 read.entries.at(0).action != JournalEntry::Action::CopiedNew);
    const FileFacts& after = read.entries.at(0).after;
    EXPECT_TRUE(after.detailed);
    EXPECT_EQ(after.nanoseconds, 999999999);
    EXPECT_EQ(after.inode, 1234567890123ull);
    EXPECT_EQ(after.changed, 1700000600123456789);
    EXPECT_EQ(read.entries.at(0).step, 4);
    EXPECT_EQ(back.step, 3);
    EXPECT_EQ(read.finished, (QSet<int>{4, 3, 2}));
    EXPECT_EQ(read.inFlight, 1) << "the step begun when it stopped";
    EXPECT_TRUE(read.unfinishedUndo());
}

// A journal cut off in the middle of its last line is read up to the last whole line, while other
// damage makes the whole journal an error.
TEST(RunJournal, ALineCutShortIsTheEndAndGarbageIsAClearError)
{
    struct Case
    {
        const char* what;
        QByteArray appended;
        bool readable;
        int entries;
    };
    // The first case appends a line with no line end, so one entry is still read; the empty
    // appended bytes of the second case select the in-place edit below.
    const Case cases[] = {
        {"a line a killed run did not finish", "A\tnew\t\t\t%2Fx\tcut", true, 1},
        {"a changed character", "", false, 0}, // filled in below
        {"bytes that are no line at all", QByteArray("\x00\xff\x01garbage\n", 12), false, 0},
        {"an empty line", "\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineFixture f;
        RunJournal journal(f.historyFolder, QStringLiteral("20240514-100000"));
        ASSERT_TRUE(journal.Open());
        ASSERT_TRUE(journal.Append(entry(QStringLiteral("x.txt"), JournalEntry::Action::Overwrote)));
        journal.Close();
        const QString path = RunJournal::PathOf(f.historyFolder, QStringLiteral("20240514-100000"));
        // Changing a name inside an existing complete line must be noticed by the reader, though
        // the line keeps its shape.
        if (c.appended.isEmpty()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QByteArray bytes = file.readAll();
            file.close();
            bytes.replace("x.txt", "y.txt");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        } else {
            appendBytes(path, c.appended);
        }
        const JournalContents read = ReadJournal(path);
        EXPECT_EQ(read.error.isEmpty(), c.readable) << read.error.toStdString();
        EXPECT_EQ(read.entries.size(), c.entries);
        // Undo is handed the same run id and must report the reader's error word for word, with no
        // steps.
        if (!c.readable) {
            EXPECT_TRUE(read.error.contains(QStringLiteral("damaged at line"))) << read.error.toStdString();
            // Undo refuses the whole run and says why; nothing is touched.
            const UndoOutcome outcome = UndoRun(f.historyFolder, QStringLiteral("20240514-100000"), {},
                                                QString(), false, f.translation.get());
            EXPECT_EQ(outcome.error, read.error);
            EXPECT_TRUE(outcome.steps.isEmpty());
        }
    }
}

// Neither journal is closed explicitly; each is destroyed at its closing brace, and the idle one
// must leave no file behind.
TEST(RunJournal, ARunThatDidNothingLeavesNoJournalAndTheLastRunIsTheNewestWithActions)
{
    EngineFixture f;
    {
        RunJournal first(f.historyFolder, QStringLiteral("20240514-100000"));
        ASSERT_TRUE(first.Open());
        ASSERT_TRUE(first.Append(entry(QStringLiteral("x.txt"), JournalEntry::Action::CopiedNew)));
    }
    {
        RunJournal idle(f.historyFolder, QStringLiteral("20240514-110000"));
        ASSERT_TRUE(idle.Open());
    }
    // The later run 110000 is absent, so the newest run with actions is 100000.
    EXPECT_EQ(JournalRuns(f.historyFolder), QStringList{QStringLiteral("20240514-100000")});
    EXPECT_EQ(LastUndoableRun(f.historyFolder), QStringLiteral("20240514-100000"));
    // A second run in the same second gets a name of its own that sorts after.
    const QString next =
        NewRunId(RunJournal::Folder(f.historyFolder), RunIdTime(QStringLiteral("20240514-100000")));
    EXPECT_EQ(next, QStringLiteral("20240514-100000-01"));
    EXPECT_GT(next, QStringLiteral("20240514-100000"));
}

TEST(VersionRetention, OldRunsGoFirstAndTheRoomLimitTakesTheOldestOfTheRest)
{
    EngineFixture f;
    const QString side = f.dir(QStringLiteral("side"));
    const QDateTime now = RunIdTime(QStringLiteral("20240601-120000"));
    // Writes kilobytes times 1024 bytes into side/VersionsFolderName/run/name, one folder per run.
    const auto version = [&](const QString& run, const QString& name, int kilobytes) {
        f.env.writeFile(QStringLiteral("side/") + VersionsFolderName + QLatin1Char('/') + run +
                            QLatin1Char('/') + name,
                        QByteArray(kilobytes * 1024, 'v'));
    };
    // Runs of 1, 700, 600 and 300 KB, aged from now, 20240601-120000.
    version(QStringLiteral("20240401-080000"), QStringLiteral("a/old.txt"), 1); // 61 days
    version(QStringLiteral("20240520-080000"), QStringLiteral("b.txt"), 700);   // 12 days
    version(QStringLiteral("20240525-080000"), QStringLiteral("c.txt"), 600);   // 7 days
    version(QStringLiteral("20240531-080000"), QStringLiteral("d/e.txt"), 300); // 1 day
    f.env.writeFile(QStringLiteral("side/keep.txt"), "the side's own file");
    const QString versions = side + QLatin1Char('/') + VersionsFolderName;
    const auto runs = [&] { return QDir(versions).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name); };
    const QStringList known = runs();

    // Every call is given the same known list, taken before any pruning.
    PruneLocalVersions(side, ParseVersionRetention(QStringLiteral("0")), known, now);
    EXPECT_EQ(runs().size(), 4) << "0 days: versions are off and nothing is touched";

    // Only the 61-day run is older than 30 days.
    PruneLocalVersions(side, ParseVersionRetention(QStringLiteral("30")), known, now);
    EXPECT_EQ(runs(), (QStringList{QStringLiteral("20240520-080000"), QStringLiteral("20240525-080000"),
                                   QStringLiteral("20240531-080000")}));

    // The rest hold 1600 KB, over 1 MB. Removing the oldest, 700 KB, leaves 900 KB, which fits, so
    // the 7-day and 1-day runs stay.
    PruneLocalVersions(side, ParseVersionRetention(QStringLiteral("30,1")), known, now);
    EXPECT_EQ(runs(), (QStringList{QStringLiteral("20240525-080000"), QStringLiteral("20240531-080000")}))
        << "1 MB: the oldest run goes until the rest fit";
    // Files outside the versions folder are never pruned.
    EXPECT_TRUE(QFileInfo::exists(side + QStringLiteral("/keep.txt")));
}

// Each part of "days,megabytes" is read on its own: spaces are trimmed, and non-numbers and
// negatives become 0, so "10,-5" keeps 10 days.
TEST(VersionRetention, StoredValues)
{
    const struct
    {
        const char* stored;
        int days;
        qint64 megabytes;
    } cases[] = {{"", 0, 0},  {"30", 30, 0}, {"7,500", 7, 500}, {" 14 , 20 ", 14, 20},
                 {"x", 0, 0}, {"-3", 0, 0},  {"10,-5", 10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const VersionRetention r = ParseVersionRetention(QString::fromLatin1(c.stored));
        EXPECT_EQ(r.days, c.days);
        EXPECT_EQ(r.megabytes, c.megabytes);
        // Storing the parsed value and parsing it again must give the same days.
        EXPECT_EQ(ParseVersionRetention(StoredVersionRetention(r)).days, c.days);
    }
}

TEST(VersionRetention, OffRunsAsBeforeWithNoVersionsFolderAndNoJournal)
{
    EngineFixture f;
    const QString a = f.dir(QStringLiteral("a"));
    const QString b = f.dir(QStringLiteral("b"));
    f.file(QStringLiteral("a/x.txt"), "new", At(10));
    f.file(QStringLiteral("b/x.txt"), "old", At(1));
    f.addPair(EngineFixture::local(a), EngineFixture::local(b));
    // The state's setting is changed directly between runs, with no configuration file.
    f.state.m_keepVersions = QStringLiteral("0");
    f.engine->StartSynchronization();
    EXPECT_EQ(EngineFixture::content(b + QStringLiteral("/x.txt")), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(b + QLatin1Char('/') + VersionsFolderName));
    EXPECT_FALSE(QFileInfo::exists(RunJournal::Folder(f.historyFolder)));

    // Turned on, the same kind of run keeps the old file and journals it.
    f.file(QStringLiteral("a/x.txt"), "newer", At(20));
    f.state.m_keepVersions = QStringLiteral("30");
    f.engine->StartSynchronization();
    const QString run = LastUndoableRun(f.historyFolder);
    ASSERT_FALSE(run.isEmpty());
    EXPECT_EQ(EngineFixture::content(VersionPath(b, run, QStringLiteral("x.txt"))), QByteArray("new"));
    EXPECT_EQ(ReadJournal(RunJournal::PathOf(f.historyFolder, run)).entries.size(), 1);
}
