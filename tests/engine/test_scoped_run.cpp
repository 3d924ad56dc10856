// Runs limited to some folders of some pairs, as a run started by changes is.
#include "engine/PairMemory.h"
#include "engine/RunScope.h"
#include "folders/Entries.h"
#include "settings/Options.h"
#include "support/EngineFixture.h"

#include <QDir>
#include <QFile>

#include <functional>

using namespace tw;
using twtest::At;
using twtest::EngineFixture;

namespace {

struct Pair
{
    EngineFixture f;
    QString first, second;
    Pair()
    {
        first = f.dir(QStringLiteral("laptop"));
        second = f.dir(QStringLiteral("stick"));
        f.addPair(EngineFixture::local(first), EngineFixture::local(second));
        f.state.m_options = WithOption(QStringLiteral("0001010000"), OptDeletionsFollow, true);
        f.state.m_configuration = f.env.path(QStringLiteral("config.ini"));
    }
    QString side(int s) const { return s == 1 ? first : second; }
    void put(int s, const QString& name, const QByteArray& data, int minute)
    {
        f.file((s == 1 ? QStringLiteral("laptop/") : QStringLiteral("stick/")) + name, data, At(minute));
    }
    QByteArray at(int s, const QString& name) const
    {
        const QString path = side(s) + QLatin1Char('/') + name;
        return QFile::exists(path) ? EngineFixture::content(path) : QByteArray("<missing>");
    }
    void run(const std::optional<RunScope>& scope = std::nullopt)
    {
        f.host.failures.clear();
        RunOptions options;
        options.scope = scope;
        f.engine->StartSynchronization(options);
        EXPECT_FALSE(f.engine->LastRunRefused());
        EXPECT_TRUE(f.host.failures.isEmpty()) << f.host.failures.join(QStringLiteral("; ")).toStdString();
    }
};

RunScope folders(std::initializer_list<ScopeFolder> list)
{
    RunScope scope;
    for (const ScopeFolder& folder : list)
        scope.pairs[0].add(folder);
    return scope;
}

// Both sides alike, with a record of that: a/x, a/sub/z, b/y, c/1, c/2, top.txt.
void settled(Pair& p)
{
    for (const char* name : {"a/x", "a/sub/z", "b/y", "c/1", "c/2", "top.txt", "d/1", "d/2", "d/3"})
        for (int s : {1, 2})
            p.put(s, QString::fromLatin1(name), name, 0);
    p.run();
    ASSERT_TRUE(QFile::exists(PairMemory::PathFor(p.f.state.m_configuration, p.first, p.second)));
}

} // namespace

