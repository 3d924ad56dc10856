/*
 * Tests synchronizing a local folder with a folder on a test FTP server, or two server folders
 * with each other, through EngineFixture. Each test puts files with fixed times on both sides,
 * adds a pair whose server entry carries the password through ProtectSecret, runs
 * StartSynchronization, and then checks the trees on disk, the host's failures, messages and
 * statuses, the copy counts and the history. readTree turns a folder into a map from relative path
 * to content, so two sides compare with a single ==. FTP timeouts, the command observer and the
 * state folder are process-wide settings, so each test that changes one resets it and closes
 * connections before its server goes away.
 */
#include "folders/Entries.h"
#include "platform/SecretProtection.h"
#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "remote/ServerSettings.h"
#include "settings/Options.h"
#include "support/EngineFixture.h"
#include "support/FtpTestServer.h"
#include "versions/RunUndo.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <atomic>
#include <map>
#include <mutex>

using namespace tw;
using twtest::At;
using twtest::EngineFixture;
using twtest::FtpTestServer;

namespace {

using Contents = std::map<QString, QByteArray>;

// Lists regular files recursively, hidden ones included; each key is the path after root and its
// slash, so "<root>/deep/er/b.txt" becomes "deep/er/b.txt". Folders are not entries, so an empty
// folder leaves no trace, and a missing root gives an empty map.
Contents readTree(const QString& root)
{
    Contents result;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        result[path.mid(root.size() + 1)] = EngineFixture::content(path);
    }
    return result;
}

// A fixture with a local folder "local" and an FTP server whose home is "ftp".
struct FtpPair
{
    // Members are built in the order they are declared, so f is complete before server's
    // initializer calls f.dir to make the server's home folder.
    explicit FtpPair(const FtpTestServer::Options& options = {})
        : server(f.dir(QStringLiteral("ftp")), options)
    {
        f.dir(QStringLiteral("local"));
        // Points the cache at the fixture's environment, so any cache files a run writes stay
        // inside the test folder.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(f.env.path(QStringLiteral("cache"))));
    }
    // The destructor body runs before the members are destroyed, so connections are closed while
    // the server is still running.
    ~FtpPair() { CloseFtpConnections(); }

    // Builds the pair entry for a folder below the server's home; an empty folder gives the login
    // folder itself (see EmptyFolderFieldMeansTheLoginFolder).
    QString remote(const QString& folder) const
    {
        return server.entry(folder, ProtectSecret(server.password()));
    }
    QString local() const { return EngineFixture::local(f.env.path(QStringLiteral("local"))); }
    // Writes below "ftp/", the folder the server serves, so the file appears on the server with
    // the given minute as its time.
    QString serverFile(const QString& relative, const QByteArray& data, int minute) const
    {
        return f.file(QStringLiteral("ftp/") + relative, data, At(minute));
    }
    // Adds both directions of the engine's copy count, so an upload and a download each count
    // once.
    qint64 copied() const { return f.engine->Stats().copied[0] + f.engine->Stats().copied[1]; }

    EngineFixture f;
    FtpTestServer server;
};

} // namespace

