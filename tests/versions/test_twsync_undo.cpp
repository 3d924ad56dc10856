// twsync undo as a user runs it: what --check says, the exit codes, and runs
// killed at a random moment (fixed seeds) that are undone up to their last
// journaled action.
#include "folders/Entries.h"
#include "history/History.h"
#include "platform/TextFile.h"
#include "support/EngineFixture.h"
#include "support/SideTree.h"
#include "support/TwsyncProcess.h"
#include "versions/RunJournal.h"
#include "versions/RunUndo.h"
#include "versions/VersionStore.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace tw;
using twtest::At;

namespace {

using Result = twtest::TwsyncResult;

using twtest::FileState;
using twtest::Tree;

class Twsync
{
public:
    Twsync()
    {
        m_history = m_env.path(QStringLiteral("history"));
        QDir().mkpath(m_history);
        ClearHistoryFile(m_history);
        m_config = m_env.path(QStringLiteral("config.ini"));
        a = dir(QStringLiteral("a"));
        b = dir(QStringLiteral("b"));
        // a is the slave of b, which deletes in a what it lacks; history on.
        twtest::WriteTwsyncConfig(m_config, m_history, QStringLiteral("0001011000"), {FormatLocalEntry(a)},
                                  {MasterMarker + FormatLocalEntry(b)}, {},
                                  {KeepVersionsKey, QStringLiteral("30")});
    }

    static QString binary() { return twtest::TwsyncBinary(); }

    Result run(QStringList args)
    {
        args << QStringLiteral("--config") << m_config;
        return twtest::RunTwsync(args);
    }

    QString dir(const QString& relative)
    {
        QDir().mkpath(m_env.path(relative));
        return m_env.path(relative);
    }
    void file(const QString& relative, const QByteArray& content, const QDateTime& time)
    {
        twtest::EngineFixture::setModified(m_env.writeFile(relative, content), time);
    }
    std::pair<Tree, Tree> trees() const { return {twtest::ReadSideTree(a), twtest::ReadSideTree(b)}; }

    twtest::TestEnvironment m_env;
    QString m_config;
    QString m_history;
    QString a, b;
};

// Every kind of action, count times: overwrites both ways, new files, deletions in the slave.
void buildWorld(Twsync& t, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        t.file(QStringLiteral("a/o/") + n, "a newer " + n.toLatin1(), At(10, i % 60));
        t.file(QStringLiteral("b/o/") + n, "b older " + n.toLatin1(), At(5));
        t.file(QStringLiteral("b/w/") + n, "b newer " + n.toLatin1(), At(12));
        t.file(QStringLiteral("a/w/") + n, "a older " + n.toLatin1(), At(3, i % 60));
        t.file(QStringLiteral("b/n/") + n, "b new " + n.toLatin1(), At(7));
        t.file(QStringLiteral("a/d/") + n, "a orphan " + n.toLatin1(), At(2, i % 60));
    }
}

