// What a run must never do: delete where the master was not really looked
// at, report a failure as a copy, hang, or touch what it does not own.
#include "engine/FileHelpers.h"
#include "folders/Entries.h"
#include "support/EngineFixture.h"
#include "support/FtpTestServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <map>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tw;
using twtest::At;
using twtest::EngineFixture;

namespace {

using Contents = std::map<QString, QByteArray>;

// Maps every file under root to its content, keyed by the path relative to root, descending into
// subfolders and taking hidden and system files. For root "/t/slave", "/t/slave/sub/b.txt" is
// keyed "sub/b.txt"; mid skips root and its slash. With withTrash false, anything whose relative
// path starts with ".Trash" is left out, and folders never appear, so an empty folder leaves no
// trace.
Contents readTree(const QString& root, bool withTrash = true)
{
    Contents result;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        if (!withTrash && relative.startsWith(QLatin1String(".Trash")))
            continue;
        result[relative] = EngineFixture::content(path);
    }
    return result;
}

// A pair "slave" <-> "(MASTER) master" with delete-in-slave on.
struct MasterPair
{
    // Both folders exist from the start, so a master with nothing in it is present yet empty.
    MasterPair()
    {
        f.dir(QStringLiteral("slave"));
        f.dir(QStringLiteral("master"));
        f.state.m_options[6] = QLatin1Char('1');
    }
    // The master side carries MasterMarker; call this after arranging the files a test needs.
    void add() { f.addPair(EngineFixture::local(slave()), MasterMarker + EngineFixture::local(master())); }
    QString slave() const { return f.env.path(QStringLiteral("slave")); }
    QString master() const { return f.env.path(QStringLiteral("master")); }

    EngineFixture f;
};