TEST(SyncFtp, LocalAndRemoteConvergeInBothPassesAndStayStill)
{
    // Runs the same world twice, with the server folder first in the pair and then second; the
    // expected result is the same either way.
    for (const bool remoteFirst : {false, true}) {
        SCOPED_TRACE(remoteFirst ? "remote first" : "local first");
        FtpPair p;
        ASSERT_TRUE(p.server.isRunning());
        p.f.file(QStringLiteral("local/a.txt"), "local a", At(3));
        p.f.file(QStringLiteral("local/deep/er/b.txt"), "local b", At(4));
        // both.txt is newer locally (minute 9 against the server's 5), so the local content must
        // end up on both sides.
        p.f.file(QStringLiteral("local/both.txt"), "local newer", At(9));
        p.serverFile(QStringLiteral("up/both.txt"), "remote older", 5);
        p.serverFile(QStringLiteral("up/r/c.txt"), "remote c", 6);
        // Folder and file names are given as UTF-8 bytes, so names outside ASCII must survive
        // listing and transfer in both directions.
        p.serverFile(QString::fromUtf8("up/\xc3\xbc ber/\xd0\xb4 d.txt"), "remote d", 7);
        if (remoteFirst)
            p.f.addPair(p.remote(QStringLiteral("up")), p.local());
        else
            p.f.addPair(p.local(), p.remote(QStringLiteral("up")));
        p.f.engine->StartSynchronization();
        EXPECT_TRUE(p.f.host.messages.empty());
        EXPECT_TRUE(p.f.host.failures.isEmpty()) << p.f.host.failures.join(QLatin1Char('\n')).toStdString();
        const Contents expected = {{"a.txt", "local a"},
                                   {"deep/er/b.txt", "local b"},
                                   {"both.txt", "local newer"},
                                   {"r/c.txt", "remote c"},
                                   {QString::fromUtf8("\xc3\xbc ber/\xd0\xb4 d.txt"), "remote d"}};
        EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("local"))), expected);
        EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("ftp/up"))), expected);
        // Times came along both ways, so nothing moves the second time.
        EXPECT_EQ(QFileInfo(p.f.env.path(QStringLiteral("ftp/up/a.txt"))).lastModified(), At(3));
        EXPECT_EQ(QFileInfo(p.f.env.path(QStringLiteral("local/r/c.txt"))).lastModified(), At(6));
        // Three uploads (a.txt, deep/er/b.txt, both.txt) plus two downloads (r/c.txt and the UTF-8
        // named file) give 5.
        EXPECT_EQ(p.copied(), 5);
        p.f.engine->StartSynchronization();
        // The second run copies nothing, because the first run carried every file's time across
        // with it.
        EXPECT_EQ(p.copied(), 0);
        // The history names the server files without log-in data.
        const QString history = p.f.historyText();
        EXPECT_TRUE(
            history.contains(QStringLiteral("ftp://") + p.server.server() + QStringLiteral("/up/a.txt")));
        // Neither the password nor the user name may appear anywhere in the history.
        EXPECT_FALSE(history.contains(p.server.password()));
        EXPECT_FALSE(history.contains(p.server.user()));
    }
}

// A stop from the window or a signal reaches a run whose server trickles a
// listing: the request ends at once and the run reports the stop.
TEST(SyncFtp, AStopEndsARunWaitingOnASlowServer)
{
    EngineFixture f;
    FtpTestServer server(f.dir(QStringLiteral("ftp")), {.trickle = true});
    ASSERT_TRUE(server.isRunning());
    // These timeouts apply only to this run; they are set back to FtpTimeouts() right after it.
    SetFtpTimeouts({60000, 60, 60, 60000, 1});
    f.dir(QStringLiteral("ftp/up"));
    f.file(QStringLiteral("local/a.txt"), "a", At(3));
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("local"))),
              server.entry(QStringLiteral("up"), ProtectSecret(server.password())));
    QElapsedTimer clock;
    clock.start();
    bool stopped = false;
    // The host calls onPump while the run waits; after 300 ms the first call starts the engine
    // again, which stops the running run. The stopped flag makes sure this happens only once.
    f.host.onPump = [&] {
        if (!stopped && clock.elapsed() > 300) {
            stopped = true;
            f.engine->StartSynchronization(); // the Stop button
        }
    };
    f.engine->StartSynchronization();
    // Restores the process-wide timeouts and closes connections before the server object is
    // destroyed at the end of the test.
    SetFtpTimeouts(FtpTimeouts());
    CloseFtpConnections();
    EXPECT_TRUE(stopped);
    // The limit shows that the stop, not a timeout, ended the run.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(f.engine->Stats().copied[0] + f.engine->Stats().copied[1], 0);
    // value() returns an empty string when there are no statuses, so an empty list fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(f.host.statuses.value(f.host.statuses.size() - 1), QStringLiteral("T500"));
}

