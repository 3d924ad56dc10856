// What an undo and the previous versions may touch: nothing outside the
// pairs. Forged and damaged journals, links where folders should be, a
// versions folder that is a link or a file, files with second names, edits
// an undo must see, and links to files outside a pair. Every case checks that
// the files outside the pairs are exactly as they were.
#include "platform/SecretProtection.h"
#include "support/EngineFixture.h"
#include "support/SideTree.h"
#include "versions/RunJournal.h"
#include "versions/RunUndo.h"
#include "versions/VersionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace tw;
using namespace twtest;

namespace {

// Two local folders a and b as a pair, versions on, history on, and a folder
// "outside" that belongs to no pair and holds something worth stealing.
class Confined
{
public:
    Confined()
    {
        a = f.dir(QStringLiteral("a"));
        b = f.dir(QStringLiteral("b"));
        outside = f.dir(QStringLiteral("outside"));
        f.file(QStringLiteral("outside/secret.key"), "private key", At(1));
        f.file(QStringLiteral("outside/photos/p1.jpg"), QByteArray(700 * 1024, 'p'), At(1));
        f.file(QStringLiteral("outside/20200101-000000/old.txt"), "named like a run", At(1));
        f.addPair(EngineFixture::local(a), EngineFixture::local(b));
        f.state.m_keepVersions = QStringLiteral("30");
        f.state.m_options = QStringLiteral("0001010000");
        // Journals record the configuration they were made with, and undo() passes this same path,
        // so only the case that writes under another.ini differs from it.
        f.state.m_configuration = f.env.path(QStringLiteral("config.ini"));
    }

    Tree outsideTree() const { return ReadSideTree(outside); }
    std::pair<Tree, Tree> pairTrees() const { return {ReadSideTree(a), ReadSideTree(b)}; }
    // UndoRun takes this list as the only allowed roots, so a journal root such as outside or "/"
    // matches no entry here and is refused.
    QStringList sides() const { return {EngineFixture::local(a), EngineFixture::local(b)}; }
    // Passes no translation, so the refusal reasons come back as the untranslated text the cases
    // search for; check true asks for the whole undo without changing anything.
    UndoOutcome undo(const QString& run, bool check = false) const
    {
        return UndoRun(f.historyFolder, run, sides(), f.state.m_configuration, check, nullptr);
    }
    // With versions on, each run that changes something leaves a journal, which LastUndoableRun
    // then finds.
    void sync() const { f.engine->StartSynchronization(); }

    EngineFixture f;
    QString a, b, outside;
};

// Writes a journal with the program's own writer, so its checksums are
// right: only the rules about paths can stop it.
QString writeJournal(const Confined& c, const QString& run, const QList<JournalEntry>& entries,
                     const QString& configuration)
{
    // Open, Append and Close are each expected to succeed; if Open failed, the refusal seen later
    // would come from a missing journal and not from the path rules.
    RunJournal journal(c.f.historyFolder, run, QString(), configuration);
    EXPECT_TRUE(journal.Open());
    for (const JournalEntry& e : entries)
        EXPECT_TRUE(journal.Append(e));
    journal.Close();
    return run;
}

JournalEntry line(JournalEntry::Action action, const QString& root, const QString& relative,
                  const QString& version = QString())
{
    JournalEntry e;
    e.action = action;
    e.root = root;
    e.relative = relative;
    // Facts are read from disk when the line is made and copied into both before and after, so the
    // line matches the file as it is when the journal is written.
    e.after = LocalFileFacts(root + QLatin1Char('/') + relative);
    e.before = e.after;
    e.version = version;
    return e;
}

} // namespace