// Runs fn in a child process without root's right to enter any folder, so
// that a folder of mode 000 really cannot be read; fn's result is the exit
// status. Returns -1 when this cannot be arranged.
int asUnprivileged(const QString& root, const std::function<int()>& fn)
{
    // As root, the root folder and every entry under it are handed to the non-root ids the child
    // will take, so the child can still write history and pair folders. lchown changes links
    // themselves, not what they point to.
    if (::geteuid() == 0) {
        // Everything the child must write (history, pair folders) becomes its own.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        ::chown(QFile::encodeName(root).constData(), 65534, 65534);
        while (it.hasNext())
            ::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534);
    }
    // Flushes pending stdio output so it is written once, by this process, and not also held in
    // the child's copy.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    // The child works on its own copy of the fixture, so what fn learns reaches the parent only
    // through the exit status. _exit ends the child without running exit handlers or flushing
    // copied buffers.
    if (child == 0) {
        // Exit status 200 marks ids that could not be changed, so fn's result must stay below 256
        // and away from 200. A child that is not root runs fn unchanged.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(200);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(DataSafety, AnEmptyMasterDeletesNothingAndCopyingGoesOn)
{
    // An unmounted drive or an emptied stick as the master.
    MasterPair p;
    p.f.file(QStringLiteral("slave/a.txt"), "A", At(10));
    p.f.file(QStringLiteral("slave/sub/b.txt"), "B", At(10));
    p.add();
    // The master exists but holds nothing: every slave file stays, none is counted as deleted, and
    // one warning is shown.
    p.f.engine->StartSynchronization();
    EXPECT_EQ(readTree(p.slave()), (Contents{{"a.txt", "A"}, {"sub/b.txt", "B"}}));
    EXPECT_EQ(p.f.engine->Stats().deletedInSlave, 0);
    ASSERT_EQ(p.f.host.messages.size(), 1u);
    EXPECT_TRUE(p.f.host.messages[0].text.startsWith(QStringLiteral("T835")));
    EXPECT_EQ(p.f.host.messages[0].icon, MessageIcon::Warning);

    // Folders with nothing in them are no better: an emptied stick keeps its folders.
    p.f.dir(QStringLiteral("master/sub/deeper"));
    // Folders alone, three levels deep, still count as empty: the same tree and a single message
    // result.
    p.f.host.messages.clear();
    p.f.engine->StartSynchronization();
    EXPECT_EQ(readTree(p.slave()), (Contents{{"a.txt", "A"}, {"sub/b.txt", "B"}}));
    EXPECT_EQ(p.f.host.messages.size(), 1u);

    // With something in the master the rule applies again, and each deletion is recorded.
    p.f.file(QStringLiteral("master/keep.txt"), "K", At(10));
    // With keep.txt present, both slave files missing from the master are deleted and keep.txt is
    // copied in. Each deletion leaves one host record and one history line ending in T845.
    p.f.host.messages.clear();
    p.f.engine->StartSynchronization();
    EXPECT_EQ(readTree(p.slave()), (Contents{{"keep.txt", "K"}}));
    EXPECT_TRUE(p.f.host.messages.empty());
    EXPECT_EQ(p.f.engine->Stats().deletedInSlave, 2);
    EXPECT_EQ(p.f.host.deleted.size(), 2);
    EXPECT_EQ(p.f.historyText().count(QStringLiteral(" T845\n")), 2);
}

TEST(DataSafety, AMasterLookUpThatFailsDeletesNothingAndIsReported)
{
    // Each case leaves the master's copy of "sub/x.txt" unknowable without
    // its being missing: a file in the way of the folder, a link loop.
    struct Case
    {
        const char* name;
        // arrange makes the master's sub something other than a folder; in the link case "sub" is
        // relative, so master/sub points at itself.
        std::function<void(MasterPair&)> arrange;
    } cases[] = {
        {"a file where the master has a folder",
         [](MasterPair& p) { p.f.file(QStringLiteral("master/sub"), "file", At(1)); }},
        {"a link that loops",
         [](MasterPair& p) {
             ::symlink("sub", QFile::encodeName(p.master() + QStringLiteral("/sub")).constData());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MasterPair p;
        p.f.file(QStringLiteral("slave/sub/x.txt"), "mine", At(10));
        p.f.file(QStringLiteral("master/other.txt"), "O", At(10));
        c.arrange(p);
        p.add();
        // The master is readable and holds other.txt, so it is not empty; the slave's file
        // survives only because the failed look-up blocks its deletion and is reported with T1088.
        p.f.engine->StartSynchronization();
        EXPECT_EQ(EngineFixture::content(p.slave() + QStringLiteral("/sub/x.txt")), QByteArray("mine"));
        EXPECT_EQ(p.f.engine->Stats().deletedInSlave, 0);
        EXPECT_GE(p.f.engine->Stats().failed, 1);
        ASSERT_FALSE(p.f.host.failures.isEmpty());
        EXPECT_TRUE(p.f.host.failures[0].contains(QStringLiteral("T1088")))
            << p.f.host.failures[0].toStdString();
    }
}

TEST(DataSafety, AMasterSubfolderThatCannotBeEnteredDeletesNothing)
{
    MasterPair p;
    p.f.file(QStringLiteral("slave/locked/x.txt"), "mine", At(10));
    p.f.file(QStringLiteral("master/locked/x.txt"), "master's", At(10));
    p.f.file(QStringLiteral("master/other.txt"), "O", At(10));
    p.f.file(QStringLiteral("slave/other.txt"), "O", At(10));
    p.add();
    ::chmod(QFile::encodeName(p.master() + QStringLiteral("/locked")).constData(), 0);
    // The counts come back packed as deletions times 100 plus failures; no deletions and two
    // failures give 2.
    const int failed = asUnprivileged(p.f.env.path(QString()), [&p] {
        p.f.engine->StartSynchronization();
        return p.f.engine->Stats().deletedInSlave * 100 + p.f.engine->Stats().failed;
    });
    ::chmod(QFile::encodeName(p.master() + QStringLiteral("/locked")).constData(), 0755);
    // The mode was restored before this check, so the test folders can be removed even when the
    // check ends the test.
    ASSERT_NE(failed, 200) << "could not drop root's rights";
    EXPECT_EQ(EngineFixture::content(p.slave() + QStringLiteral("/locked/x.txt")), QByteArray("mine"));
    // Nothing deleted; the master's folder failed to list, the look-up failed.
    EXPECT_EQ(failed / 100, 0);
    EXPECT_GE(failed % 100, 2);
}

TEST(DataSafety, AnFtpMasterWhoseFolderIsMissingEmptiesNothingAndCreatesNothing)
{
    EngineFixture f;
    // The server's folder holds Master with a capital M, while the pair below names master.
    const QString home = f.dir(QStringLiteral("ftp"));
    twtest::FtpTestServer server(home);
    f.dir(QStringLiteral("slave"));
    f.file(QStringLiteral("slave/a.txt"), "A", At(10));
    f.file(QStringLiteral("ftp/Master/a.txt"), "A", At(10));
    f.state.m_options[6] = QLatin1Char('1');
    // Points the per-user cache directory into this fixture's environment.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(f.env.path(QStringLiteral("cache"))));
    // A typing error in the case of the master's folder.
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("slave"))),
              MasterMarker + server.entry(QStringLiteral("master"), server.password()));
    f.engine->StartSynchronization();
    CloseFtpConnections();
    EXPECT_EQ(readTree(f.env.path(QStringLiteral("slave"))), (Contents{{"a.txt", "A"}}));
    EXPECT_EQ(f.engine->Stats().deletedInSlave, 0);
    // No folder named master is created on the server in place of the missing one.
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/master")));

    // A slave on the server under a local master that is empty: no DELE either.
    EngineFixture g;
    twtest::FtpTestServer second(g.dir(QStringLiteral("ftp")));
    g.file(QStringLiteral("ftp/up/b.txt"), "B", At(10));
    g.dir(QStringLiteral("empty"));
    g.state.m_options[6] = QLatin1Char('1');
    qputenv("XDG_CACHE_HOME", QFile::encodeName(g.env.path(QStringLiteral("cache"))));
    // Here the server holds the slave and the empty local folder is the master, so the
    // empty-master rule must keep b.txt on the server.
    g.addPair(second.entry(QStringLiteral("up"), second.password()),
              MasterMarker + EngineFixture::local(g.env.path(QStringLiteral("empty"))));
    g.engine->StartSynchronization();
    CloseFtpConnections();
    EXPECT_TRUE(QFileInfo::exists(g.env.path(QStringLiteral("ftp/up/b.txt"))));
}