// A server folder that exists but cannot be listed (here: its listing is too
// slow and given up) may hold the newer file: nothing is uploaded over it, and
// the run says why.
TEST(SyncFtp, ATargetWhoseTimeCannotBeReadIsNotOverwritten)
{
    EngineFixture f;
    // The server file is written before the server starts; at minute 9 it is newer than the local
    // copy at minute 5.
    f.file(QStringLiteral("ftp/up/f.txt"), "remote newer", At(9));
    FtpTestServer server(f.dir(QStringLiteral("ftp")), {.trickle = true});
    ASSERT_TRUE(server.isRunning());
    // A different timeout set from the stop test; it is restored right after the run.
    SetFtpTimeouts({5000, 5, 1, 5000, 1024});
    f.file(QStringLiteral("local/f.txt"), "local older", At(5));
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("local"))),
              server.entry(QStringLiteral("up"), ProtectSecret(server.password())));
    f.engine->StartSynchronization();
    SetFtpTimeouts(FtpTimeouts());
    CloseFtpConnections();
    // The newer server copy must keep its content, even though the run could not read its time.
    EXPECT_EQ(EngineFixture::content(f.env.path(QStringLiteral("ftp/up/f.txt"))), "remote newer");
    // Exactly one failure is expected, and its text must give the reason.
    ASSERT_EQ(f.host.failures.size(), 1) << f.host.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(f.host.failures.first().contains(QStringLiteral("could not be listed")))
        << f.host.failures.first().toStdString();
}

// A failed transfer names the server's reply, never the password.
TEST(SyncFtp, AFailureNamesTheServersReply)
{
    EngineFixture f;
    // refuseDownload makes the server turn down downloads, so the only transfer, of up/r.txt,
    // fails with the server's reply.
    FtpTestServer server(f.dir(QStringLiteral("ftp")), {.refuseDownload = true});
    f.dir(QStringLiteral("local"));
    f.file(QStringLiteral("ftp/up/r.txt"), "remote", At(3));
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("local"))),
              server.entry(QStringLiteral("up"), ProtectSecret(server.password())));
    f.engine->StartSynchronization();
    CloseFtpConnections();
    ASSERT_EQ(f.host.failures.size(), 1);
    // The failure text must quote the server's reply word for word.
    EXPECT_TRUE(f.host.failures.first().contains(QStringLiteral("550 Downloads are switched off.")))
        << f.host.failures.first().toStdString();
    EXPECT_FALSE(f.host.failures.first().contains(server.password()));
}

