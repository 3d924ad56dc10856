// Undoing a run, over a table of sides: two local folders, and a local folder
// with a folder on each kind of server of tests/support/RemoteTestServer.h.
// A run that overwrites, creates and deletes on both sides is undone, and the
// undo undone in turn; trees are compared byte for byte, times included.
#include "folders/Entries.h"
#include "platform/SecretProtection.h"
#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "remote/ServerSettings.h"
#include "support/EngineFixture.h"
#include "support/FtpTestServer.h"
#include "support/RemoteTestServer.h"
#include "support/SideTree.h"
#include "support/SshTestServer.h"
#include "support/ZoneGuard.h"
#include "versions/RunJournal.h"
#include "versions/RunUndo.h"
#include "versions/VersionStore.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <optional>

using namespace tw;
using namespace twtest;

namespace {

using twtest::FileState;
using twtest::Tree;

void setModified(const QString& path, qint64 utcSeconds)
{
    struct timespec times[2] = {{0, UTIME_NOW}, {time_t(utcSeconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// Recent enough that every listing shows the time of day.
qint64 recentHour()
{
    return (QDateTime::currentSecsSinceEpoch() - 20 * 86400) / 3600 * 3600;
}

struct SideRow
{
    const char* name;
    std::optional<ServerKind> server; // none: the second side is a local folder too
    bool timesSettable = true;        // uploads keep their time (else a second pass may fetch them back)
};

std::vector<SideRow> sideRows()
{
    std::vector<SideRow> rows{{"local", std::nullopt}};
    for (const RemoteServerRow& row : AllRemoteServers())
        rows.push_back({row.name, row.kind, row.timesSettable});
    return rows;
}

class Undo : public ::testing::TestWithParam<SideRow>
{
protected:
    void SetUp() override
    {
        m_oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(f.env.path(QStringLiteral("cache"))));
        SetFtpTimeouts({5000, 5, 5, 5000});
        SetRemoteStateFolder(f.env.path(QStringLiteral("state")));
        if (GetParam().server) {
            server = StartRemoteTestServer(*GetParam().server);
            ASSERT_TRUE(server && server->isRunning());
            if (auto* ssh = dynamic_cast<SshTestServer*>(server.get())) {
                ASSERT_TRUE(ssh->installClientFiles(f.env.path(QStringLiteral("home"))));
            }
            ASSERT_TRUE(TrustTestServer(*server));
        }
        f.state.m_keepVersions = QStringLiteral("30");
        // History on, and the master deletes what it lacks in the slave.
        f.state.m_options = QStringLiteral("0001011000");
    }

    void TearDown() override
    {
        CloseFtpConnections();
        SetRemoteStateFolder(QString());
        SetFtpTimeouts(FtpTimeouts());
        server.reset();
        if (m_oldCache.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", m_oldCache);
    }

    // The second side of the row: where its files lie on this disk, and its entry.
    QString rowRoot(const QString& name) const { return server ? server->path(name) : f.env.path(name); }
    QString rowEntry(const QString& name) const
    {
        if (!server) {
            f.dir(name);
            return EngineFixture::local(f.env.path(name));
        }
        server->makeFolder(name);
        const QString password = server->password().isEmpty() ? QString() : ProtectSecret(server->password());
        return server->entry(name, password);
    }
    void rowFile(const QString& relative, const QByteArray& content, qint64 time) const
    {
        if (server) {
            server->put(relative, content, time);
            return;
        }
        setModified(f.env.writeFile(relative, content), time);
    }
    void localFile(const QString& relative, const QByteArray& content, qint64 time) const
    {
        setModified(f.env.writeFile(relative, content), time);
    }

    // Pair 1: a local slave and the row's side as master; pair 2 the other
    // way round. Between them every kind of action happens on both kinds of
    // side: overwrites both ways, new files both ways, deletions in a slave.
    void buildWorld()
    {
        f.dir(QStringLiteral("a1"));
        f.dir(QStringLiteral("a2"));
        const QString r1 = rowEntry(QStringLiteral("r1"));
        const QString r2 = rowEntry(QStringLiteral("r2"));
        localFile(QStringLiteral("a1/both.txt"), "a1 newer", at(10) + 7);
        rowFile(QStringLiteral("r1/both.txt"), "r1 older", at(5));
        localFile(QStringLiteral("a1/back.txt"), "a1 older", at(5) + 3);
        rowFile(QStringLiteral("r1/back.txt"), "r1 newer", at(10));
        rowFile(QStringLiteral("r1/sub/new.txt"), "r1 new", at(7));
        localFile(QStringLiteral("a1/orphan.txt"), "a1 orphan", at(3) + 9);
        localFile(QStringLiteral("a1/deep/stays.txt"), "stays", at(2) + 1);
        rowFile(QStringLiteral("r1/deep/stays.txt"), "stays", at(2));

        rowFile(QStringLiteral("r2/gone.txt"), "r2 orphan", at(3));
        localFile(QStringLiteral("a2/up.txt"), "a2 newer", at(11) + 5);
        rowFile(QStringLiteral("r2/up.txt"), "r2 older", at(4));
        localFile(QStringLiteral("a2/fresh/n.txt"), "a2 new", at(8) + 2);
        rowFile(QStringLiteral("r2/dl.txt"), "r2 newer", at(12));
        localFile(QStringLiteral("a2/dl.txt"), "a2 older", at(2) + 4);

        f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a1"))), MasterMarker + r1);
        f.addPair(r2, MasterMarker + EngineFixture::local(f.env.path(QStringLiteral("a2"))));
    }

    std::vector<Tree> trees() const
    {
        return {twtest::ReadSideTree(f.env.path(QStringLiteral("a1"))),
                twtest::ReadSideTree(rowRoot(QStringLiteral("r1"))),
                twtest::ReadSideTree(f.env.path(QStringLiteral("a2"))),
                twtest::ReadSideTree(rowRoot(QStringLiteral("r2")))};
    }

    QStringList sides() const
    {
        QStringList all;
        for (const QString& e : f.state.m_folders1 + f.state.m_folders2)
            all << StripMasterMarker(e);
        return all;
    }

    UndoOutcome undoLast(bool check = false) const
    {
        const UndoOutcome outcome = UndoRun(f.historyFolder, LastUndoableRun(f.historyFolder), sides(),
                                            f.state.m_configuration, check, f.translation.get());
        CloseFtpConnections();
        return outcome;
    }

    QString problems() const
    {
        QStringList all = f.host.failures;
        for (const auto& m : f.host.messages)
            all << m.text;
        return all.join(QLatin1Char('\n'));
    }

    qint64 at(int minutes) const { return m_base + minutes * 60; }

    ZoneGuard zone{"Europe/Berlin"};
    EngineFixture f;
    std::unique_ptr<RemoteTestServer> server;
    QByteArray m_oldCache;
    qint64 m_base = recentHour();
};

std::string rowName(const ::testing::TestParamInfo<SideRow>& info)
{
    return info.param.name;
}

QString steps(const UndoOutcome& outcome)
{
    QStringList lines;
    for (const UndoStep& s : outcome.steps)
        lines << QStringLiteral("%1 %2 %3").arg(int(s.kind)).arg(s.file, s.reason);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + outcome.error;
}

} // namespace

TEST_P(Undo, GivesBothTreesBackAndAnUndoOfTheUndoRedoesTheRun)
{
    buildWorld();
    const std::vector<Tree> before = trees();
    f.engine->StartSynchronization();
    ASSERT_TRUE(problems().isEmpty()) << problems().toStdString();
    const std::vector<Tree> after = trees();
    ASSERT_NE(before, after);
    // The run did what the world was built for.
    EXPECT_EQ(after[0].count(QStringLiteral("orphan.txt")), 0u);
    EXPECT_EQ(after[3].count(QStringLiteral("gone.txt")), 0u);
    EXPECT_EQ(after[1].at(QStringLiteral("both.txt")).content, QByteArray("a1 newer"));
    EXPECT_EQ(after[2].at(QStringLiteral("dl.txt")).content, QByteArray("r2 newer"));
    // What was replaced or deleted on the row's side was renamed into its
    // versions folder there, with its time.
    const QString run = LastUndoableRun(f.historyFolder);
    const FileState keptGone = twtest::ReadSideTree(
        VersionPath(rowRoot(QStringLiteral("r2")), run, QString()).chopped(1))[QStringLiteral("gone.txt")];
    if (server) {
        EXPECT_EQ(keptGone, before[3].at(QStringLiteral("gone.txt")));
    } else {
        // A local slave's file goes to the desktop trash, as it always did.
        EXPECT_EQ(keptGone, FileState());
        EXPECT_EQ(TestEnvironment::readFile(f.env.dataHome() + QStringLiteral("/Trash/files/gone.txt")),
                  QByteArray("r2 orphan"));
    }
    EXPECT_EQ(twtest::ReadSideTree(VersionPath(rowRoot(QStringLiteral("r1")), run, QString())
                                       .chopped(1))[QStringLiteral("both.txt")],
              before[1].at(QStringLiteral("both.txt")));

    // A check tells the whole undo and changes nothing.
    const UndoOutcome check = undoLast(true);
    EXPECT_TRUE(check.error.isEmpty()) << check.error.toStdString();
    const int actions = int(
        ReadJournal(RunJournal::PathOf(f.historyFolder, LastUndoableRun(f.historyFolder))).entries.size());
    if (GetParam().timesSettable)
        EXPECT_EQ(actions, 8);
    else
        EXPECT_GE(actions, 8);
    EXPECT_EQ(check.undone(), actions) << steps(check).toStdString();
    EXPECT_TRUE(check.undoRunId.isEmpty());
    EXPECT_EQ(trees(), after);

    const UndoOutcome undone = undoLast();
    EXPECT_EQ(undone.undone(), actions) << steps(undone).toStdString();
    EXPECT_EQ(undone.count(UndoStep::Kind::Failed), 0) << steps(undone).toStdString();
    const std::vector<Tree> restored = trees();
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(restored[i], before[i]) << "side " << i;
    EXPECT_TRUE(f.historyText().contains(QStringLiteral("T970"))) << f.historyText().toStdString();
    EXPECT_TRUE(f.historyText().contains(QStringLiteral("T976")));

    // The undo is the last run now: undoing it redoes the run.
    ASSERT_EQ(LastUndoableRun(f.historyFolder), undone.undoRunId);
    const UndoOutcome redone = undoLast();
    EXPECT_EQ(redone.undone(), actions) << steps(redone).toStdString();
    const std::vector<Tree> again = trees();
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(again[i], after[i]) << "side " << i;

    // A synchronization after all that finds nothing to do, and nothing of
    // the versions folders (which hold files on every side now) was listed,
    // copied or counted.
    EXPECT_TRUE(QFileInfo(f.env.path(QStringLiteral("a1/")) + VersionsFolderName).isDir());
    if (GetParam().timesSettable) {
        f.engine->StartSynchronization();
        EXPECT_EQ(f.engine->Stats().copied[0] + f.engine->Stats().copied[1], 0);
        EXPECT_EQ(f.engine->Stats().examined, 14) << "4 + 3 files in each pass";
        EXPECT_EQ(trees(), after);
    }
}

TEST_P(Undo, AFileChangedAfterTheRunIsLeftAloneAndReported)
{
    buildWorld();
    const std::vector<Tree> before = trees();
    f.engine->StartSynchronization();
    ASSERT_TRUE(problems().isEmpty()) << problems().toStdString();

    // Edited on both kinds of side after the run: an overwritten file and a new one.
    rowFile(QStringLiteral("r1/both.txt"), "edited since", at(30));
    localFile(QStringLiteral("a1/sub/new.txt"), "edited too", at(31) + 1);
    const std::vector<Tree> edited = trees();

    const UndoOutcome undone = undoLast();
    EXPECT_EQ(undone.count(UndoStep::Kind::LeftAlone), 2) << steps(undone).toStdString();
    EXPECT_EQ(undone.count(UndoStep::Kind::Failed), 0) << steps(undone).toStdString();
    if (GetParam().timesSettable) {
        EXPECT_EQ(undone.undone(), 6) << steps(undone).toStdString();
    }
    QStringList leftAlone;
    for (const UndoStep& s : undone.steps)
        if (s.kind == UndoStep::Kind::LeftAlone)
            leftAlone << s.file.mid(s.file.lastIndexOf(QLatin1Char('/')) + 1);
    leftAlone.sort();
    EXPECT_EQ(leftAlone, (QStringList{QStringLiteral("both.txt"), QStringLiteral("new.txt")}));
    EXPECT_TRUE(f.historyText().contains(QStringLiteral("T974")));

    std::vector<Tree> expected = before;
    expected[1][QStringLiteral("both.txt")] = edited[1].at(QStringLiteral("both.txt"));
    expected[0][QStringLiteral("sub/new.txt")] = edited[0].at(QStringLiteral("sub/new.txt"));
    const std::vector<Tree> now = trees();
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(now[i], expected[i]) << "side " << i;
}

INSTANTIATE_TEST_SUITE_P(Sides, Undo, ::testing::ValuesIn(sideRows()), rowName);