TEST(UndoConfinement, AJournalLineThatReachesOutsideItsPairsIsRefusedAndNothingChanges)
{
    // One run id serves every case that forges its own journal; each case gets a fresh world, so
    // reusing it causes no clash.
    const QString run = QStringLiteral("20240514-100000");
    struct Case
    {
        const char* what;
        // Makes the journal (and whatever the case needs on disk); returns its run.
        std::function<QString(Confined&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a relative path climbing out with ..",
         [&](Confined& c) {
             // The root is the real side a, so only the ".." in the relative path, climbing to
             // outside/secret.key, can get this line refused.
             return writeJournal(
                 c, run,
                 {line(JournalEntry::Action::CopiedNew, c.a, QStringLiteral("../outside/secret.key"))},
                 c.f.state.m_configuration);
         },
         "not a plain path"},
        {"an absolute root that is no side",
         [&](Confined& c) {
             // Root "/" plus the outside path without its leading slash, as mid(1) gives, names
             // secret.key by its absolute path: an outside of /t/outside gives
             // "t/outside/secret.key".
             return writeJournal(c, run,
                                 {line(JournalEntry::Action::CopiedNew, QStringLiteral("/"),
                                       c.outside.mid(1) + QStringLiteral("/secret.key"))},
                                 c.f.state.m_configuration);
         },
         "not a side of any pair"},
        {"a root that is a folder outside every pair",
         [&](Confined& c) {
             // The relative name is plain and the file exists, so only the root, a folder of no
             // pair, is wrong here.
             return writeJournal(
                 c, run, {line(JournalEntry::Action::CopiedNew, c.outside, QStringLiteral("secret.key"))},
                 c.f.state.m_configuration);
         },
         "not a side of any pair"},
        {"a previous version that lies outside",
         [&](Confined& c) {
             // doc.txt is made inside a so the target itself is valid; only the version path,
             // pointing at the outside key, is wrong.
             c.f.file(QStringLiteral("a/doc.txt"), "doc", At(3));
             return writeJournal(c, run,
                                 {line(JournalEntry::Action::Overwrote, c.a, QStringLiteral("doc.txt"),
                                       c.outside + QStringLiteral("/secret.key"))},
                                 c.f.state.m_configuration);
         },
         "not where the run keeps them"},
        {"a deletion said to be in the trash that is no trash",
         [&](Confined& c) {
             // The version and trashInfo follow a files/ and info/ layout, but inside outside, so
             // the layout alone must not be taken as a trash.
             JournalEntry e = line(JournalEntry::Action::Deleted, c.a, QStringLiteral("key"),
                                   c.outside + QStringLiteral("/files/secret.key"));
             e.trashInfo = c.outside + QStringLiteral("/info/secret.key.trashinfo");
             return writeJournal(c, run, {e}, c.f.state.m_configuration);
         },
         "not where the run keeps them"},
        {"a folder of the pair replaced by a link to the outside after the run",
         [&](Confined& c) {
             // a's copy at minute 3 is newer than b's at minute 1, so a real run overwrites
             // b/sub/secret.key and writes a journal whose paths are all valid.
             c.f.file(QStringLiteral("a/sub/secret.key"), "new in the pair", At(3));
             c.f.file(QStringLiteral("b/sub/secret.key"), "old", At(1));
             c.sync();
             const QString real = LastUndoableRun(c.f.historyFolder);
             // After the run, b/sub becomes a link to outside; undoing the overwrite would then
             // write through the link onto outside/secret.key.
             QDir(c.b + QStringLiteral("/sub")).removeRecursively();
             EXPECT_EQ(::symlink(QFile::encodeName(c.outside).constData(),
                                 QFile::encodeName(c.b + QStringLiteral("/sub")).constData()),
                       0);
             return real;
         },
         "is a link or a file where a folder should be"},
        {"a journal of another configuration",
         [&](Confined& c) {
             // The journal is correct in every path but names another.ini, while undo() passes
             // config.ini.
             return writeJournal(c, run, {line(JournalEntry::Action::CopiedNew, c.a, QStringLiteral("x"))},
                                 c.f.env.path(QStringLiteral("another.ini")));
         },
         "was made with the configuration"},
        {"a line typed in by hand",
         [&](Confined& c) {
             // A journal from the program's own writer is valid at first; only the edit below
             // spoils it.
             const QString real =
                 writeJournal(c, run, {line(JournalEntry::Action::CopiedNew, c.a, QStringLiteral("x"))},
                              c.f.state.m_configuration);
             QFile file(RunJournal::PathOf(c.f.historyFolder, real));
             EXPECT_TRUE(file.open(QIODevice::ReadOnly));
             QByteArray bytes = file.readAll();
             file.close();
             // Renaming the relative field from x to y while keeping its tabs changes the text
             // without touching the stored checksum, so that line's checksum no longer fits.
             bytes.replace("\tx\t", "\ty\t");
             EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(bytes);
             return real;
         },
         "written under another user account"},
        {"a journal of an earlier version with a plain checksum, climbing out",
         [&](Confined& c) {
             // The earlier format: its FNV-1a checksum anyone can compute.
             const auto fnv = [](const QByteArray& text) {
                 // 32-bit FNV-1a: start from the offset basis, then for each byte XOR it in and
                 // multiply by the prime; the result is written as 8 hex digits, zero padded on
                 // the left.
                 quint32 hash = 2166136261u;
                 for (const char ch : text) {
                     hash ^= quint8(ch);
                     hash *= 16777619u;
                 }
                 return QByteArray::number(hash, 16).rightJustified(8, '0');
             };
             // The head line gives the format tag and the run id, each followed by a tab; its
             // checksum covers the text up to and including that trailing tab.
             const QByteArray head = "TWJ1\t" + run.toLatin1() + "\t";
             // The root is percent-encoded with "/" kept, and the relative part
             // "..%2Foutside%2Fsecret.key" decodes to ../outside/secret.key, so the checksum is
             // right but the path climbs out.
             const QByteArray action =
                 "A\tnew\t\t\t" + QUrl::toPercentEncoding(c.a, "/") + "\t..%2Foutside%2Fsecret.key\t-\t-\t\t";
             // The writer is not used here, so the journal folder has to be made by hand.
             QDir().mkpath(RunJournal::Folder(c.f.historyFolder));
             QFile file(RunJournal::PathOf(c.f.historyFolder, run));
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(head + "\t" + fnv(head) + "\n" + action + "\t" + fnv(action) + "\n");
             return run;
         },
         "not a plain path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Confined world;
        const QString undoRun = c.make(world);
        // Snapshots are taken after make, so the real sync in the link case counts as the starting
        // state and not as a change by the undo.
        const Tree outside = world.outsideTree();
        const auto pair = world.pairTrees();
        const QStringList journals = JournalRuns(world.f.historyFolder);
        // The check is done before the real undo, and both must refuse with the same reason and
        // list no step.
        for (const bool check : {true, false}) {
            const UndoOutcome outcome = world.undo(undoRun, check);
            EXPECT_TRUE(outcome.error.contains(QString::fromLatin1(c.reason))) << outcome.error.toStdString();
            EXPECT_TRUE(outcome.steps.isEmpty());
        }
        EXPECT_EQ(world.outsideTree(), outside);
        EXPECT_EQ(world.pairTrees(), pair);
        // Comparing the list of runs shows the refused undo left no journal of its own behind.
        EXPECT_EQ(JournalRuns(world.f.historyFolder), journals) << "a refused undo writes no journal";
        EXPECT_TRUE(QFileInfo::exists(world.outside + QStringLiteral("/secret.key")));
    }
}

TEST(UndoConfinement, AVersionsFolderThatIsALinkOrAFileIsNeverWrittenNorPruned)
{
    // Each of the two blockers is tried with two retention settings; in "30,1" the second number
    // is the room limit in MB, as the retention test below uses it.
    for (const char* kind : {"link", "file"}) {
        for (const char* keep : {"30", "30,1"}) {
            SCOPED_TRACE(std::string(kind) + " with KeepVersions " + keep);
            Confined c;
            c.f.state.m_keepVersions = QString::fromLatin1(keep);
            // The versions folder of side b is taken by a link to outside or by a plain file, so
            // nothing can be kept there.
            const QString versions = c.b + QLatin1Char('/') + VersionsFolderName;
            if (QByteArray(kind) == "link")
                ASSERT_EQ(::symlink(QFile::encodeName(c.outside).constData(),
                                    QFile::encodeName(versions).constData()),
                          0);
            else
                c.f.file(QStringLiteral("b/") + VersionsFolderName, "a file of the user's", At(1));
            // a's doc.txt at minute 10 is newer than b's at minute 2, so the run would overwrite
            // b's only copy; new.txt exists only in a and needs no previous version.
            c.f.file(QStringLiteral("a/doc.txt"), "newer", At(10));
            c.f.file(QStringLiteral("b/doc.txt"), "older, only copy", At(2));
            c.f.file(QStringLiteral("a/new.txt"), "new", At(10));
            const Tree outside = c.outsideTree();

            c.sync();
            EXPECT_EQ(EngineFixture::content(c.b + QStringLiteral("/doc.txt")),
                      QByteArray("older, only copy"))
                << "a file that cannot be kept as a previous version is not replaced";
            EXPECT_EQ(EngineFixture::content(c.b + QStringLiteral("/new.txt")), QByteArray("new"))
                << "new files still go";
            const QString failures = c.f.host.failures.join(QLatin1Char('\n'));
            EXPECT_TRUE(failures.contains(versions + QStringLiteral(" is a ") + QString::fromLatin1(kind)))
                << failures.toStdString();
            // The failure that this side keeps no previous versions is counted after the first
            // sync only, and must appear exactly once for the run.
            EXPECT_EQ(failures.count(QStringLiteral("this side keeps no previous versions")), 1)
                << "said once";
            // A second run, which may also prune old versions, still must not reach outside
            // through the link.
            c.sync();
            EXPECT_EQ(c.outsideTree(), outside);
        }
    }
}

TEST(UndoConfinement, RetentionRemovesOnlyRunsThatAJournalOfThisConfigurationNames)
{
    Confined c;
    // Keep versions for 30 days within a 1 MB room limit.
    c.f.state.m_keepVersions = QStringLiteral("30,1");
    const QString versions = c.b + QLatin1Char('/') + VersionsFolderName;
    // Not ours: a run-like name no journal knows, another name, and a link to a run-named folder.
    c.f.file(QStringLiteral("b/") + VersionsFolderName + QStringLiteral("/20200101-000000/x"), "x", At(1));
    c.f.file(QStringLiteral("b/") + VersionsFolderName + QStringLiteral("/photos/p.jpg"),
             QByteArray(1100 * 1024, 'p'), At(1));
    ASSERT_EQ(::symlink(QFile::encodeName(c.outside + QStringLiteral("/20200101-000000")).constData(),
                        QFile::encodeName(versions + QStringLiteral("/20200102-000000")).constData()),
              0);
    // Ours: a run that overwrote, then older than the retention.
    c.f.file(QStringLiteral("a/doc.txt"), "new", At(10));
    // b's 1100 KB doc.txt is overwritten by the newer a copy, so the run keeps it as a version of
    // 1.1 MB, already over the 1 MB room.
    c.f.file(QStringLiteral("b/doc.txt"), QByteArray(1100 * 1024, 'o'), At(2));
    c.sync();
    const QString ours = LastUndoableRun(c.f.historyFolder);
    ASSERT_FALSE(ours.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(versions + QLatin1Char('/') + ours));
    const Tree outside = c.outsideTree();

    // The room limit of 1 MB takes our run (1.1 MB) and nothing else.
    c.f.file(QStringLiteral("a/other.txt"), "another change", At(11));
    // The next run prunes; only the run its own journal names may go.
    c.sync();
    EXPECT_FALSE(QFileInfo::exists(versions + QLatin1Char('/') + ours));
    EXPECT_TRUE(QFileInfo::exists(versions + QStringLiteral("/20200101-000000/x")));
    EXPECT_TRUE(QFileInfo::exists(versions + QStringLiteral("/photos/p.jpg")));
    // The link is neither removed nor followed into outside.
    EXPECT_TRUE(QFileInfo(versions + QStringLiteral("/20200102-000000")).isSymLink());
    EXPECT_EQ(c.outsideTree(), outside);
}

TEST(UndoConfinement, AVersionOfAFileWithASecondNameIsACopyThatLaterEditsDoNotReach)
{
    Confined c;
    const QString side = c.f.dir(QStringLiteral("side"));
    const QString file = c.f.file(QStringLiteral("side/doc.txt"), "as it was", At(1));
    const QString other = c.f.env.path(QStringLiteral("outside/other-name.txt"));
    // A hard link gives the file a second name outside every pair.
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
    const QString version = VersionPath(side, QStringLiteral("20240514-100000"), QStringLiteral("doc.txt"));
    // The kept version must not share the inode here, or an edit made through the outside name
    // would change the version too.
    ASSERT_TRUE(KeepLocalVersion(file, side, version));
    {
        QFile edit(other);
        ASSERT_TRUE(edit.open(QIODevice::WriteOnly | QIODevice::Truncate));
        edit.write("edited through the other name");
    }
    EXPECT_EQ(EngineFixture::content(version), QByteArray("as it was"));
    EXPECT_NE(LocalFileFacts(version).inode, LocalFileFacts(file).inode);

    // A file with one name gets a second name, the cheap way.
    const QString single = c.f.file(QStringLiteral("side/single.txt"), "one name", At(1));
    const QString singleVersion =
        VersionPath(side, QStringLiteral("20240514-100000"), QStringLiteral("single.txt"));
    ASSERT_TRUE(KeepLocalVersion(single, side, singleVersion));
    EXPECT_EQ(LocalFileFacts(singleVersion).inode, LocalFileFacts(single).inode);
}

TEST(UndoConfinement, AnEditOfTheSameSizeInTheSameSecondIsLeftAlone)
{
    Confined c;
    // The sync overwrites b/doc.txt with "new text", 8 bytes, and the run's journal records the
    // copy's facts.
    c.f.file(QStringLiteral("a/doc.txt"), "new text", At(10));
    c.f.file(QStringLiteral("b/doc.txt"), "old text", At(2));
    c.sync();
    const QString run = LastUndoableRun(c.f.historyFolder);
    ASSERT_FALSE(run.isEmpty());
    const QString target = c.b + QStringLiteral("/doc.txt");
    const FileFacts copied = LocalFileFacts(target);
    // Same size, and the very same time to the nanosecond: only the inode's
    // change time tells. The kernel stamps it from a clock that moves in
    // steps of a few milliseconds; a user's edit comes later than that.
    QThread::msleep(30);
    {
        QFile edit(target);
        ASSERT_TRUE(edit.open(QIODevice::ReadWrite));
        // "NEW TEXT" has the same 8 bytes, so the size still matches.
        edit.write("NEW TEXT");
    }
    // The modification time is set back to the copy's own second and nanosecond and the access
    // time is left as it is, so only the inode change time still differs.
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(copied.time), long(copied.nanoseconds)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0), 0);
    const UndoOutcome outcome = c.undo(run);
    ASSERT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    // Exactly one step, and left alone: the undo must not put "old text" over the user's edit.
    ASSERT_EQ(outcome.steps.size(), 1);
    EXPECT_EQ(outcome.steps.at(0).kind, UndoStep::Kind::LeftAlone);
    EXPECT_EQ(EngineFixture::content(target), QByteArray("NEW TEXT"));
}