// Copies to and from a server overlap, but what a run decides, writes in its
// history and counts is what one file after another gives, in the same order.
TEST(SyncFtp, OverlappingTransfersKeepTheOrderAndTheOutcome)
{
    QStringList histories[2];
    Contents trees[2];
    for (int round = 0; round < 2; ++round) {
        // Round 0 runs one transfer at a time and round 1 runs four; both rounds must give the
        // same history lines and the same tree.
        const int transfers = round == 0 ? 1 : 4;
        SCOPED_TRACE(transfers);
        FtpPair p;
        p.f.state.m_options = WithTransferLimit(p.f.state.m_options, transfers);
        // Of the 24 files, those with i % 3 == 0 go to the server (8 files) and the rest are local
        // (16). Sizes run from 1000 to 5000 bytes by i % 5, and the times are minutes 10 to 33.
        for (int i = 0; i < 24; ++i) {
            const QByteArray data = QByteArray(1000 * (i % 5 + 1), char('a' + i % 26));
            if (i % 3 == 0)
                p.serverFile(QStringLiteral("up/d%1/r%2.bin").arg(i % 4).arg(i), "remote " + data, 10 + i);
            else
                p.f.file(QStringLiteral("local/d%1/l%2.bin").arg(i % 4).arg(i), "local " + data, At(10 + i));
        }
        // One name on both sides: the newer one wins either way.
        p.f.file(QStringLiteral("local/d1/both.bin"), "local newer", At(50));
        // The server's both.bin (minute 40) is older than the local one (minute 50), so it is
        // replaced; this adds a 25th copy to the 16 uploads and 8 downloads.
        p.serverFile(QStringLiteral("up/d1/both.bin"), "remote older", 40);
        p.f.addPair(p.local(), p.remote(QStringLiteral("up")));
        p.f.engine->StartSynchronization();
        EXPECT_TRUE(p.f.host.failures.isEmpty()) << p.f.host.failures.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(p.copied(), 25);
        // Keeps each history line from " Copied file from " onwards, with the server address and
        // the environment root swapped for fixed words. The port and the temporary path differ
        // between rounds, and these replacements keep them from spoiling the comparison.
        for (const QString& line : p.f.historyText().split(QLatin1Char('\n'))) {
            const qsizetype at = line.indexOf(QStringLiteral(" Copied file from "));
            if (at >= 0)
                histories[round] << line.mid(at)
                                        .replace(p.server.server(), QStringLiteral("SERVER"))
                                        .replace(p.f.env.path(QString()), QStringLiteral("ROOT"));
        }
        trees[round] = readTree(p.f.env.path(QStringLiteral("local")));
        // After the run, both sides must hold the same files, and the second round's tree must
        // match the first round's.
        EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("ftp/up"))), trees[round]);
        p.f.engine->StartSynchronization();
        EXPECT_EQ(p.copied(), 0);
    }
    EXPECT_EQ(histories[0].size(), 25);
    // The order of the lines is compared too, so overlapping transfers must still log in the order
    // of one-at-a-time copying.
    EXPECT_EQ(histories[1], histories[0]);
    EXPECT_EQ(trees[1], trees[0]);
}

// With several transfers at a time, a listing of a folder can be under way
// while other connections finish uploads into it. The server here reads each
// listing at once and delivers it late, so that nearly every listing misses
// uploads made meanwhile: the run must neither take them for files that are
// gone nor fetch them back, and its journal must know what it uploaded.
TEST(SyncFtp, UploadsFinishedWhileAFolderIsListedAreNeverFetchedBack)
{
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "LIST only, times not settable" : "MLSD and MFMT");
        // lateListingsMs makes the server deliver each listing late; plain selects the LIST-only
        // server named in the trace.
        FtpPair p({.plain = plain, .lateListingsMs = 250});
        // A configuration path, history writing, four transfers and a kept versions count are set,
        // so the run keeps records that the undo below can read.
        p.f.state.m_configuration = p.f.env.path(QStringLiteral("config.ini"));
        p.f.state.m_options = WithTransferLimit(WithOption(p.f.state.m_options, OptWriteHistory, true), 4);
        p.f.state.m_keepVersions = QStringLiteral("30");
        // Holds the time in seconds that each local file was given; a local file whose time
        // changed was written by a download.
        std::map<QString, qint64> times;
        // i % 2 picks folder d0 or d1, so uploads into the same folder overlap with its listing.
        const auto write = [&](int i, const QByteArray& data, int minute) {
            const QString name = QStringLiteral("d%1/f%2.txt").arg(i % 2).arg(i);
            p.f.file(QStringLiteral("local/") + name, data, At(minute));
            times[name] = At(minute).toSecsSinceEpoch();
        };
        for (int i = 0; i < 24; ++i)
            write(i, "first " + QByteArray::number(i), 10 + i);
        p.f.addPair(p.local(), p.remote(QStringLiteral("up")));
        const auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            EXPECT_TRUE(p.f.host.failures.isEmpty())
                << p.f.host.failures.join(QLatin1Char('\n')).toStdString();
            for (const auto& [name, time] : times)
                EXPECT_EQ(QFileInfo(p.f.env.path(QStringLiteral("local/") + name))
                              .lastModified()
                              .toSecsSinceEpoch(),
                          time)
                    << name.toStdString() << " was fetched back";
            Contents server = readTree(p.f.env.path(QStringLiteral("ftp/up")));
            // Server entries whose relative path starts with a dot are dropped before comparing,
            // so only the synced files are compared.
            std::erase_if(server, [](const auto& file) { return file.first.startsWith(QLatin1Char('.')); });
            EXPECT_TRUE(server == readTree(p.f.env.path(QStringLiteral("local"))));
        };

        p.f.engine->StartSynchronization();
        check("first run of a new pair");
        // Index 1 of the copy count must stay at zero, together with the time check above.
        EXPECT_EQ(p.f.engine->Stats().copied[1], 0);
        // Rewrites files 0, 4, 8, 12, 16 and 20 with new content and a later minute, so the second
        // run uploads exactly six files.
        for (int i = 0; i < 24; i += 4)
            write(i, "second, longer " + QByteArray::number(i), 30 + i);
        p.f.engine->StartSynchronization();
        check("a run that sends old files again");
        EXPECT_EQ(p.f.engine->Stats().copied[1], 0);
        if (!plain) {
            // Every upload was recorded as the server holds it: the undo of
            // the run finds nothing changed since.
            QStringList sides;
            // The undo is given the pair's folders with the master marker stripped.
            for (const QString& e : p.f.state.m_folders1 + p.f.state.m_folders2)
                sides << StripMasterMarker(e);
            const UndoOutcome undo = UndoRun(p.f.historyFolder, LastUndoableRun(p.f.historyFolder), sides,
                                             p.f.state.m_configuration, true, p.f.translation.get());
            EXPECT_TRUE(undo.error.isEmpty()) << undo.error.toStdString();
            // Six undo steps, one for each rewritten file uploaded by the last run.
            EXPECT_EQ(undo.steps.size(), 6);
            for (const UndoStep& step : undo.steps)
                EXPECT_TRUE(step.kind != UndoStep::Kind::LeftAlone && step.kind != UndoStep::Kind::Failed)
                    << step.file.toStdString() << ": " << step.reason.toStdString();
        }
    }
}

