// The watcher on real folders with the kernel's inotify.
#include "folders/Entries.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"
#include "watch/FolderWatcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <sys/inotify.h>

#include <cerrno>
#include <functional>

using namespace tw;

namespace {

// Builds one QCoreApplication on first call and hands back the same one to every later test in
// this process. The watcher's timers and signals need an application object to exist. The argument
// count and strings are static because Qt requires argc and argv to outlive the application
// object.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "test_folder_watcher";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

using twtest::WaitFor;

// Makes the parent folders first, taking the text before the last slash, then creates or truncates
// the file. ASSERT_TRUE can stop the calling test on a failed open only because this function
// returns void. The file is closed when the QFile leaves scope at the end of the call.
void write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

// Builds a scope that names folders and leaves `whole` at its default, in the shape the watcher's
// runs are compared against.
PairScope folders(std::initializer_list<ScopeFolder> list)
{
    PairScope scope;
    scope.folders = list;
    return scope;
}

// Gives each test two empty sides in a fresh environment, with a watcher set between them. Every
// run and every fallback it signals is recorded in the order it came. The signal lambdas capture
// `this`, so an instance must stay where it was built and must not be copied or moved.
struct Watched
{
    twtest::TestEnvironment env;
    QString first, second;
    FolderWatcher watcher;
    QVector<RunScope> runs;
    // Holds the three arguments of one fallback signal, as they arrived.
    struct Told
    {
        qsizetype pair;
        FolderWatcher::Fallback reason;
        QString detail;
    };
    QVector<Told> told;

    // The application object has to exist before the watcher's settings and connections are used.
    // Both sides are made here so that start() finds them present.
    Watched()
    {
        app();
        first = env.path(QStringLiteral("first"));
        second = env.path(QStringLiteral("second"));
        QDir().mkpath(first);
        QDir().mkpath(second);
        // Short quiet and poll times keep each test's waits brief.
        watcher.setQuietTime(250, 150);
        watcher.setPollInterval(50);
        QObject::connect(&watcher, &FolderWatcher::runDue, [this](const RunScope& scope) { runs << scope; });
        QObject::connect(&watcher, &FolderWatcher::fallback,
                         [this](qsizetype pair, FolderWatcher::Fallback reason, const QString& detail) {
                             told.append({pair, reason, detail});
                         });
    }
    // Watches the first side against the second as pair 0. Excepted folders are passed on as
    // formatted entries.
    void start(const QStringList& exceptions = {})
    {
        watcher.watch({FormatLocalEntry(first)}, {FormatLocalEntry(second)}, exceptions);
    }
    // The next run called for, after those seen so far.
    RunScope next()
    {
        // Counting the runs before waiting means a run already recorded is never handed out twice.
        // On a timeout the EXPECT fails and an empty RunScope comes back, so later checks fail on
        // values instead of reading past the end of the list.
        const qsizetype seen = runs.size();
        EXPECT_TRUE(WaitFor([&] { return runs.size() > seen; }));
        return runs.size() > seen ? runs.at(seen) : RunScope();
    }
};

} // namespace

TEST(FolderWatcher, ABurstOfWritesIsOneRun)
{
    Watched w;
    w.start();
    // The docs folder does not exist when watching starts, so these forty writes also create it.
    for (int i = 0; i < 40; ++i)
        write(w.first + QStringLiteral("/docs/f%1.txt").arg(i), "x");
    // created before the burst ended: seen as a new folder, walked whole
    const RunScope burst = w.next();
    EXPECT_EQ(burst.pairs.value(0), folders({{QStringLiteral("docs"), true}}));
    // The second burst only rewrites files that already exist, so docs is now an old folder and is
    // not walked as a tree.
    for (int i = 0; i < 40; ++i)
        write(w.first + QStringLiteral("/docs/f%1.txt").arg(i), "changed");
    // Removing a file that is not there changes nothing on disk, so it must add nothing to the
    // run.
    QFile::remove(w.second + QStringLiteral("/nothing-here"));
    EXPECT_EQ(w.next().pairs.value(0), folders({{QStringLiteral("docs"), false}}));
    // Nothing of the bursts is left over: the next run is for the next change only.
    write(w.second + QStringLiteral("/sentinel.txt"), "s");
    EXPECT_EQ(w.next().pairs.value(0), folders({{QString(), false}}));
    // Three runs in all: one per burst and one for the sentinel. Forty writes each never turn into
    // more runs.
    EXPECT_EQ(w.runs.size(), 3);
}