// Runs twsync with command and kills it killAfterUs after it has begun (its
// first history line is written); returns whether it ended by itself first.
bool runKilledAfter(Twsync& t, const QString& command, int killAfterUs)
{
    const QString history = HistoryFilePath(t.m_history);
    const qint64 historyBefore = QFileInfo(history).size();
    QProcess p;
    p.start(Twsync::binary(), {command, QStringLiteral("--quiet"), QStringLiteral("--config"), t.m_config});
    if (!p.waitForStarted())
        return false;
    QElapsedTimer sinceStart;
    bool begun = false;
    while (p.state() != QProcess::NotRunning) {
        if (!begun && QFileInfo(history).size() != historyBefore) {
            begun = true;
            sinceStart.start();
        }
        if (begun && sinceStart.nsecsElapsed() / 1000 >= killAfterUs) {
            p.kill();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

TEST(TwsyncUndo, CheckSaysWhatUndoWouldDoAndTheExitStatusTellsTheOutcome)
{
    Twsync t;
    buildWorld(t, 2);
    const auto before = t.trees();
    const Result run = t.run({QStringLiteral("run")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const auto after = t.trees();
    ASSERT_NE(after, before);
    const QStringList runs = JournalRuns(t.m_history);
    ASSERT_EQ(runs.size(), 1);
    const QStringList historyAfterRun = TextFile::ReadLines(HistoryFilePath(t.m_history));

    // A check: every step said, nothing changed, nothing written.
    const Result check = t.run({QStringLiteral("undo"), QStringLiteral("--check")});
    EXPECT_EQ(check.status, 0) << check.err.toStdString();
    EXPECT_EQ(check.out.count(QStringLiteral("would restore ")), 4) << check.out.toStdString();
    EXPECT_EQ(check.out.count(QStringLiteral("would remove ")), 2);
    EXPECT_EQ(check.out.count(QStringLiteral("would put back ")), 2);
    EXPECT_TRUE(check.out.contains(QStringLiteral("undo check of run ") + runs.first() +
                                   QStringLiteral(": 8 can be undone")))
        << check.out.toStdString();
    EXPECT_EQ(t.trees(), after);
    EXPECT_EQ(JournalRuns(t.m_history), runs);
    EXPECT_EQ(TextFile::ReadLines(HistoryFilePath(t.m_history)), historyAfterRun);

    // A file changed since the run: the check and the undo say so, and exit 1.
    t.file(QStringLiteral("b/o/1"), "edited", At(40));
    const Result checkAgain =
        t.run({QStringLiteral("undo"), QStringLiteral("--check"), QStringLiteral("--json")});
    EXPECT_EQ(checkAgain.status, 1);
    int leftAlone = 0;
    for (const QString& line : checkAgain.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        if (record.value(QStringLiteral("step")).toString() == QLatin1String("left alone")) {
            ++leftAlone;
            EXPECT_EQ(record.value(QStringLiteral("file")).toString(), t.b + QStringLiteral("/o/1"));
        }
    }
    EXPECT_EQ(leftAlone, 1) << checkAgain.out.toStdString();

    const Result undo = t.run({QStringLiteral("undo")});
    EXPECT_EQ(undo.status, 1);
    EXPECT_TRUE(undo.err.contains(QStringLiteral("left alone ") + t.b +
                                  QStringLiteral("/o/1: it was changed after the run")))
        << undo.err.toStdString();
    auto expected = before;
    expected.second[QStringLiteral("o/1")] = twtest::ReadSideTree(t.b)[QStringLiteral("o/1")];
    EXPECT_EQ(t.trees(), expected);
    const QString history = TextFile::ReadLines(HistoryFilePath(t.m_history)).join(QLatin1Char('\n'));
    EXPECT_TRUE(history.contains(runs.first())) << "the undo's history names the run it undid";

    // No such run, and a damaged journal: exit 2, and nothing is touched.
    const Result none =
        t.run({QStringLiteral("undo"), QStringLiteral("--run"), QStringLiteral("19990101-000000")});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.err.contains(QStringLiteral("there is no journal of the run 19990101-000000")));
    const QString undoJournal = RunJournal::PathOf(t.m_history, JournalRuns(t.m_history).last());
    {
        QFile f(undoJournal);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(f.size() / 2);
        f.write("#garbage#");
    }
    const auto beforeDamaged = t.trees();
    const Result damaged = t.run({QStringLiteral("undo")});
    EXPECT_EQ(damaged.status, 2);
    EXPECT_TRUE(damaged.err.contains(QStringLiteral("is damaged at line"))) << damaged.err.toStdString();
    EXPECT_EQ(t.trees(), beforeDamaged);

    // The first run can still be named: what it changed is undone already.
    const Result first =
        t.run({QStringLiteral("undo"), QStringLiteral("--run"), runs.first(), QStringLiteral("--check")});
    EXPECT_EQ(first.status, 1);

    EXPECT_EQ(t.run({QStringLiteral("run"), QStringLiteral("--check")}).status, 2);
    EXPECT_EQ(t.run({QStringLiteral("undo"), QStringLiteral("--run"), QString()}).status, 2);
}

TEST(TwsyncUndo, ARunKilledAtARandomMomentIsUndoneUpToItsLastJournaledAction)
{
    for (const quint64 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(QStringLiteral("seed %1").arg(seed).toStdString());
        Twsync t;
        buildWorld(t, 120);
        const auto before = t.trees();
        QRandomGenerator random(seed);
        const int killAfterUs = int(random.bounded(150000));

        // Killed that long after the run has begun (its start line is in the history).
        runKilledAfter(t, QStringLiteral("run"), killAfterUs);
        const auto killed = t.trees();

        const QStringList runs = JournalRuns(t.m_history);
        ASSERT_LE(runs.size(), 1);
        QList<JournalEntry> journaled;
        if (!runs.isEmpty()) {
            const JournalContents contents = ReadJournal(RunJournal::PathOf(t.m_history, runs.first()));
            ASSERT_TRUE(contents.error.isEmpty()) << contents.error.toStdString();
            journaled = contents.entries;
        }
        const Result undo = t.run({QStringLiteral("undo")});
        if (journaled.isEmpty()) {
            EXPECT_EQ(undo.status, 2) << "nothing to undo";
            EXPECT_EQ(t.trees(), killed);
            continue;
        }
        EXPECT_EQ(undo.status, 0) << undo.err.toStdString();

        // Every journaled file is as it was before the run; everything else
        // is as the killed run left it.
        auto expected = killed;
        for (const JournalEntry& e : journaled) {
            const bool inA = e.root == t.a;
            Tree& side = inA ? expected.first : expected.second;
            const Tree& old = inA ? before.first : before.second;
            const auto was = old.find(e.relative);
            if (was == old.end())
                side.erase(e.relative);
            else
                side[e.relative] = was->second;
        }
        EXPECT_EQ(t.trees(), expected)
            << "killed " << killAfterUs << " us into the run, " << journaled.size() << " actions journaled";
    }
}

namespace {

// Runs "twsync undo" under strace, which kills it at the nth renameat2 call
// (before the call is made). Returns the exit status, or -1 when killed.
int undoKilledAtRename(Twsync& t, int nth)
{
    QProcess p;
    p.start(QStringLiteral("strace"),
            {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
             QStringLiteral("-e"), QStringLiteral("inject=renameat2:signal=SIGKILL:when=%1").arg(nth),
             Twsync::binary(), QStringLiteral("undo"), QStringLiteral("--quiet"), QStringLiteral("--config"),
             t.m_config});
    if (!p.waitForStarted() || !p.waitForFinished(120000))
        return -2;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() < 128 ? p.exitCode() : -1;
}

bool straceCanInject()
{
    QProcess p;
    p.start(QStringLiteral("strace"),
            {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
             QStringLiteral("inject=getpid:error=EPERM"), QStringLiteral("true")});
    return p.waitForStarted() && p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

} // namespace

// Killed at every rename an undo makes, one after the other (between the two
// renames of a restore among them): the next undo, named or not, finishes it
// and every file is as it was before the run.
TEST(TwsyncUndo, AnUndoKilledAtAnyRenameIsFinishedByTheNextUndo)
{
    if (!straceCanInject())
        GTEST_SKIP() << "strace cannot trace here (no ptrace)";
    int killed = 0;
    for (int nth = 1; nth < 100; ++nth) {
        SCOPED_TRACE(QStringLiteral("killed at rename %1").arg(nth).toStdString());
        Twsync t;
        buildWorld(t, 2);
        const auto before = t.trees();
        ASSERT_EQ(t.run({QStringLiteral("run")}).status, 0);
        const QString run = JournalRuns(t.m_history).value(0);
        const int status = undoKilledAtRename(t, nth);
        if (status != -1) {
            EXPECT_EQ(status, 0) << "an undo that got past every rename completes";
            EXPECT_EQ(t.trees(), before);
            break;
        }
        ++killed;
        const QString interrupted = LastUndoableRun(t.m_history);
        ASSERT_NE(interrupted, run) << "the half-done undo is what a plain undo takes up";
        EXPECT_TRUE(ReadJournal(RunJournal::PathOf(t.m_history, interrupted)).unfinishedUndo());
        // Named by the run it undid, or not named at all: the same undo is finished.
        const Result finish = nth % 2 ? t.run({QStringLiteral("undo")})
                                      : t.run({QStringLiteral("undo"), QStringLiteral("--run"), run});
        EXPECT_EQ(finish.status, 0) << finish.err.toStdString();
        EXPECT_EQ(t.trees(), before);
        EXPECT_FALSE(ReadJournal(RunJournal::PathOf(t.m_history, interrupted)).unfinishedUndo());
        // Finished, it can be undone in turn: the run's changes come back.
        const Result redo = t.run({QStringLiteral("undo")});
        EXPECT_EQ(redo.status, 0) << redo.err.toStdString();
        EXPECT_NE(t.trees(), before);
    }
    EXPECT_GE(killed, 8) << "every restore has two renames, every removal and put-back one";
}

TEST(TwsyncUndo, AnUndoKilledAtARandomMomentIsFinishedByTheNextUndo)
{
    int killedMidway = 0;
    for (const quint64 seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        SCOPED_TRACE(QStringLiteral("seed %1").arg(seed).toStdString());
        Twsync t;
        buildWorld(t, 120);
        const auto before = t.trees();
        ASSERT_EQ(t.run({QStringLiteral("run"), QStringLiteral("--quiet")}).status, 0);
        const QString run = JournalRuns(t.m_history).value(0);
        QRandomGenerator random(seed);
        const int killAfterUs = int(random.bounded(30000));
        if (runKilledAfter(t, QStringLiteral("undo"), killAfterUs)) {
            EXPECT_EQ(t.trees(), before) << "the undo ended before the kill";
            continue;
        }
        const QString last = LastUndoableRun(t.m_history);
        if (last != run && ReadJournal(RunJournal::PathOf(t.m_history, last)).unfinishedUndo())
            ++killedMidway;
        const Result finish = t.run({QStringLiteral("undo"), QStringLiteral("--quiet")});
        EXPECT_EQ(finish.status, 0) << finish.err.toStdString();
        EXPECT_EQ(t.trees(), before) << "killed " << killAfterUs << " us into the undo";
    }
    EXPECT_GE(killedMidway, 2) << "some seeds must stop the undo half-way";
}