// pyftpdlib as Debian ships it loses track of active data connections when
// several arrive at once, and the transfers stall. A user who chose active
// mode still gets every file across: the stalled ones are made again, in
// passive mode from then on, and the run says so once.
TEST(SyncFtp, ActiveConnectionsThatStallOnAStockServerAreMadeAgainInPassiveMode)
{
    FtpPair p({.asShipped = true});
    p.f.state.m_configuration = p.f.env.path(QStringLiteral("config.ini"));
    SetRemoteStateFolder(p.f.env.path(QStringLiteral("state")));
    // Scope guards put the global state back even when an ASSERT below ends the test early.
    const auto stateGuard = qScopeGuard([] { SetRemoteStateFolder(QString()); });
    const std::optional<FtpAddress> address = ParseFtpServer(p.server.server());
    ASSERT_TRUE(address);
    // The server settings are stored under this server's key before the run, so the run starts
    // from them.
    ASSERT_TRUE(SaveServerSettings(ServerKey(*address), ServerSettings{false, QString()}));
    SetFtpTimeouts({5000, 3, 3, 5000});
    const auto timeoutGuard = qScopeGuard([] { SetFtpTimeouts(FtpTimeouts()); });
    p.f.state.m_options = WithTransferLimit(p.f.state.m_options, 4);
    // The folders are there: the stalls, not the making of folders, are the point.
    for (int i = 0; i < 3; ++i)
        p.f.dir(QStringLiteral("ftp/up/d%1").arg(i));
    // Sixteen files spread over d0, d1 and d2 (i % 3), with four transfers at a time.
    for (int i = 0; i < 16; ++i)
        p.f.file(QStringLiteral("local/d%1/f%2.txt").arg(i % 3).arg(i), "data " + QByteArray::number(i),
                 At(10 + i));
    p.f.addPair(p.local(), p.remote(QStringLiteral("up")));
    p.f.engine->StartSynchronization();
    EXPECT_TRUE(p.f.host.failures.isEmpty()) << p.f.host.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("ftp/up"))),
              readTree(p.f.env.path(QStringLiteral("local"))));
    QStringList said;
    for (const auto& message : p.f.host.messages)
        said << message.text;
    // The message with this text may come up at most once in the run.
    EXPECT_LE(said.filter(QStringLiteral("T1075")).size(), 1)
        << said.join(QLatin1Char('\n')).toStdString();
}