TEST(UndoConfinement, AJournalThatCannotBeWrittenStopsTheRunBeforeAnythingChanges)
{
    Confined c;
    // The journal's folder is taken by a file: the journal cannot be made.
    {
        // A plain file at the journal folder's path makes it impossible to create the folder.
        QFile blocker(RunJournal::Folder(c.f.historyFolder));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("in the way");
    }
    c.f.file(QStringLiteral("a/doc.txt"), "newer", At(10));
    c.f.file(QStringLiteral("b/doc.txt"), "older, only copy", At(2));
    // new.txt exists only in b, so a copy to a would also be a change; the pair check below shows
    // it did not happen either.
    c.f.file(QStringLiteral("b/new.txt"), "new", At(10));
    const auto before = c.pairTrees();
    c.sync();
    EXPECT_TRUE(c.f.engine->LastRunRefused());
    EXPECT_EQ(c.pairTrees(), before);
    ASSERT_FALSE(c.f.host.messages.empty());
    EXPECT_TRUE(c.f.host.messages.back().text.contains(QStringLiteral("nothing was changed")))
        << c.f.host.messages.back().text.toStdString();

    // Versions off: the same run goes on as it always did.
    c.f.state.m_keepVersions = QStringLiteral("0");
    c.sync();
    EXPECT_FALSE(c.f.engine->LastRunRefused());
    EXPECT_EQ(EngineFixture::content(c.b + QStringLiteral("/doc.txt")), QByteArray("newer"));
}

