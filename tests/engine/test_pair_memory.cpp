// Each pair remembers its last run: the record itself (written, read back,
// and survived when damaged), and what a run does with it: an edit in the
// minute of the last run, two edits that meet, a deletion that follows, and
// the question before a run deletes too much.
#include "engine/PairMemory.h"
#include "folders/Entries.h"
#include "settings/Options.h"
#include "support/EngineFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <random>

using namespace tw;
using twtest::At;
using twtest::EngineFixture;

namespace {

quint64 keyOf(const QByteArray& path)
{
    return PairMemory::Extend(PairMemory::RootKey, {path.constData(), size_t(path.size())});
}

using Files = std::vector<std::pair<QByteArray, RememberedFile>>;

// Writes a record of these files as a run would.
void writeRecord(const PairMemory& old, const QString& path, const std::vector<bool>& kept,
                 const Files& files)
{
    QByteArray lines;
    for (const auto& [name, file] : files)
        PairMemory::AppendLine(lines, {name.constData(), size_t(name.size())}, file);
    old.Rewrite(path, QStringLiteral("/a"), QStringLiteral("/b"), kept, lines, qint64(files.size()));
}

QByteArray validRecord(const Files& files, const QString& path)
{
    writeRecord(PairMemory(), path, {}, files);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeRaw(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

TEST(PairRecord, WhatIsWrittenReadsBackByPathWhateverThePathHolds)
{
    twtest::TestEnvironment env;
    const QString path = PairMemory::PathFor(env.path(QStringLiteral("config.ini")), QStringLiteral("/a"),
                                             QStringLiteral("/b"));
    EXPECT_TRUE(path.startsWith(env.path(QStringLiteral("config.ini.pairs/"))));
    const QByteArray names[] = {
        "plain.txt",      "sub/deep/x", "line\nbreak",
        "back\\slash\\n", "cr\rhere",   "\xc3\xbc\xc3\xb1\xc3\xaf c\xc3\xb6\x64\xc3\xa9/\xe6\x97\xa5.md",
        "tab\there"};
    Files changes;
    qint64 n = 0;
    for (const QByteArray& name : names) {
        ++n;
        changes.push_back({name, RememberedFile{{{1000 + n, n}, {2000 + n, n * 2}}}});
    }
    writeRecord(PairMemory(), path, {}, changes);

    const PairMemory memory = PairMemory::Read(path, QStringLiteral("/a"), QStringLiteral("/b"));
    ASSERT_EQ(memory.status(), PairMemory::Status::Kept) << memory.problem().toStdString();
    EXPECT_EQ(memory.size(), qsizetype(std::size(names)));
    n = 0;
    for (const QByteArray& name : names) {
        ++n;
        const RememberedFile* found = memory.find(keyOf(name));
        ASSERT_NE(found, nullptr) << name.constData();
        EXPECT_EQ(found->side[0], (FileStamp{1000 + n, n}));
        EXPECT_EQ(found->side[1], (FileStamp{2000 + n, n * 2}));
    }
    EXPECT_EQ(memory.find(keyOf("not there")), nullptr);

    // The next record keeps the lines of unchanged files as they were, drops
    // the files no longer on both sides and adds the changed and new ones.
    std::vector<bool> kept(std::size(names), true);
    kept[size_t(memory.indexOf(keyOf("line\nbreak")))] = false; // gone
    kept[size_t(memory.indexOf(keyOf("plain.txt")))] = false;   // changed
    writeRecord(
        memory, path, kept,
        {{"plain.txt", RememberedFile{{{7, 70}, {8, 70}}}}, {"new", RememberedFile{{{9, 1}, {9, 1}}}}});
    const PairMemory next = PairMemory::Read(path, QStringLiteral("/a"), QStringLiteral("/b"));
    ASSERT_EQ(next.status(), PairMemory::Status::Kept) << next.problem().toStdString();
    EXPECT_EQ(next.size(), qsizetype(std::size(names)));
    EXPECT_EQ(next.find(keyOf("line\nbreak")), nullptr);
    ASSERT_NE(next.find(keyOf("plain.txt")), nullptr);
    EXPECT_EQ(next.find(keyOf("plain.txt"))->side[1], (FileStamp{8, 70}));
    ASSERT_NE(next.find(keyOf("tab\there")), nullptr);
    EXPECT_EQ(*next.find(keyOf("tab\there")), *memory.find(keyOf("tab\there")));
    EXPECT_NE(next.find(keyOf("new")), nullptr);
    // A key built folder by folder is the key of the whole path.
    EXPECT_EQ(PairMemory::Extend(PairMemory::Extend(PairMemory::RootKey, "sub/deep/"), "x"),
              keyOf("sub/deep/x"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFileDevice::Permissions());

    // Another pair's folders, a record read from standard input's configuration, none yet.
    EXPECT_EQ(PairMemory::Read(path, QStringLiteral("/a"), QStringLiteral("/c")).status(),
              PairMemory::Status::Unusable);
    EXPECT_TRUE(
        PairMemory::PathFor(QStringLiteral("-"), QStringLiteral("/a"), QStringLiteral("/b")).isEmpty());
    EXPECT_EQ(PairMemory::Read(QString(), QStringLiteral("/a"), QStringLiteral("/b")).status(),
              PairMemory::Status::NotKept);
    EXPECT_EQ(
        PairMemory::Read(path + QStringLiteral(".none"), QStringLiteral("/a"), QStringLiteral("/b")).status(),
        PairMemory::Status::Missing);

    PairMemory::ForgetAll(env.path(QStringLiteral("config.ini")));
    EXPECT_FALSE(QFile::exists(path)) << "an undo leaves no record behind";
}

TEST(PairRecord, ADamagedRecordIsUnusableNeverHalfRead)
{
    twtest::TestEnvironment env;
    const QString path = env.path(QStringLiteral("record.txt"));
    const QByteArray head = "Tandemweaver pair record 1\nfirst /a\nsecond /b\n";
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", ""},
        {"another kind of file", "Product ID\r\nTandemweaver\r\n"},
        {"a later version", "Tandemweaver pair record 2\nfirst /a\nsecond /b\nend 0\n"},
        {"the header only", head},
        {"cut short before its end line", head + "1 2 3 4 a\n"},
        {"cut short inside a line", head + "1 2 3 4 a\n5 6 7"},
        {"an end line with the wrong count", head + "1 2 3 4 a\nend 2\n"},
        {"an end line that is not a number", head + "end x\n"},
        {"lines after the end", head + "end 0\n1 2 3 4 a\n"},
        {"a number that is not one", head + "1 2 x 4 a\nend 1\n"},
        {"a negative size", head + "-2 2 3 4 a\nend 1\n"}, // -1 is a size not known (a server side)
        {"a number too large", head + "1 99999999999999999999999 3 4 a\nend 1\n"},
        {"no path", head + "1 2 3 4 \nend 1\n"},
        {"a broken escape", head + "1 2 3 4 a\\x\nend 1\n"},
        {"an escape at the end", head + "1 2 3 4 a\\\nend 1\n"},
        {"a line longer than any path", head + "1 2 3 4 " + QByteArray(20000, 'a') + "\nend 1\n"},
        {"zero bytes", head + QByteArray("1 2 3 4 a\0b\nend 1\n", 17) + "\0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeRaw(path, c.bytes);
        const PairMemory memory = PairMemory::Read(path, QStringLiteral("/a"), QStringLiteral("/b"));
        EXPECT_EQ(memory.status(), PairMemory::Status::Unusable);
        EXPECT_FALSE(memory.problem().isEmpty());
        EXPECT_EQ(memory.size(), 0);
    }

    // Random damage to a good record: read whole or refused, never a crash or a hang.
    Files changes;
    for (int i = 0; i < 40; ++i) {
        const QByteArray name = "folder " + QByteArray::number(i % 7) + "/file " + QByteArray::number(i);
        changes.push_back({name, RememberedFile{{{i * 100, i}, {i * 100 + 1, i}}}});
    }
    const QByteArray good = validRecord(changes, path);
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        std::mt19937 rng(seed);
        for (int round = 0; round < 200; ++round) {
            QByteArray bad = good;
            const int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                const int at = int(rng() % quint32(bad.size()));
                switch (rng() % 3) {
                case 0:
                    bad[at] = char(rng() % 256);
                    break;
                case 1:
                    bad.truncate(at);
                    break;
                default:
                    bad.insert(at, char(rng() % 256));
                }
                if (bad.isEmpty())
                    break;
            }
            writeRaw(path, bad);
            const PairMemory memory = PairMemory::Read(path, QStringLiteral("/a"), QStringLiteral("/b"));
            if (memory.status() == PairMemory::Status::Kept) {
                EXPECT_EQ(memory.size(), 40) << "a record that reads as whole holds every line";
            }
        }
    }
}

namespace {

// Two local folders with a configuration file, so that the pair keeps a record.
struct RecordedPair
{
    EngineFixture f;
    QString first, second;
    explicit RecordedPair(const QString& options = QStringLiteral("0001010000"))
    {
        first = f.dir(QStringLiteral("laptop"));
        second = f.dir(QStringLiteral("stick"));
        f.addPair(EngineFixture::local(first), EngineFixture::local(second));
        f.state.m_options = options;
        f.state.m_configuration = f.env.path(QStringLiteral("config.ini"));
    }
    QString put(int side, const QString& name, const QByteArray& data, int minute, int second = 0)
    {
        return f.file((side == 1 ? QStringLiteral("laptop/") : QStringLiteral("stick/")) + name, data,
                      At(minute, second));
    }
    QByteArray at(int side, const QString& name) const
    {
        const QString path = (side == 1 ? first : second) + QLatin1Char('/') + name;
        return QFile::exists(path) ? EngineFixture::content(path) : QByteArray("<missing>");
    }
    void run(bool dry = false)
    {
        f.host.failures.clear();
        RunOptions options;
        options.dryRun = dry;
        f.engine->StartSynchronization(options);
        EXPECT_TRUE(f.host.failures.isEmpty()) << f.host.failures.join(QStringLiteral("; ")).toStdString();
    }
    QString recordPath() const { return PairMemory::PathFor(f.state.m_configuration, first, second); }
    QStringList trash() const
    {
        return QDir(f.env.dataHome() + QStringLiteral("/Trash/files")).entryList(QDir::Files);
    }
};

QString withFollowing()
{
    return WithOption(QStringLiteral("0001010000"), OptDeletionsFollow, true);
}

} // namespace

TEST(PairRecord, AnEditInTheMinuteOfTheLastRunIsCopiedEitherWay)
{
    for (const int edited : {1, 2}) {
        SCOPED_TRACE(edited);
        RecordedPair p;
        p.put(1, QStringLiteral("report.txt"), "draft", 0, 10);
        p.run(); // copies it: the second side had none
        ASSERT_EQ(p.at(2, QStringLiteral("report.txt")), "draft");
        ASSERT_TRUE(QFile::exists(p.recordPath()));

        // Appended to within the same minute: times alone call it up to date.
        p.put(edited, QStringLiteral("report.txt"), "draft and more", 0, 40);
        p.run();
        EXPECT_EQ(p.at(1, QStringLiteral("report.txt")), "draft and more");
        EXPECT_EQ(p.at(2, QStringLiteral("report.txt")), "draft and more");
        EXPECT_EQ(p.f.engine->Stats().conflicts, 0);
    }
}

TEST(PairRecord, TwoEditsThatMeetKeepBothAndSaySo)
{
    RecordedPair p;
    p.put(1, QStringLiteral("notes.txt"), "shared", 0);
    p.put(2, QStringLiteral("notes.txt"), "shared", 0);
    p.run();
    EXPECT_EQ(p.f.engine->Stats().copied[0] + p.f.engine->Stats().copied[1], 0);

    p.put(1, QStringLiteral("notes.txt"), "laptop's edit", 1);
    p.put(2, QStringLiteral("notes.txt"), "stick's later edit", 2);
    p.run();
    const QString keptAs = QStringLiteral("notes (conflict 2024-05-14 1001).txt");
    for (int side : {1, 2}) {
        EXPECT_EQ(p.at(side, QStringLiteral("notes.txt")), "stick's later edit") << side;
        EXPECT_EQ(p.at(side, keptAs), "laptop's edit") << side;
    }
    EXPECT_EQ(p.f.engine->Stats().conflicts, 1);
    ASSERT_EQ(p.f.host.conflicts.size(), 1);
    EXPECT_TRUE(p.f.host.conflicts.first().contains(keptAs)) << p.f.host.conflicts.first().toStdString();
    EXPECT_TRUE(p.f.historyText().contains(QStringLiteral("T992"))) << "the conflict has its history line";

    // Settled: the next run finds nothing to do, and no conflict again.
    p.run();
    EXPECT_EQ(p.f.engine->Stats().conflicts, 0);
    EXPECT_EQ(p.f.engine->Stats().copied[0] + p.f.engine->Stats().copied[1], 0);

    // The same change made on both sides is no conflict.
    p.put(1, QStringLiteral("notes.txt"), "same words", 5);
    p.put(2, QStringLiteral("notes.txt"), "same words", 6);
    p.run();
    EXPECT_EQ(p.f.engine->Stats().conflicts, 0);
    EXPECT_EQ(p.at(1, QStringLiteral("notes.txt")), "same words");
}

TEST(PairRecord, WithNewerWinsTheOlderGoesToThePreviousVersions)
{
    RecordedPair p(WithOption(QStringLiteral("0001010000"), OptConflictNewerWins, true));
    p.f.state.m_keepVersions = QStringLiteral("30");
    p.put(1, QStringLiteral("notes.txt"), "shared", 0);
    p.put(2, QStringLiteral("notes.txt"), "shared", 0);
    p.run();
    p.put(1, QStringLiteral("notes.txt"), "laptop's later edit", 3);
    p.put(2, QStringLiteral("notes.txt"), "stick's edit", 2);
    p.run();
    EXPECT_EQ(p.at(2, QStringLiteral("notes.txt")), "laptop's later edit");
    EXPECT_EQ(p.f.engine->Stats().conflicts, 1);
    EXPECT_EQ(QDir(p.second).entryList(QDir::Files).size(), 1) << "no conflict copy beside it";
    bool kept = false;
    QDirIterator it(p.second + QStringLiteral("/.tandemweaver-versions"), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        kept = kept || EngineFixture::content(it.next()) == "stick's edit";
    EXPECT_TRUE(kept) << "the older edit is a previous version";
}

TEST(PairRecord, ADeletionFollowsOnlyWhenTheOptionIsOn)
{
    for (const bool following : {false, true}) {
        SCOPED_TRACE(following);
        RecordedPair p(following ? withFollowing() : QStringLiteral("0001010000"));
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            p.put(1, QString::fromLatin1(name), name, 0);
            p.put(2, QString::fromLatin1(name), name, 0);
        }
        p.run();
        QFile::remove(p.first + QStringLiteral("/a.txt"));
        // Deleted on one side, edited on the other: the edit wins and comes back.
        QFile::remove(p.second + QStringLiteral("/b.txt"));
        p.put(1, QStringLiteral("b.txt"), "b edited", 4);
        p.run();
        EXPECT_EQ(p.at(1, QStringLiteral("b.txt")), "b edited");
        EXPECT_EQ(p.at(2, QStringLiteral("b.txt")), "b edited");
        if (following) {
            EXPECT_EQ(p.at(2, QStringLiteral("a.txt")), "<missing>");
            EXPECT_EQ(p.trash(), QStringList{QStringLiteral("a.txt")});
            EXPECT_EQ(p.f.engine->Stats().deletedFollowing, 1);
            EXPECT_TRUE(p.f.historyText().contains(QStringLiteral("T994")));
        } else {
            EXPECT_EQ(p.at(1, QStringLiteral("a.txt")), "a.txt") << "without the option it comes back";
            EXPECT_TRUE(p.trash().isEmpty());
        }
        EXPECT_EQ(p.at(1, QStringLiteral("c.txt")), "c.txt");
    }
}

TEST(PairRecord, DeletingMoreThanTheShareAsksAndHoldsTheDeletionsUntilAllowed)
{
    RecordedPair p(withFollowing());
    for (int i = 0; i < 4; ++i) {
        p.put(1, QStringLiteral("f%1.txt").arg(i), "x", 0);
        p.put(2, QStringLiteral("f%1.txt").arg(i), "x", 0);
    }
    p.run();
    for (int i = 0; i < 3; ++i)
        QFile::remove(p.first + QStringLiteral("/f%1.txt").arg(i));
    p.put(1, QStringLiteral("new.txt"), "new", 3);

    p.f.host.answers = {false};
    p.run();
    EXPECT_EQ(p.f.host.questions.size(), 1);
    EXPECT_TRUE(p.f.host.questions.value(0).contains(QStringLiteral("T997")));
    EXPECT_EQ(QDir(p.second).entryList(QDir::Files).size(), 5) << "nothing deleted; the new file still went";
    EXPECT_EQ(p.f.engine->Stats().deletionsHeld, 3);
    EXPECT_EQ(p.at(1, QStringLiteral("f0.txt")), "<missing>") << "held deletions are not copied back";

    // Held, not forgotten: the next run asks again, and a yes deletes.
    p.f.host.answers = {true};
    p.run();
    EXPECT_EQ(p.f.host.questions.size(), 2);
    EXPECT_EQ(QDir(p.second).entryList(QDir::Files),
              (QStringList{QStringLiteral("f3.txt"), QStringLiteral("new.txt")}));
    EXPECT_EQ(p.trash().size(), 3);
}

TEST(PairRecord, AnEmptiedSideAsksEvenForOneFileAndForceSkipsTheQuestion)
{
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        RecordedPair p(withFollowing());
        p.put(1, QStringLiteral("only.txt"), "x", 0);
        p.run();
        QFile::remove(p.second + QStringLiteral("/only.txt"));
        RunOptions options;
        options.force = force;
        p.f.engine->StartSynchronization(options);
        EXPECT_EQ(p.f.host.questions.size(), force ? 0 : 1);
        EXPECT_EQ(p.at(1, QStringLiteral("only.txt")), force ? "<missing>" : "x");
        EXPECT_EQ(p.at(2, QStringLiteral("only.txt")), "<missing>");
    }
}

TEST(PairRecord, ADamagedRecordIsSaidOnceAndTimesDecideUntilANewOneIsKept)
{
    RecordedPair p;
    p.put(1, QStringLiteral("report.txt"), "draft", 0, 10);
    p.run();
    writeRaw(p.recordPath(), "Tandemweaver pair record 1\ngarbage\n");
    p.put(1, QStringLiteral("report.txt"), "draft and more", 0, 40);
    p.run();
    ASSERT_EQ(p.f.host.notices.size(), 1);
    EXPECT_TRUE(p.f.host.notices.first().contains(QStringLiteral("T996")));
    EXPECT_EQ(p.at(2, QStringLiteral("report.txt")), "draft")
        << "without a record the same minute is up to date";

    // The run kept a new record: the next edit in the same minute is seen.
    p.put(1, QStringLiteral("report.txt"), "draft and even more", 0, 50);
    p.run();
    EXPECT_EQ(p.f.host.notices.size(), 1);
    EXPECT_EQ(p.at(2, QStringLiteral("report.txt")), "draft and even more");
}

TEST(PairRecord, ADryRunDecidesWithTheRecordAndChangesNeitherFilesNorRecord)
{
    RecordedPair p;
    p.put(1, QStringLiteral("report.txt"), "draft", 0, 10);
    p.run();
    const QByteArray record = EngineFixture::content(p.recordPath());
    p.put(1, QStringLiteral("report.txt"), "draft and more", 0, 40);
    const qsizetype before = p.f.historyText().size();
    p.run(true);
    EXPECT_TRUE(p.f.historyText().mid(before).contains(QStringLiteral("Copied file"))) << "it would copy";
    EXPECT_EQ(p.at(2, QStringLiteral("report.txt")), "draft");
    EXPECT_EQ(EngineFixture::content(p.recordPath()), record);
}

TEST(RunPlanCarriedOut, AsEditedAndNothingThatChangedSinceTheCheckIsTouched)
{
    RecordedPair p;
    p.put(1, QStringLiteral("a.txt"), "a new", 5);
    p.put(2, QStringLiteral("a.txt"), "a old", 1);
    p.put(1, QStringLiteral("b.txt"), "b", 5);
    p.put(1, QStringLiteral("c.txt"), "c", 5);
    p.put(1, QStringLiteral("d.txt"), "d", 5);
    p.put(2, QStringLiteral("e.txt"), "e", 5);
    p.run(true);
    const RunPlan& checked = p.f.engine->LastPlan();
    ASSERT_EQ(checked.size(), 5u);
    EXPECT_EQ(p.at(2, QStringLiteral("b.txt")), "<missing>") << "the check changed nothing";
    RunPlan plan;
    for (PlannedAction a : checked) {
        QString path = checked.Relative(a);
        if (path == QStringLiteral("a.txt")) { // the older copy goes over the newer
            std::swap(a.sourceStamp, a.targetStamp);
            a.pass = 2;
        }
        if (path == QStringLiteral("c.txt"))
            a.excluded = true;
        if (path == QStringLiteral("e.txt"))
            path = QStringLiteral("../outside.txt"); // no file of the pair
        plan.Add(a, path);
    }
    p.put(1, QStringLiteral("d.txt"), "d changed after the check", 6);
    p.f.env.writeFile(QStringLiteral("outside.txt"), "outside");

    p.f.engine->CarryOutPlan(plan);
    EXPECT_EQ(p.at(1, QStringLiteral("a.txt")), "a old");
    EXPECT_EQ(p.at(2, QStringLiteral("b.txt")), "b");
    EXPECT_EQ(p.at(2, QStringLiteral("c.txt")), "<missing>") << "left out";
    EXPECT_EQ(p.at(2, QStringLiteral("d.txt")), "<missing>") << "changed since the check";
    EXPECT_EQ(p.at(1, QStringLiteral("e.txt")), "<missing>");
    EXPECT_EQ(p.at(1, QStringLiteral("outside.txt")), "<missing>") << "a plan acts inside its pair only";
    EXPECT_EQ(p.f.engine->Stats().copied[0] + p.f.engine->Stats().copied[1], 2);
    EXPECT_EQ(p.f.host.skips.size(), 2) << p.f.host.skips.join(QStringLiteral("; ")).toStdString();
}

TEST(PairRecord, AScheduledRunHoldsTooManyDeletionsWithoutAskingAndSaysSoAtTheEnd)
{
    RecordedPair p(withFollowing());
    for (int i = 0; i < 3; ++i)
        p.put(1, QStringLiteral("f%1.txt").arg(i), "x", 0);
    p.run();
    for (int i = 0; i < 3; ++i)
        QFile::remove(p.second + QStringLiteral("/f%1.txt").arg(i));
    RunOptions scheduled;
    scheduled.scheduled = true;
    p.f.engine->StartSynchronization(scheduled);
    EXPECT_TRUE(p.f.host.questions.isEmpty()) << "nobody is asked";
    EXPECT_EQ(p.f.engine->Stats().deletionsHeld, 3);
    EXPECT_EQ(p.at(1, QStringLiteral("f0.txt")), "x");
    EXPECT_TRUE(p.f.state.m_statusText.startsWith(QStringLiteral("T997")))
        << p.f.state.m_statusText.toStdString();
}