// A local master copying to its slave on a server overlaps its transfers, as
// the README says: several sessions log in at once, and the slave ends up
// as the master is.
TEST(SyncFtp, AMasterOverlapsItsCopiesToASlaveOnAServer)
{
    FtpPair p;
    p.f.state.m_options = WithTransferLimit(p.f.state.m_options, 4);
    for (int i = 0; i < 12; ++i)
        p.f.file(QStringLiteral("local/d%1/f%2.txt").arg(i % 3).arg(i), "master " + QByteArray::number(i),
                 At(10 + i));
    // Atomic, so the count stays correct if the observer is called from more than one thread.
    std::atomic<int> logins = 0;
    SetFtpCommandObserver([&logins](const QString& line) {
        if (line.startsWith(QLatin1String("USER ")))
            ++logins;
    });
    // Declared after logins, so the observer is cleared before the counter it points to goes out
    // of scope.
    const auto observerGuard = qScopeGuard([] { SetFtpCommandObserver({}); });
    // MasterMarker in front of the local entry makes the local folder the master.
    p.f.addPair(MasterMarker + p.local(), p.remote(QStringLiteral("up")));
    p.f.engine->StartSynchronization();
    EXPECT_TRUE(p.f.host.failures.isEmpty()) << p.f.host.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("ftp/up"))),
              readTree(p.f.env.path(QStringLiteral("local"))));
    // More than one USER command means more than one session logged in.
    EXPECT_GT(logins.load(), 1) << "the copies went one after another";
}

// A local source's folders are listed on the server before their files are
// looked up: side by side over the run's sessions, each once.
TEST(SyncFtp, TheServerFoldersOfALocalSourceAreListedOnceSideBySide)
{
    FtpPair p;
    p.f.state.m_options = WithTransferLimit(p.f.state.m_options, 4);
    // i % 2 picks t0 or t1 and i % 6 picks d0 to d5. Since i % 6 fixes i % 2, d0, d2 and d4 fall
    // under t0, and d1, d3 and d5 fall under t1.
    for (int i = 0; i < 12; ++i)
        p.f.file(QStringLiteral("local/t%1/d%2/f%3.txt").arg(i % 2).arg(i % 6).arg(i), "x", At(10 + i));
    // The mutex guards the command list, because the observer may be called from several threads;
    // taken() swaps the list out under the same lock.
    std::mutex mutex;
    QStringList commands;
    SetFtpCommandObserver([&](const QString& line) {
        std::lock_guard lock(mutex);
        commands << line;
    });
    const auto observerGuard = qScopeGuard([] { SetFtpCommandObserver({}); });
    const auto taken = [&] {
        std::lock_guard lock(mutex);
        return std::exchange(commands, {});
    };
    p.f.addPair(p.local(), p.remote(QStringLiteral("up")));
    p.f.engine->StartSynchronization();
    // Four uploads at a time make folders while the next files are looked
    // up: none may be taken for a folder that cannot be listed.
    ASSERT_TRUE(p.f.host.failures.isEmpty())
        << p.f.host.failures.join(QLatin1Char('\n')).toStdString() << "\n"
        << taken().join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(p.copied(), 12);
    // Throws away the first run's commands, so only the second run's are counted.
    taken();

    // Closing connections makes the second run log in again, so its USER commands count its own
    // sessions.
    CloseFtpConnections();
    p.f.engine->StartSynchronization();
    ASSERT_EQ(p.copied(), 0);
    const QStringList again = taken();
    // up, t0, t1 and d0..d5: each listed once, by more than one session.
    EXPECT_EQ(again.filter(QRegularExpression(QStringLiteral("^(MLSD|LIST)"))).size(), 9)
        << again.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(again.filter(QRegularExpression(QStringLiteral("^USER "))).size(), 1)
        << "the folders were listed one after another";
}