TEST(FolderWatcher, ASaveByRenameIsOneRunOfItsFolder)
{
    Watched w;
    write(w.first + QStringLiteral("/notes/doc.txt"), "old");
    w.start();
    const QString doc = w.first + QStringLiteral("/notes/doc.txt");
    // An editor's save is written to a temporary name, the old file is renamed away, the temporary
    // is renamed into place, and the old copy is deleted. All four steps fall inside one quiet
    // period and must give a single run of notes, not a walk of its tree.
    write(doc + QStringLiteral(".new"), "new");
    ASSERT_TRUE(QFile::rename(doc, doc + QStringLiteral("~")));
    ASSERT_TRUE(QFile::rename(doc + QStringLiteral(".new"), doc));
    ASSERT_TRUE(QFile::remove(doc + QStringLiteral("~")));
    EXPECT_EQ(w.next().pairs.value(0), folders({{QStringLiteral("notes"), false}}));
}

TEST(FolderWatcher, ANewSubfolderIsWatched)
{
    Watched w;
    w.start();
    // The watch count is taken as a baseline after start, because the sides' own folders are
    // already counted in it.
    const qsizetype before = w.watcher.watchedFolders();
    QDir().mkpath(w.second + QStringLiteral("/new"));
    EXPECT_EQ(w.next().pairs.value(0), folders({{QStringLiteral("new"), true}}));
    // The new folder has gained a watch of its own.
    EXPECT_EQ(w.watcher.watchedFolders(), before + 1);
    QDir().mkpath(w.second + QStringLiteral("/new/deeper"));
    EXPECT_EQ(w.next().pairs.value(0), folders({{QStringLiteral("new/deeper"), true}}));
    write(w.second + QStringLiteral("/new/deeper/file.txt"), "f");
    EXPECT_EQ(w.next().pairs.value(0), folders({{QStringLiteral("new/deeper"), false}}));

    // A folder renamed away is no longer watched, and what was in it went.
    ASSERT_TRUE(QDir().rename(w.second + QStringLiteral("/new"), w.env.path(QStringLiteral("away"))));
    // Renaming the folder out of the side reports it as a folder that went, so the other side
    // walks its whole tree.
    EXPECT_EQ(w.next().pairs.value(0), folders({{QStringLiteral("new"), true}}));
    // Both new and new/deeper have lost their watches, which brings the count back to the
    // baseline.
    EXPECT_EQ(w.watcher.watchedFolders(), before);
    // A write into the moved-away tree must reach no run. The sentinel's run, which covers only
    // the side's top folder, shows that nothing else was queued before it.
    write(w.env.path(QStringLiteral("away/deeper/later.txt")), "not ours");
    write(w.first + QStringLiteral("/sentinel.txt"), "s");
    EXPECT_EQ(w.next().pairs.value(0), folders({{QString(), false}}));
}

TEST(FolderWatcher, ExceptedAndVersionsFoldersStartNothing)
{
    Watched w;
    QDir().mkpath(w.first + QStringLiteral("/skip/inner"));
    // The excepted folder and its inner folder exist before start. Writes and new folders inside
    // them, plus a file in the versions folder on the other side, must all raise nothing.
    w.start({FormatLocalEntry(w.first + QStringLiteral("/skip"))});
    write(w.first + QStringLiteral("/skip/a.txt"), "a");
    write(w.first + QStringLiteral("/skip/inner/b.txt"), "b");
    QDir().mkpath(w.first + QStringLiteral("/skip/made"));
    write(w.second + QStringLiteral("/.tandemweaver-versions/20260101-000000/c.txt"), "c");
    write(w.first + QStringLiteral("/sentinel.txt"), "s");
    EXPECT_EQ(w.next().pairs.value(0), folders({{QString(), false}}));
    // The sentinel's run is the only one, so none of the writes before it called for a run.
    EXPECT_EQ(w.runs.size(), 1);
}

TEST(FolderWatcher, ADroppedQueueCallsForTheWholePair)
{
    Watched w;
    w.start();
    write(w.first + QStringLiteral("/a.txt"), "a");
    // Simulates the kernel dropping pair 0's event queue. The run must then cover the whole pair
    // and name no single folder.
    w.watcher.injectOverflow(0);
    const RunScope run = w.next();
    EXPECT_TRUE(run.pairs.value(0).whole);
    EXPECT_TRUE(run.pairs.value(0).folders.isEmpty());
}