TEST(ScopedRun, LooksAtTheNamedFoldersOnlyAndKeepsTheRecordOfTheOthers)
{
    struct Case
    {
        const char* name;
        std::function<void(Pair&)> change;
        RunScope scope;
        std::map<QString, QByteArray> secondAfter; // on the second side after the scoped run
    } cases[] = {
        {"a change in the folder is carried",
         [](Pair& p) { p.put(1, QStringLiteral("a/x"), "new x", 5); },
         folders({{QStringLiteral("a"), false}}),
         {{QStringLiteral("a/x"), "new x"}}},
        {"a change outside it waits for a run that looks there",
         [](Pair& p) { p.put(1, QStringLiteral("b/y"), "new y", 5); },
         folders({{QStringLiteral("a"), false}}),
         {{QStringLiteral("b/y"), "b/y"}}},
        {"a folder alone leaves its subfolders out",
         [](Pair& p) { p.put(1, QStringLiteral("a/sub/z"), "new z", 5); },
         folders({{QStringLiteral("a"), false}}),
         {{QStringLiteral("a/sub/z"), "a/sub/z"}}},
        {"a whole tree takes its subfolders in",
         [](Pair& p) { p.put(1, QStringLiteral("a/sub/z"), "new z", 5); },
         folders({{QStringLiteral("a"), true}}),
         {{QStringLiteral("a/sub/z"), "new z"}}},
        {"a deletion in the folder follows",
         [](Pair& p) { QFile::remove(p.first + QStringLiteral("/a/x")); },
         folders({{QStringLiteral("a"), false}}),
         {{QStringLiteral("a/x"), "<missing>"}}},
        {"a folder that went takes its files on the other side with it",
         [](Pair& p) { QDir(p.first + QStringLiteral("/c")).removeRecursively(); },
         folders({{QStringLiteral("c"), true}}),
         {{QStringLiteral("c/1"), "<missing>"}, {QStringLiteral("c/2"), "<missing>"}}},
        {"the top folder alone",
         [](Pair& p) {
             p.put(2, QStringLiteral("top.txt"), "new top", 5);
             p.put(2, QStringLiteral("b/y"), "new y", 5);
         },
         folders({{QString(), false}}),
         {{QStringLiteral("top.txt"), "new top"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        settled(p);
        c.change(p);
        p.run(c.scope);
        for (const auto& [name, content] : c.secondAfter) {
            EXPECT_EQ(p.at(2, name), content) << name.toStdString();
            // Both sides agree on every file the scope took in.
            if (ScopeMatcher(c.scope.pairs.value(0)).covers(name.toStdString())) {
                EXPECT_EQ(p.at(1, name), content) << name.toStdString();
            }
        }

        // The record still knows the files the scoped run did not look at: a
        // deletion there follows in the next full run instead of being undone.
        QFile::remove(p.first + QStringLiteral("/d/1"));
        p.run();
        EXPECT_EQ(p.at(2, QStringLiteral("d/1")), "<missing>");
        EXPECT_EQ(p.at(2, QStringLiteral("d/2")), "d/2");
        // And a full run afterwards finds both sides alike.
        p.run();
        EXPECT_EQ(p.f.engine->Stats().copied[0] + p.f.engine->Stats().copied[1], 0);
        EXPECT_EQ(p.f.engine->Stats().deletedFollowing, 0);
    }
}

TEST(ScopedRun, APairOutsideTheScopeIsLeftAloneEvenWhenItsSideIsMissing)
{
    Pair p;
    settled(p);
    const QString gone = p.f.env.path(QStringLiteral("unplugged"));
    p.f.addPair(EngineFixture::local(p.f.dir(QStringLiteral("other"))), EngineFixture::local(gone));
    QDir(gone).removeRecursively();
    p.put(1, QStringLiteral("a/x"), "new x", 5);
    p.run(folders({{QStringLiteral("a"), false}}));
    EXPECT_EQ(p.at(2, QStringLiteral("a/x")), "new x");
    EXPECT_TRUE(p.f.host.messages.empty()) << "no word about the pair the run did not look at";

    // A run of every pair still says that a side is missing.
    p.f.engine->StartSynchronization();
    EXPECT_TRUE(p.f.engine->LastRunRefused());
}

TEST(ScopedRun, WithoutARecordTheScopedRunMakesNone)
{
    Pair p;
    p.put(1, QStringLiteral("a/x"), "x", 0);
    p.put(1, QStringLiteral("b/y"), "y", 0);
    p.run(folders({{QStringLiteral("a"), false}}));
    EXPECT_EQ(p.at(2, QStringLiteral("a/x")), "x");
    EXPECT_FALSE(QFile::exists(PairMemory::PathFor(p.f.state.m_configuration, p.first, p.second)))
        << "a record of one folder would pass for a record of the pair";
    p.run();
    EXPECT_EQ(p.at(2, QStringLiteral("b/y")), "y");
    EXPECT_TRUE(QFile::exists(PairMemory::PathFor(p.f.state.m_configuration, p.first, p.second)));
}

TEST(ScopedRun, TheShareOfDeletionsCountsTheWholeSide)
{
    // Two of a folder's three files deleted is two thirds of the folder, but
    // a small part of the side: the deletions go ahead without a question.
    Pair p;
    settled(p);
    QFile::remove(p.first + QStringLiteral("/d/1"));
    QFile::remove(p.first + QStringLiteral("/d/2"));
    p.run(folders({{QStringLiteral("d"), false}}));
    EXPECT_TRUE(p.f.host.questions.isEmpty());
    EXPECT_EQ(p.f.engine->Stats().deletionsHeld, 0);
    EXPECT_EQ(p.at(2, QStringLiteral("d/1")), "<missing>");
    EXPECT_EQ(p.at(2, QStringLiteral("d/3")), "d/3");
}

TEST(ScopedRun, AFolderNamedOutsideThePairOrThroughALinkIsNotWalked)
{
    Pair p;
    settled(p);
    const QString outside = p.f.dir(QStringLiteral("elsewhere"));
    p.f.file(QStringLiteral("elsewhere/secret.txt"), "secret", At(1));
    ASSERT_TRUE(QFile::link(outside, p.first + QStringLiteral("/linked")));
    p.run(folders({{QStringLiteral("linked"), true},
                   {QStringLiteral(".."), true},
                   {QStringLiteral("a/../../elsewhere"), true}}));
    EXPECT_FALSE(QFile::exists(p.second + QStringLiteral("/linked/secret.txt")));
    EXPECT_FALSE(QFile::exists(p.second + QStringLiteral("/secret.txt")));
    EXPECT_EQ(p.f.engine->Stats().copied[0] + p.f.engine->Stats().copied[1], 0);
}