TEST(SyncFtp, EmptyFolderFieldMeansTheLoginFolder)
{
    FtpPair p;
    p.f.file(QStringLiteral("local/x.txt"), "x", At(3));
    p.serverFile(QStringLiteral("sub/y.txt"), "y", 4);
    // An empty folder field makes the pair use the server's login folder, here the whole "ftp"
    // folder.
    p.f.addPair(p.local(), p.remote(QString()));
    p.f.engine->StartSynchronization();
    EXPECT_EQ(EngineFixture::content(p.f.env.path(QStringLiteral("ftp/x.txt"))), QByteArray("x"));
    EXPECT_EQ(EngineFixture::content(p.f.env.path(QStringLiteral("local/sub/y.txt"))), QByteArray("y"));
}

TEST(SyncFtp, MasterAndSlaveOnTheRemoteSide)
{
    // Each case picks the master side and whether slave deletion is on, and gives the trees both
    // sides must hold afterwards.
    struct Case
    {
        const char* name;
        bool remoteIsMaster;
        bool deleteInSlave;
        Contents localAfter, remoteAfter;
    } cases[] = {
        {"remote master keeps the local extra file",
         true,
         false,
         {{"only-local.txt", "L"}, {"m.txt", "M"}},
         {{"m.txt", "M"}}},
        {"remote master deletes the local extra file", true, true, {{"m.txt", "M"}}, {{"m.txt", "M"}}},
        {"local master keeps the remote extra file",
         false,
         false,
         {{"only-local.txt", "L"}},
         {{"m.txt", "M"}, {"only-local.txt", "L"}}},
        {"local master deletes the remote extra file",
         false,
         true,
         {{"only-local.txt", "L"}},
         {{"only-local.txt", "L"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpPair p;
        p.f.file(QStringLiteral("local/only-local.txt"), "L", At(3));
        p.serverFile(QStringLiteral("up/m.txt"), "M", 4);
        QString local = p.local(), remote = p.remote(QStringLiteral("up"));
        (c.remoteIsMaster ? remote : local).prepend(MasterMarker);
        p.f.addPair(local, remote);
        // Sets the same option position that the model test sets for deletion in the slave.
        if (c.deleteInSlave)
            p.f.state.m_options[6] = QLatin1Char('1');
        p.f.engine->StartSynchronization();
        EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("local"))), c.localAfter);
        EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("ftp/up"))), c.remoteAfter);
    }
}

TEST(SyncFtp, AnUnreachableMasterDeletesNothing)
{
    FtpPair p;
    const int closed = FtpTestServer::closedPort();
    p.f.file(QStringLiteral("local/keep.txt"), "K", At(3));
    p.f.addPair(p.local(), MasterMarker + QStringLiteral("ftp://127.0.0.1:%1/...@!@u@!@p@!@up").arg(closed));
    // Deletion in the slave is on, so the local keep.txt is at risk if an unreachable master were
    // taken for an empty one.
    p.f.state.m_options[6] = QLatin1Char('1');
    p.f.engine->StartSynchronization();
    EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("local"))), (Contents{{"keep.txt", "K"}}));
    // The second pass could not list the server: the user is told, without log-in data.
    ASSERT_FALSE(p.f.host.messages.empty());
    const auto& m = p.f.host.messages.back();
    // The message names host, port and folder without user or password.
    EXPECT_EQ(m.text, QStringLiteral("T1019 FTP\n\n127.0.0.1:%1/up\n\nT160").arg(closed));
    EXPECT_EQ(m.caption, QStringLiteral("T5"));
    EXPECT_EQ(m.icon, MessageIcon::None);
}