TEST(DataSafety, TheTrashOfASlaveAtTheTopOfItsFileSystemIsNeverListed)
{
    // Mounting needs root; without it the test is skipped rather than failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system for the slave needs root";
    MasterPair p;
    const QByteArray slave = QFile::encodeName(p.slave());
    // A 4 MiB tmpfs on the slave folder puts the slave at the top of its own file system, where
    // its trash sits inside the slave.
    if (::mount("tmpfs", slave.constData(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    struct Unmount
    {
        QByteArray at;
        // Detaches the mount however the test ends, so the tmpfs never outlives it.
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{slave};
    p.f.file(QStringLiteral("master/keep.txt"), "K", At(10));
    p.add();
    // Each run adds one file the master lacks, so each run deletes exactly one; trash from earlier
    // runs must never be taken as slave files to delete or copy.
    for (int run = 0; run < 4; ++run) {
        p.f.file(QStringLiteral("slave/gone%1.txt").arg(run), "G", At(10));
        p.f.engine->StartSynchronization();
        EXPECT_EQ(p.f.engine->Stats().deletedInSlave, 1) << "run " << run;
    }
    // Leaving the trash aside, only the file copied from the master remains.
    EXPECT_EQ(readTree(p.slave(), false), (Contents{{"keep.txt", "K"}}));
    // Every deleted file sits in the trash once, restorable.
    int inTrash = 0;
    // Deleted files are found in the trash by paths containing "/files/gone": four runs, four
    // files.
    QDirIterator it(p.slave(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        inTrash += it.next().contains(QStringLiteral("/files/gone")) ? 1 : 0;
    EXPECT_EQ(inTrash, 4);
    // The trash is never carried across to the master.
    EXPECT_FALSE(QFileInfo::exists(p.master() + QStringLiteral("/.Trash-0")));
}

TEST(DataSafety, AFailedCopyIsReportedWithItsCauseAndNeverAsCopied)
{
    EngineFixture f;
    f.file(QStringLiteral("a/big.bin"), QByteArray(64 * 1024, 'x'), At(10));
    f.file(QStringLiteral("a/small.txt"), "s", At(10));
    // The target's older big.bin must survive the failed copy unchanged.
    f.file(QStringLiteral("b/big.bin"), "old", At(5));
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
              EngineFixture::local(f.env.path(QStringLiteral("b"))));
    // A disk that takes no more than 16 KiB per file.
    struct rlimit old = {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // SIGXFSZ is ignored, so a write past the limit fails with an error instead of ending the
    // process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 16 KiB per file: the 64 KiB big.bin cannot be written, the one-byte small.txt can.
    small.rlim_cur = 16 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    f.engine->StartSynchronization();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    // The limit and the signal were restored right after the run, so the checks here are not bound
    // by them.
    EXPECT_EQ(EngineFixture::content(f.env.path(QStringLiteral("b/big.bin"))), QByteArray("old"));
    EXPECT_EQ(EngineFixture::content(f.env.path(QStringLiteral("b/small.txt"))), QByteArray("s"));
    // Only small.txt counts as copied; the one failure carries the system's reason, and the
    // history names only small.txt as copied, with one T830 line.
    EXPECT_EQ(f.engine->Stats().copied[0], 1);
    EXPECT_EQ(f.engine->Stats().failed, 1);
    ASSERT_EQ(f.host.failures.size(), 1);
    EXPECT_TRUE(f.host.failures[0].contains(QStringLiteral("File too large")))
        << f.host.failures[0].toStdString();
    const QString history = f.historyText();
    EXPECT_FALSE(
        history.contains(QStringLiteral("Copied file from ") + f.env.path(QStringLiteral("a/big.bin"))));
    EXPECT_TRUE(
        history.contains(QStringLiteral("Copied file from ") + f.env.path(QStringLiteral("a/small.txt"))));
    EXPECT_EQ(history.count(QStringLiteral(" T830\n")), 1);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(f.env.path(QStringLiteral("b"))).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(DataSafety, AFolderThatCannotBeListedIsAFailureAndOddFilesAreSkippedWithoutHanging)
{
    EngineFixture f;
    f.file(QStringLiteral("a/ok.txt"), "o", At(10));
    f.file(QStringLiteral("a/locked/x.txt"), "x", At(10));
    f.dir(QStringLiteral("b"));
    // A named pipe would block the copy for good if it were ever opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.env.path(QStringLiteral("a/pipe"))).constData(), 0644), 0);
    ::symlink("nowhere", QFile::encodeName(f.env.path(QStringLiteral("a/dangling"))).constData());
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
              EngineFixture::local(f.env.path(QStringLiteral("b"))));
    ::chmod(QFile::encodeName(f.env.path(QStringLiteral("a/locked"))).constData(), 0);
    // Packed as copies times 100, failures times 10, plus skips: one copy, one failure and two
    // skips give 112, so each count must stay below 10 to be read back.
    const int result = asUnprivileged(f.env.path(QString()), [&f] {
        f.engine->StartSynchronization();
        const SyncStats& s = f.engine->Stats();
        return int(s.copied[0] * 100 + s.failed * 10 + s.skipped);
    });
    ::chmod(QFile::encodeName(f.env.path(QStringLiteral("a/locked"))).constData(), 0755);
    ASSERT_NE(result, 200) << "could not drop root's rights";
    EXPECT_EQ(result, 100 + 10 + 2) << "one copied, one folder failed, the pipe and the dead link skipped";
    // Only ok.txt reaches b; the locked folder, the pipe and the dangling link produce nothing
    // there.
    EXPECT_EQ(readTree(f.env.path(QStringLiteral("b"))), (Contents{{"ok.txt", "o"}}));
}

TEST(DataSafety, AUserFileNamedLikeAnOldTemporaryIsSynchronizedNotDeleted)
{
    EngineFixture f;
    // The name has the shape of a leftover temporary, yet it is an ordinary source file and is
    // copied like any other.
    f.file(QStringLiteral("a/.~tw-4000000-7.part"), "mine", At(10));
    f.dir(QStringLiteral("b"));
    f.addPair(EngineFixture::local(f.env.path(QStringLiteral("a"))),
              EngineFixture::local(f.env.path(QStringLiteral("b"))));
    f.engine->StartSynchronization();
    EXPECT_EQ(readTree(f.env.path(QStringLiteral("a"))), (Contents{{".~tw-4000000-7.part", "mine"}}));
    // It is kept in a and appears in b with the same content.
    EXPECT_EQ(readTree(f.env.path(QStringLiteral("b"))), (Contents{{".~tw-4000000-7.part", "mine"}}));
}

TEST(DataSafety, ExceptedEntriesFollowTheStoredForm)
{
    const QString path = QStringLiteral("/data/docs/a.txt");
    struct Case
    {
        QStringList exceptions;
        bool excepted;
    } cases[] = {
        {{}, false},
        {{QStringLiteral("/data/docs/...")}, true},
        {{QStringLiteral("/data/doc/...")}, false},
        {{QStringLiteral("/data/docs/a.txt/...")}, false},
        // Too short to name a folder: nothing is left to compare, so every path is excepted.
        {{QStringLiteral("ab")}, true},
        {{QString()}, true},
        {{QStringLiteral("/other/..."), QStringLiteral("x")}, true},
    };
    // True when any one entry excepts the path. "/data/docs/..." matches; "/data/doc/..." does not
    // match a path under /data/docs; an entry ending in the file's own name does not contain it.
    // In the last case "x" alone excepts everything, whatever "/other/..." says.
    for (const Case& c : cases)
        EXPECT_EQ(IsExcepted(path, c.exceptions), c.excepted)
            << c.exceptions.join(QLatin1Char('|')).toStdString();
}

TEST(DataSafety, DamagedFolderListsAreRefusedWithTheirReason)
{
    struct Case
    {
        // stored is a raw list as kept in the configuration; kind says whether it must hold
        // excepted folders or pair sides.
        const char* stored;
        EntryListKind kind;
        bool damaged;
    } cases[] = {
        {"", EntryListKind::ExceptedFolders, false},
        {"/a/...*/b/c/...*", EntryListKind::ExceptedFolders, false},
        {"/a/...*/b/c/...", EntryListKind::ExceptedFolders, true}, // no closing "*"
        {"/a/...*/b/c*", EntryListKind::ExceptedFolders, true},    // an entry without "/..."
        {"/...*", EntryListKind::ExceptedFolders, true},
        {"relative/...*", EntryListKind::ExceptedFolders, true},
        {"ftp://h/...@!@u@!@p@!@f*", EntryListKind::ExceptedFolders, true},
        {"/a/...*(MASTER) /b/...*ftp://h/...@!@u@!@p@!@f*", EntryListKind::PairSides, false},
        {"(MASTER) ftp://h:21/...@!@u@!@p@!@*", EntryListKind::PairSides, false},
        {"ftp://h@!@u@!@p@!@f*", EntryListKind::PairSides, true},
        {"/a/...", EntryListKind::PairSides, true},
        {"*", EntryListKind::PairSides, false}, // reads as no entry at all
    };
    for (const Case& c : cases) {
        // An empty result means the list is accepted; otherwise it is the reason, which names the
        // setting passed, here "Value".
        const QString problem =
            StoredListProblem(QString::fromUtf8(c.stored), c.kind, QStringLiteral("Value"));
        EXPECT_EQ(!problem.isEmpty(), c.damaged) << c.stored << ": " << problem.toStdString();
        if (!problem.isEmpty()) {
            EXPECT_TRUE(problem.contains(QStringLiteral("\"Value\""))) << problem.toStdString();
            // Whatever the reason, it must not quote the damaged entry.
            EXPECT_FALSE(problem.contains(QStringLiteral("@!@p")))
                << "never shows an entry: it may hold a password";
        }
    }
}

namespace {

// A copy is asked for by paths, or by names in folders the engine holds open.
struct CopyEntry
{
    const char* name;
    std::function<CopyResult(const QString&, const QString&, const CopyProgress&)> copy;
};

// Opens the parent folders of source and target as O_PATH handles, creating the target's parent
// first, since open needs it to exist. It hands CopyFileSafelyAt only the bare file names and
// closes both handles whatever the outcome.
CopyResult copyByFolders(const QString& source, const QString& target, const CopyProgress& progress)
{
    const auto open = [](const QString& path) {
        return ::open(QFile::encodeName(QFileInfo(path).path()).constData(),
                      O_PATH | O_DIRECTORY | O_CLOEXEC);
    };
    QDir().mkpath(QFileInfo(target).path());
    const int from = open(source);
    const int to = open(target);
    const CopyResult result =
        CopyFileSafelyAt(from, QFile::encodeName(QFileInfo(source).fileName()).constData(), to,
                         QFile::encodeName(QFileInfo(target).fileName()).constData(), progress);
    ::close(from);
    ::close(to);
    return result;
}

// Each copy test below runs once per entry, so both entry points must keep the same rules.
const CopyEntry copyEntries[] = {
    {"by paths",
     [](const QString& s, const QString& t, const CopyProgress& p) { return CopyFileSafely(s, t, p); }},
    {"by open folders", copyByFolders},
};

} // namespace

TEST(DataSafety, ASourceThatChangesWhileItIsCopiedIsNeverTakenAsUpToDate)
{
    for (const CopyEntry& entry : copyEntries) {
        SCOPED_TRACE(entry.name);
        twtest::TestEnvironment env;
        const QString source = env.writeFile(QStringLiteral("src/log.txt"), QByteArray(1000, 'a'));
        const QString target = env.path(QStringLiteral("dst/log.txt"));
        // The change made during the copy keeps the source within the same minute, so only the
        // copy itself can tell that the source moved.
        EngineFixture::setModified(source, At(10, 5));

        // Written to once while the first copy is made: the copy is made again, whole.
        int writes = 1;
        // Called as the copy progresses. With writes at 1, the first call sees 1, leaves 0 and
        // appends, and every later call returns at once; with writes at 100, up to 100 calls
        // append.
        const auto appendDuringCopy = [&](qint64, qint64) {
            if (writes-- <= 0)
                return;
            QFile f(source);
            f.open(QIODevice::Append);
            f.write("more");
            f.close();
            EngineFixture::setModified(source, At(10, 30)); // still the same minute
        };
        // After the one append the copy is redone whole, so the target holds all 1004 bytes and
        // carries the source's time.
        CopyResult copy = entry.copy(source, target, appendDuringCopy);
        EXPECT_TRUE(copy.outcome.ok()) << copy.outcome.reason().toStdString();
        EXPECT_EQ(EngineFixture::content(target), EngineFixture::content(source));
        EXPECT_EQ(LocalFileTime(target), LocalFileTime(source));

        // Written to all the time: the copy made is dated older than the source
        // ever was, so the next run copies it again, and the outcome says so.
        writes = 100;
        // before holds the source time as the second copy starts.
        const TimeValue before = LocalFileTime(source);
        copy = entry.copy(source, target, appendDuringCopy);
        EXPECT_FALSE(copy.outcome.ok());
        EXPECT_TRUE(copy.outcome.reason().contains(QStringLiteral("changing")))
            << copy.outcome.reason().toStdString();
        // A target dated in an earlier minute than the source ever had is seen as stale by the
        // next run's minute compare.
        EXPECT_LT(MinuteStamp(LocalFileTime(target)), MinuteStamp(before));
        // copiedTime reports the older date the target was actually given.
        EXPECT_EQ(copy.copiedTime, LocalFileTime(target));
        EXPECT_EQ(QDir(env.path(QStringLiteral("dst"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("log.txt")})
            << "no temporary file is left beside the target";
    }
}

TEST(DataSafety, NoFileOfAnyOtherKindIsEverOpenedForCopying)
{
    for (const CopyEntry& entry : copyEntries) {
        SCOPED_TRACE(entry.name);
        twtest::TestEnvironment env;
        const QString pipe = env.path(QStringLiteral("pipe"));
        QDir().mkpath(env.path(QString()));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
        // An empty progress callback is passed; the fifo must be refused by its kind before
        // anything opens it and blocks.
        const CopyResult copy = entry.copy(pipe, env.path(QStringLiteral("out/pipe")), {});
        EXPECT_FALSE(copy.outcome.ok());
        EXPECT_TRUE(copy.outcome.reason().contains(QStringLiteral("named pipe")))
            << copy.outcome.reason().toStdString();
        // Not even an empty target is created.
        EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("out/pipe"))));
    }
}

TEST(DataSafety, ACopyReplacesALinkAtTheTargetAndNeverWritesThroughIt)
{
    for (const CopyEntry& entry : copyEntries) {
        SCOPED_TRACE(entry.name);
        twtest::TestEnvironment env;
        const QString source = env.writeFile(QStringLiteral("src/a.txt"), "new");
        const QString outside = env.writeFile(QStringLiteral("outside/secret.txt"), "keep");
        const QString target = env.path(QStringLiteral("dst/a.txt"));
        QDir().mkpath(env.path(QStringLiteral("dst")));
        // The target starts as a symlink to a file outside dst.
        ASSERT_TRUE(QFile::link(outside, target));
        const CopyResult copy = entry.copy(source, target, {});
        EXPECT_TRUE(copy.outcome.ok()) << copy.outcome.reason().toStdString();
        // The link is replaced by a regular file with the new content, while the file it pointed
        // to keeps its own.
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_EQ(EngineFixture::content(target), QByteArray("new"));
        EXPECT_EQ(EngineFixture::content(outside), QByteArray("keep"));
    }
}