TEST(FolderWatcher, TheWatchLimitIsSaidOnceAndThePairFallsBackToTheSchedule)
{
    Watched w;
    for (const char* folder : {"a", "b", "c", "d"})
        QDir().mkpath(w.first + QLatin1Char('/') + QLatin1String(folder));
    // The first side holds four subfolders besides itself, and only three adds succeed. One add is
    // then made to fail with ENOSPC, which is what inotify_add_watch reports when the user's watch
    // limit is reached.
    int allowed = 3;
    w.watcher.setAddWatch([&allowed](int fd, const char* path, quint32 mask) {
        if (allowed-- <= 0) {
            errno = ENOSPC;
            return -1;
        }
        return ::inotify_add_watch(fd, path, mask);
    });
    w.start();
    // The limit is reported exactly once. Its detail names the sysctl setting, and the pair falls
    // back with every watch dropped, including those added before the failure.
    ASSERT_EQ(w.told.size(), 1);
    EXPECT_EQ(w.told.first().reason, FolderWatcher::Fallback::Limit);
    EXPECT_EQ(w.told.first().detail, QStringLiteral("fs.inotify.max_user_watches"));
    EXPECT_FALSE(w.watcher.isWatched(0));
    EXPECT_EQ(w.watcher.watchedFolders(), 0) << "half a tree is not watched";

    // The same limit met again (the configuration watched anew) is not said again.
    allowed = 0;
    write(w.first + QStringLiteral("/a/x.txt"), "x");
    w.watcher.injectOverflow(0);
    // Lets any queued signals arrive before the runs are checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.runs.isEmpty());
}

TEST(FolderWatcher, ASideOnANetworkFileSystemFallsBackToTheSchedule)
{
    Watched w;
    // Only the second side reports the file-system type that the watcher names "nfs" and does not
    // watch. Every other path reports a type it does watch.
    w.watcher.setFileSystemType([&w](const QByteArray& path) -> quint64 {
        return QFile::decodeName(path) == w.second ? 0x6969 : 0xEF53;
    });
    w.start();
    ASSERT_EQ(w.told.size(), 1);
    EXPECT_EQ(w.told.first().reason, FolderWatcher::Fallback::Unheard);
    EXPECT_EQ(w.told.first().detail, QStringLiteral("nfs"));
    EXPECT_FALSE(w.watcher.isWatched(0));
    // The local side is still heard: its changes go over at once.
    write(w.first + QStringLiteral("/a.txt"), "a");
    EXPECT_EQ(w.next().pairs.value(0), folders({{QString(), false}}));
}

TEST(FolderWatcher, ASideThatComesBackCallsForTheWholePair)
{
    Watched w;
    // The second side is missing at start, so the pair cannot be watched yet.
    QDir(w.second).removeRecursively();
    w.start();
    EXPECT_FALSE(w.watcher.isWatched(0));
    QDir().mkpath(w.second);
    // Making the side again brings the pair under watch with a whole-pair run, because nothing is
    // known of what changed while the side was gone.
    EXPECT_TRUE(w.next().pairs.value(0).whole);
    EXPECT_TRUE(w.watcher.isWatched(0));

    // Gone again and back again: the same.
    ASSERT_TRUE(QDir(w.second).removeRecursively());
    // The test waits until the watcher has noticed the side is gone, so that re-creating it is
    // seen as a return and not missed.
    ASSERT_TRUE(WaitFor([&] { return !w.watcher.isWatched(0); }));
    QDir().mkpath(w.second);
    EXPECT_TRUE(w.next().pairs.value(0).whole);
}

TEST(FolderWatcher, WhatTheRunWroteItselfCallsForNoRun)
{
    Watched w;
    w.start();
    // Writes between beginOwnChanges and endOwnChanges that are listed at the end count as the
    // run's own. The own file raises no run, but the user's file written meanwhile still does, as
    // a new folder walked whole.
    w.watcher.beginOwnChanges();
    const QString own = w.second + QStringLiteral("/own/copied.txt");
    write(own, "copied by the run");
    write(w.second + QStringLiteral("/user/typed.txt"), "typed meanwhile");
    w.watcher.endOwnChanges({own});
    EXPECT_EQ(w.next().pairs.value(0), folders({{QStringLiteral("user"), true}}));
    EXPECT_EQ(w.runs.size(), 1);
}