TEST(UndoConfinement, ALinkToAFileIsFollowedInsideThePairAndSkippedOutsideIt)
{
    Confined c;
    const QString inside = c.f.file(QStringLiteral("a/real.txt"), "inside", At(5));
    // An absolute link to a file inside a; it is followed and copied as a file.
    ASSERT_EQ(::symlink(QFile::encodeName(inside).constData(),
                        QFile::encodeName(c.a + QStringLiteral("/to-inside.txt")).constData()),
              0);
    // An absolute link to the outside key; it must be skipped and not copied.
    ASSERT_EQ(::symlink(QFile::encodeName(c.outside + QStringLiteral("/secret.key")).constData(),
                        QFile::encodeName(c.a + QStringLiteral("/to-outside.key")).constData()),
              0);
    // A link that climbs out by a relative way.
    ASSERT_EQ(
        ::symlink("../outside/secret.key", QFile::encodeName(c.a + QStringLiteral("/climb.key")).constData()),
        0);
    c.sync();
    // b gets the content behind the link, not a link.
    EXPECT_EQ(EngineFixture::content(c.b + QStringLiteral("/to-inside.txt")), QByteArray("inside"));
    EXPECT_FALSE(QFileInfo::exists(c.b + QStringLiteral("/to-outside.key")));
    EXPECT_FALSE(QFileInfo::exists(c.b + QStringLiteral("/climb.key")));
    const QString skips = c.f.host.skips.join(QLatin1Char('\n'));
    // Both outside links, the absolute one and the relative one, are reported as skips, and only
    // these two.
    EXPECT_EQ(skips.count(QStringLiteral("a link to a file outside the pair, not followed")), 2)
        << skips.toStdString();
}