TEST(SyncFtp, BetweenTwoServerFoldersThroughTheTransferFolder)
{
    FtpPair p;
    p.serverFile(QStringLiteral("one/a.txt"), "from one", 3);
    p.serverFile(QStringLiteral("two/sub/b.txt"), "from two", 4);
    // Both sides of the pair are server folders, so every copy goes through TransferFolder().
    p.f.addPair(p.remote(QStringLiteral("one")), p.remote(QStringLiteral("two")));
    p.f.engine->StartSynchronization();
    EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("ftp/one"))),
              readTree(p.f.env.path(QStringLiteral("ftp/two"))));
    EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("ftp/two"))).size(), 2u);
    // The transfer folder must be left empty; readTree also gives an empty map if the folder does
    // not exist.
    EXPECT_TRUE(readTree(TransferFolder()).empty());
    p.f.engine->StartSynchronization();
    EXPECT_EQ(p.copied(), 0);
}

TEST(SyncFtp, DryRunTransfersNothing)
{
    FtpPair p;
    p.f.file(QStringLiteral("local/x.txt"), "x", At(3));
    p.serverFile(QStringLiteral("up/y.txt"), "y", 4);
    p.f.addPair(p.local(), p.remote(QStringLiteral("up")));
    RunOptions dryRun;
    dryRun.dryRun = true;
    // A dry run decides as a real run would but moves no file.
    p.f.engine->StartSynchronization(dryRun);
    EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("local"))), (Contents{{"x.txt", "x"}}));
    EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("ftp/up"))), (Contents{{"y.txt", "y"}}));
    // The dry run still counts its two decided copies, one in each direction, and reports each in
    // a status line.
    EXPECT_EQ(p.copied(), 2);
    EXPECT_TRUE(p.f.host.statuses.contains(QStringLiteral("T170 ... x.txt")));
    EXPECT_TRUE(p.f.host.statuses.contains(QStringLiteral("T165 ... y.txt")));
}

TEST(SyncFtp, AMissingRemoteFolderIsReportedAndTheRunGoesOn)
{
    FtpPair p;
    p.f.dir(QStringLiteral("local2"));
    p.f.file(QStringLiteral("local2/z.txt"), "z", At(3));
    p.f.dir(QStringLiteral("copy2"));
    // A server folder that does not exist is listed first; the run must report it and still sync
    // the local pair that follows.
    p.f.addPair(p.remote(QStringLiteral("no/such")), p.local());
    p.f.addPair(EngineFixture::local(p.f.env.path(QStringLiteral("local2"))),
                EngineFixture::local(p.f.env.path(QStringLiteral("copy2"))));
    p.f.engine->StartSynchronization();
    // Exactly one message: the missing folder, and nothing from the second pair.
    ASSERT_EQ(p.f.host.messages.size(), 1u);
    EXPECT_EQ(p.f.host.messages[0].text,
              QStringLiteral("T1019 FTP\n\n%1/no/such\n\nT160").arg(p.server.server()));
    EXPECT_EQ(EngineFixture::content(p.f.env.path(QStringLiteral("copy2/z.txt"))), QByteArray("z"));
}

TEST(SyncFtp, NamesAServerCannotKeepAreSkippedOnBothSidesAndNeverSentAgain)
{
    FtpPair p;
    // A backslash in a file name and in a folder name: the test expects both to be skipped and not
    // uploaded.
    p.f.file(QStringLiteral("local/back\\slash.txt"), "b", At(10));
    p.f.file(QStringLiteral("local/odd\\folder/in.txt"), "i", At(10));
    p.f.file(QStringLiteral("local/plain.txt"), "p", At(10));
    p.f.dir(QStringLiteral("ftp/up"));
    p.f.addPair(p.local(), p.remote(QStringLiteral("up")));
    p.f.engine->StartSynchronization();
    EXPECT_EQ(p.copied(), 1);
    EXPECT_EQ(readTree(p.f.env.path(QStringLiteral("ftp/up"))), (Contents{{"plain.txt", "p"}}));
    // Two skips, one for the file and one for the folder; they are not counted as failures.
    EXPECT_EQ(p.f.host.skips.size(), 2) << p.f.host.skips.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(p.f.engine->Stats().failed, 0);
    p.f.engine->StartSynchronization();
    // The second run copies nothing, so the skipped names are not tried again as new files.
    EXPECT_EQ(p.copied(), 0);
}
