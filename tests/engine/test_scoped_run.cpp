// Runs limited to some folders of some pairs, as a run started by changes is.
#include "engine/PairMemory.h"
#include "engine/RunScope.h"
#include "folders/Entries.h"
#include "settings/Options.h"
#include "support/EngineFixture.h"
#include "support/SideTree.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <random>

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
    QString recordPath() const { return PairMemory::PathFor(f.state.m_configuration, first, second); }
    PairMemory record() const { return PairMemory::Read(recordPath(), first, second); }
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

TEST(ScopedRun, KeepsWhatItLearntBesideTheRecordAndAFullRunTakesItIn)
{
    Pair p;
    settled(p);
    const QString changes = PairMemory::ChangesPathFor(p.recordPath());
    const QByteArray record = EngineFixture::content(p.recordPath());

    // Nothing changed in the folder: nothing written.
    p.run(folders({{QStringLiteral("b"), false}}));
    EXPECT_FALSE(QFile::exists(changes));

    p.put(1, QStringLiteral("a/x"), "new x", 5);
    QFile::remove(p.first + QStringLiteral("/a/sub/z"));
    p.run(folders({{QStringLiteral("a"), true}}));
    EXPECT_EQ(p.at(2, QStringLiteral("a/x")), "new x");
    EXPECT_EQ(p.at(2, QStringLiteral("a/sub/z")), "<missing>");
    EXPECT_EQ(EngineFixture::content(p.recordPath()), record) << "the record itself is not written again";
    ASSERT_TRUE(QFile::exists(changes));
    const QByteArray kept = EngineFixture::content(changes);
    EXPECT_LT(kept.size(), 400) << kept.constData();
    // Read whole, the record and its changes say what the run left.
    const PairMemory memory = p.record();
    ASSERT_EQ(memory.status(), PairMemory::Status::Kept);
    EXPECT_EQ(memory.size(), 8);
    EXPECT_FALSE(memory.settled());
    const auto key = [](const char* path) { return PairMemory::Extend(PairMemory::RootKey, path); };
    ASSERT_NE(memory.find(key("a/x")), nullptr);
    EXPECT_EQ(memory.find(key("a/x"))->side[0].size, 5);
    EXPECT_EQ(memory.find(key("a/sub/z")), nullptr);

    // The next run of the folder reads them: a second edit in the same
    // minute is still told from the first.
    p.f.file(QStringLiteral("stick/a/x"), "newer x", twtest::At(5, 30));
    p.run(folders({{QStringLiteral("a"), false}}));
    EXPECT_EQ(p.at(1, QStringLiteral("a/x")), "newer x");
    EXPECT_EQ(p.f.engine->Stats().conflicts, 0);

    // A full run takes the changes into a record of its own, even when it
    // copies nothing.
    p.run();
    EXPECT_EQ(p.f.engine->Stats().copied[0] + p.f.engine->Stats().copied[1], 0);
    EXPECT_FALSE(QFile::exists(changes));
    EXPECT_NE(EngineFixture::content(p.recordPath()), record);
    EXPECT_TRUE(p.record().settled());
    EXPECT_EQ(p.record().size(), 8);
    p.run(folders({{QStringLiteral("a"), false}}));
    EXPECT_FALSE(QFile::exists(changes)) << "nothing new";
}

