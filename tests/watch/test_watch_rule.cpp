// Which run a burst of changes calls for, and the scope's arithmetic.
#include "engine/RunScope.h"
#include "watch/FolderWatcher.h"
#include "watch/WatchRule.h"
#include "watch/WatchedRuns.h"

#include <gtest/gtest.h>

using namespace tw;
using Kind = WatchEvent::Kind;

namespace {

// Builds a scope for a pair taken whole, with no folders named.
PairScope whole()
{
    PairScope scope;
    scope.whole = true;
    return scope;
}

// Builds a scope of named folders. Each folder's flag says whether its whole subtree is walked or
// only its own files.
PairScope some(std::initializer_list<ScopeFolder> folders)
{
    PairScope scope;
    scope.folders = folders;
    return scope;
}

} // namespace

TEST(WatchRule, DecidesTheRunFromTheEvents)
{
    // Each event gives a pair index, a kind and a folder relative to the side. The expected map
    // holds only the pairs that had events, each with its scope.
    struct Case
    {
        const char* name;
        QVector<WatchEvent> events;
        QMap<qsizetype, PairScope> expected;
    } cases[] = {
        {"nothing seen, nothing run", {}, {}},
        {"a burst in one folder is one folder",
         {{0, Kind::FileChanged, "docs"}, {0, Kind::FileChanged, "docs"}, {0, Kind::FileGone, "docs"}},
         {{0, some({{"docs", false}})}}},
        {"two folders of two pairs",
         {{0, Kind::FileChanged, ""}, {1, Kind::FileGone, "a/b"}},
         {{0, some({{"", false}})}, {1, some({{"a/b", false}})}}},
        {"a new folder is walked whole",
         {{0, Kind::FolderCame, "new"}, {0, Kind::FileChanged, "new"}, {0, Kind::FileChanged, "new/deep"}},
         {{0, some({{"new", true}})}}},
        {"a folder that went is walked whole on the other side",
         {{0, Kind::FileChanged, "old/x"}, {0, Kind::FolderWent, "old"}},
         {{0, some({{"old", true}})}}},
        {"a folder alone and its parent's tree: the tree",
         {{0, Kind::FileChanged, "p/q"}, {0, Kind::FolderCame, "p"}},
         {{0, some({{"p", true}})}}},
        {"a name that only begins like a folder is not in it",
         {{0, Kind::FolderCame, "p"}, {0, Kind::FileChanged, "pq"}},
         {{0, some({{"p", true}, {"pq", false}})}}},
        {"a dropped queue takes the pair whole",
         {{0, Kind::FileChanged, "a"}, {0, Kind::Overflow, ""}, {0, Kind::FileChanged, "b"}},
         {{0, whole()}}},
        {"a side that came back takes the pair whole", {{2, Kind::SideAppeared, ""}}, {{2, whole()}}},
        {"the overflow of one pair leaves the other to its folders",
         {{0, Kind::Overflow, ""}, {1, Kind::FileChanged, "x"}},
         {{0, whole()}, {1, some({{"x", false}})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases show that an event on a folder inside a folder taken as a tree is absorbed
        // into it. An Overflow or SideAppeared turns its own pair whole and leaves the other pairs
        // alone.
        EXPECT_EQ(DecideRuns(c.events).pairs, c.expected);
    }
}

TEST(WatchRule, TooManyFoldersTakeThePairWhole)
{
    QVector<WatchEvent> events;
    // With i from 0 to MostScopeFolders inclusive, the loop makes one distinct folder more than
    // the limit. For a limit of 3 that is f0 to f3, four folders, and the pair is taken whole.
    for (int i = 0; i <= MostScopeFolders; ++i)
        events.append({0, Kind::FileChanged, QStringLiteral("f%1").arg(i)});
    EXPECT_TRUE(DecideRuns(events).pairs.value(0).whole);
    // Dropping the last event leaves exactly MostScopeFolders folders, which is still within the
    // limit.
    events.removeLast();
    EXPECT_FALSE(DecideRuns(events).pairs.value(0).whole);
}

TEST(WatchRule, TheScopeCoversItsFilesOnly)
{
    // A folder without its flag covers only files directly in it. With the flag it covers
    // everything below it. A match must end at a slash, so "a" never covers "ab/x", and a subtree
    // folder never covers its own path. An empty scope covers nothing.
    struct Case
    {
        PairScope scope;
        const char* path;
        bool covered;
    } cases[] = {
        {some({{"", false}}), "top.txt", true},
        {some({{"", false}}), "a/x", false},
        {some({{"a", false}}), "a/x", true},
        {some({{"a", false}}), "a/b/x", false},
        {some({{"a", false}}), "ab/x", false},
        {some({{"a", true}}), "a/b/c/x", true},
        {some({{"a", true}}), "ab/x", false},
        {some({{"a", true}}), "a", false},
        {some({{"", true}}), "any/thing", true},
        {whole(), "any/thing", true},
        {some({}), "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScopeMatcher(c.scope).covers(c.path), c.covered) << c.path;
}

TEST(WatchRule, ScopesMerge)
{
    RunScope into;
    into.pairs[0] = some({{"a", false}});
    RunScope more;
    more.pairs[0] = some({{"a", true}, {"b", false}});
    more.pairs[1] = whole();
    // Merging keeps the wider form of the same folder ("a" becomes a tree), adds folders that are
    // new ("b"), and takes over whole pairs.
    WatchedRuns::Merge(into, more);
    EXPECT_EQ(into.pairs.value(0), some({{"a", true}, {"b", false}}));
    EXPECT_EQ(into.pairs.value(1), whole());
    RunScope again;
    again.pairs[1] = some({{"c", false}});
    // Folders merged into a pair that is already whole do not narrow it.
    WatchedRuns::Merge(into, again);
    EXPECT_EQ(into.pairs.value(1), whole()) << "a whole pair stays whole";
}

TEST(WatchRule, NetworkFileSystemsAreNotHeard)
{
    struct Case
    {
        quint64 type;
        bool heard;
    } cases[] = {
        {0xEF53, true},      // ext4
        {0x58465342, true},  // xfs
        {0x9123683E, true},  // btrfs
        {0x01021994, true},  // tmpfs
        {0x6969, false},     // nfs
        {0xFF534D42, false}, // cifs
        {0xFE534D42, false}, // smb2
        {0x517B, false},     // smb
        {0x65735546, false}, // fuse: sshfs
        {0, true},           // statfs failed: watched, a run says what is wrong
    };
    for (const Case& c : cases)
        EXPECT_EQ(!UnheardFileSystem(c.type).has_value(), c.heard) << std::hex << c.type;
}

TEST(WatchRule, TheLimitMessageSaysHowToRaiseIt)
{
    // The message is built from the reason, the pair's label and the detail. It must carry the
    // setting's name, a command that raises it for now, the folder that makes the change last, and
    // the pair it concerns.
    const QString text =
        FolderWatcher::FallbackText(FolderWatcher::Fallback::Limit, QStringLiteral("/a - /b"),
                                    QStringLiteral("fs.inotify.max_user_watches"));
    EXPECT_TRUE(text.contains(QStringLiteral("fs.inotify.max_user_watches")));
    EXPECT_TRUE(text.contains(QStringLiteral("sudo sysctl fs.inotify.max_user_watches=524288")));
    EXPECT_TRUE(text.contains(QStringLiteral("/etc/sysctl.d")));
    EXPECT_TRUE(text.contains(QStringLiteral("/a - /b")));
}