TEST(ScopedRun, ChangesCutShortAreLeftOutAndTheRunGoesOn)
{
    Pair p;
    settled(p);
    const QString changes = PairMemory::ChangesPathFor(p.recordPath());
    p.put(1, QStringLiteral("a/x"), "new x", 5);
    p.run(folders({{QStringLiteral("a"), false}}));
    ASSERT_TRUE(QFile::exists(changes));
    const QByteArray whole = EngineFixture::content(changes);

    // Cut inside the last file line, as a crash in the middle of a write
    // could if the file were appended to: the record alone is read.
    QFile file(changes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(whole.left(whole.lastIndexOf("end ") - 3));
    file.close();
    p.put(1, QStringLiteral("a/y"), "a new y", 6);
    p.run(folders({{QStringLiteral("a"), false}}));
    EXPECT_TRUE(p.f.host.notices.isEmpty()) << p.f.host.notices.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(p.at(2, QStringLiteral("a/y")), "a new y");
    // The new changes replace the damaged ones: both files are known again.
    const PairMemory memory = p.record();
    ASSERT_EQ(memory.status(), PairMemory::Status::Kept);
    EXPECT_NE(memory.find(PairMemory::Extend(PairMemory::RootKey, "a/y")), nullptr);
    ASSERT_NE(memory.find(PairMemory::Extend(PairMemory::RootKey, "a/x")), nullptr);
    EXPECT_EQ(memory.find(PairMemory::Extend(PairMemory::RootKey, "a/x"))->side[1].size, 5);
}

namespace {

// Everything a run shows that the record can change.
struct Outcome
{
    twtest::Tree sides[2];
    qint64 copied[2] = {0, 0};
    qint64 deletedFollowing = 0, deletionsHeld = 0, conflicts = 0, failed = 0, skipped = 0;
    qsizetype questions = 0;
    bool operator==(const Outcome& o) const
    {
        return sides[0] == o.sides[0] && sides[1] == o.sides[1] && copied[0] == o.copied[0] &&
               copied[1] == o.copied[1] && deletedFollowing == o.deletedFollowing &&
               deletionsHeld == o.deletionsHeld && conflicts == o.conflicts && failed == o.failed &&
               skipped == o.skipped && questions == o.questions;
    }
};

Outcome outcomeOf(const Pair& p)
{
    Outcome o;
    o.sides[0] = twtest::ReadSideTree(p.first);
    o.sides[1] = twtest::ReadSideTree(p.second);
    const SyncStats& s = p.f.engine->Stats();
    o.copied[0] = s.copied[0];
    o.copied[1] = s.copied[1];
    o.deletedFollowing = s.deletedFollowing;
    o.deletionsHeld = s.deletionsHeld;
    o.conflicts = s.conflicts;
    o.failed = s.failed;
    o.skipped = s.skipped;
    o.questions = p.f.host.questions.size();
    return o;
}

} // namespace

TEST(ScopedRun, DecidesAsARunThatRewroteTheWholeRecordWould)
{
    // Two copies of a pair get the same random edits, deletions and runs
    // (of some folders, or of everything). The first keeps what runs of some
    // folders learn beside its record; the second has its record rewritten
    // whole after every run. Every run must decide alike, and the records say alike.
    const QStringList folderNames = {QString(), QStringLiteral("a"), QStringLiteral("a/sub"),
                                     QStringLiteral("b"), QStringLiteral("c")};
    const QStringList names = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    const auto pathOf = [](const QString& folder, const QString& name) {
        return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
    };
    for (const unsigned seed : {21u, 22u, 23u, 24u}) {
        SCOPED_TRACE(seed);
        Pair worlds[2];
        const auto each = [&worlds](const std::function<void(Pair&)>& action) {
            for (Pair& w : worlds)
                action(w);
        };
        // The second record is kept as the old version (in no order, without
        // a mark): a run of some folders reads every line of it and writes it
        // whole again, as runs did before changes were kept beside it.
        const auto rewriteWhole = [&worlds] {
            const QString path = worlds[1].recordPath();
            PairMemory::Fold(path, worlds[1].first, worlds[1].second);
            ASSERT_FALSE(QFile::exists(PairMemory::ChangesPathFor(path)));
            QByteArray text = EngineFixture::content(path);
            ASSERT_TRUE(text.startsWith("Tandemweaver pair record "));
            QList<QByteArray> lines = text.split('\n');
            lines.removeLast(); // after the last line break
            QByteArray old = "Tandemweaver pair record 1\n" + lines.at(1) + '\n' + lines.at(2) + '\n';
            for (qsizetype i = lines.size() - 2; i >= 3; --i)
                old += lines.at(i) + '\n';
            const QByteArray end = lines.last();
            old += end.left(end.lastIndexOf(' ') > 4 ? end.lastIndexOf(' ') : end.size()) + '\n';
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(old);
        };
        std::mt19937 rng(seed);
        for (const QString& folder : folderNames)
            for (const QString& name : names)
                if (rng() % 3 != 0) {
                    const int sides = 1 + int(rng() % 3); // the first, the second, both
                    each([&](Pair& w) {
                        for (const int s : {1, 2})
                            if (sides & s)
                                w.put(s, pathOf(folder, name), pathOf(folder, name).toUtf8(), 0);
                    });
                }
        each([](Pair& w) { w.run(); });
        rewriteWhole();
        bool sawChanges = false;
        for (int step = 1; step <= 40; ++step) {
            SCOPED_TRACE(step);
            const bool full = rng() % 6 == 0;
            RunScope scope;
            const int edits = 1 + int(rng() % 3);
            for (int e = 0; e < edits; ++e) {
                const QString folder = folderNames.at(int(rng() % folderNames.size()));
                const QString path = pathOf(folder, names.at(int(rng() % names.size())));
                const int side = 1 + int(rng() % 2);
                const unsigned what = rng() % 5;
                // An edit (now and then in the same minute as the one before), or a deletion.
                const int second = int(rng() % 60);
                const QByteArray content = "edit " + QByteArray::number(step) + '.' + QByteArray::number(e);
                each([&](Pair& w) {
                    const QString file = w.side(side) + QLatin1Char('/') + path;
                    if (what == 0)
                        QFile::remove(file);
                    else
                        w.f.file((side == 1 ? QStringLiteral("laptop/") : QStringLiteral("stick/")) + path,
                                 content, twtest::At(what == 1 ? step - 1 : step, second));
                });
                // Mostly the folder of the change; now and then a change outside the scope.
                if (rng() % 6 != 0)
                    scope.pairs[0].add({folder, rng() % 4 == 0});
            }
            if (rng() % 3 == 0)
                scope.pairs[0].add({folderNames.at(int(rng() % folderNames.size())), rng() % 2 == 0});
            if (!scope.pairs.contains(0))
                scope.pairs[0].add({QStringLiteral("b"), false});
            each([&](Pair& w) { w.run(full ? std::nullopt : std::optional<RunScope>(scope)); });
            sawChanges = sawChanges || QFile::exists(PairMemory::ChangesPathFor(worlds[0].recordPath()));
            rewriteWhole();
            if (HasFatalFailure())
                return;
            const Outcome kept = outcomeOf(worlds[0]);
            const Outcome whole = outcomeOf(worlds[1]);
            EXPECT_TRUE(kept == whole) << "copied " << kept.copied[0] << "+" << kept.copied[1] << " against "
                                       << whole.copied[0] << "+" << whole.copied[1] << ", conflicts "
                                       << kept.conflicts << " against " << whole.conflicts;
            EXPECT_EQ(kept.sides[0], whole.sides[0]);
            EXPECT_EQ(kept.sides[1], whole.sides[1]);

            // Both records know the same of every file there is or was.
            const PairMemory records[2] = {worlds[0].record(), worlds[1].record()};
            ASSERT_EQ(records[0].status(), PairMemory::Status::Kept);
            ASSERT_EQ(records[1].status(), PairMemory::Status::Kept);
            EXPECT_EQ(records[0].size(), records[1].size());
            QStringList paths;
            for (const QString& folder : folderNames)
                for (const QString& name : names)
                    paths << pathOf(folder, name);
            for (const twtest::Tree& tree : kept.sides)
                for (const auto& [path, file] : tree)
                    paths << path;
            for (const QString& path : paths) {
                const QByteArray bytes = QFile::encodeName(path);
                const quint64 key =
                    PairMemory::Extend(PairMemory::RootKey, {bytes.constData(), size_t(bytes.size())});
                const RememberedFile* a = records[0].find(key);
                const RememberedFile* b = records[1].find(key);
                EXPECT_EQ(a == nullptr, b == nullptr) << path.toStdString();
                if (a && b) {
                    EXPECT_EQ(*a, *b) << path.toStdString();
                }
            }
        }
        EXPECT_TRUE(sawChanges);
        // Taken in, the first record holds the same lines as the second.
        PairMemory::Fold(worlds[0].recordPath(), worlds[0].first, worlds[0].second);
        PairMemory::Fold(worlds[1].recordPath(), worlds[1].first, worlds[1].second);
        const auto lines = [](const Pair& w) {
            QByteArray text = EngineFixture::content(w.recordPath());
            text = text.mid(text.indexOf("\nsecond ") + 1);
            text = text.mid(text.indexOf('\n') + 1);
            return text.left(text.lastIndexOf(' ')); // the mark is each record's own
        };
        EXPECT_EQ(lines(worlds[0]), lines(worlds[1]));
    }
}
