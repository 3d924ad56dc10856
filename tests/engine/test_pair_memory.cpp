// Each pair remembers its last run: the record itself (written, read back,
// and survived when damaged), and what a run does with it: an edit in the
// minute of the last run, two edits that meet, a deletion that follows, and
// the question before a run deletes too much.
#include "engine/PairMemory.h"
#include "engine/RunScope.h"
#include "folders/Entries.h"
#include "settings/Options.h"
#include "support/EngineFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

using namespace tw;
using twtest::At;
using twtest::EngineFixture;

namespace {

// Builds the key of a path with one Extend call from RootKey over the whole path. A later check
// shows that extending folder by folder gives the same key, so tests can look up any path with one
// call.
quint64 keyOf(const QByteArray& path)
{
    return PairMemory::Extend(PairMemory::RootKey, {path.constData(), size_t(path.size())});
}

using Files = std::vector<std::pair<QByteArray, RememberedFile>>;

// Writes a record of these files as a run would.
void writeRecord(const PairMemory& old, const QString& path, const std::vector<bool>& kept,
                 const Files& files)
{
    // Builds the body with AppendLine, one line per file in the order given. It then has old
    // rewrite the record for the pair /a and /b, where kept, indexed as old.indexOf numbers its
    // lines, says which old lines are carried over and the count is the number of new lines.
    QByteArray lines;
    for (const auto& [name, file] : files)
        PairMemory::AppendLine(lines, {name.constData(), size_t(name.size())}, file);
    old.Rewrite(path, QStringLiteral("/a"), QStringLiteral("/b"), kept, lines, qint64(files.size()));
}

// Writes a fresh record from an empty PairMemory with nothing kept and returns its bytes, so
// damage tests start from what Rewrite itself produces.
QByteArray validRecord(const Files& files, const QString& path)
{
    writeRecord(PairMemory(), path, {}, files);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Creates the parent folder first, because a record may sit in a folder that does not exist yet;
// Truncate makes the file exactly these bytes.
void writeRaw(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Reads the record of the pair /a and /b; with a scope, only the lines of the scope's files are
// loaded, and the others are only counted, as elsewhere() shows below.
PairMemory read(const QString& path, const ScopeMatcher* scope = nullptr)
{
    return PairMemory::Read(path, QStringLiteral("/a"), QStringLiteral("/b"), scope);
}

const ScopeMatcher& someFolders()
{
    // Built once in a static, so every caller gets the same matcher: the files directly in folder
    // 3, and the whole tree of folder 5.
    static const ScopeMatcher scope = [] {
        ScopeMatcher s;
        s.addFiles("folder 3");
        s.addTree("folder 5");
        return s;
    }();
    return scope;
}

} // namespace

TEST(PairRecord, WhatIsWrittenReadsBackByPathWhateverThePathHolds)
{
    twtest::TestEnvironment env;
    // Records sit under the configuration file's path with ".pairs/" added, one file per pair of
    // folders.
    const QString path = PairMemory::PathFor(env.path(QStringLiteral("config.ini")), QStringLiteral("/a"),
                                             QStringLiteral("/b"));
    EXPECT_TRUE(path.startsWith(env.path(QStringLiteral("config.ini.pairs/"))));
    // The names hold line breaks, backslashes, carriage returns, tabs and non-ASCII bytes, all of
    // which the line format must escape and read back unchanged.
    const QByteArray names[] = {
        "plain.txt",      "sub/deep/x", "line\nbreak",
        "back\\slash\\n", "cr\rhere",   "\xc3\xbc\xc3\xb1\xc3\xaf c\xc3\xb6\x64\xc3\xa9/\xe6\x97\xa5.md",
        "tab\there"};
    Files changes;
    qint64 n = 0;
    for (const QByteArray& name : names) {
        ++n;
        // Each file gets stamps that differ per file and per side, so an entry or a side read in
        // the wrong place shows up.
        changes.push_back({name, RememberedFile{{{1000 + n, n}, {2000 + n, n * 2}}}});
    }
    writeRecord(PairMemory(), path, {}, changes);

    const PairMemory memory = PairMemory::Read(path, QStringLiteral("/a"), QStringLiteral("/b"));
    // problem() gives the reason when a record is refused, printed here to explain a failure.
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
    // A key of a path never written finds nothing.
    EXPECT_EQ(memory.find(keyOf("not there")), nullptr);

    // The next record keeps the lines of unchanged files as they were, drops
    // the files no longer on both sides and adds the changed and new ones.
    std::vector<bool> kept(std::size(names), true);
    // The kept flags are indexed by each line's place in the record as read; false drops the old
    // line, and a changed file comes back among the new lines.
    kept[size_t(memory.indexOf(keyOf("line\nbreak")))] = false; // gone
    kept[size_t(memory.indexOf(keyOf("plain.txt")))] = false;   // changed
    writeRecord(
        memory, path, kept,
        {{"plain.txt", RememberedFile{{{7, 70}, {8, 70}}}}, {"new", RememberedFile{{{9, 1}, {9, 1}}}}});
    const PairMemory next = PairMemory::Read(path, QStringLiteral("/a"), QStringLiteral("/b"));
    ASSERT_EQ(next.status(), PairMemory::Status::Kept) << next.problem().toStdString();
    // The count stays at seven: one file gone, one dropped and added again, one new.
    EXPECT_EQ(next.size(), qsizetype(std::size(names)));
    EXPECT_EQ(next.find(keyOf("line\nbreak")), nullptr);
    ASSERT_NE(next.find(keyOf("plain.txt")), nullptr);
    EXPECT_EQ(next.find(keyOf("plain.txt"))->side[1], (FileStamp{8, 70}));
    ASSERT_NE(next.find(keyOf("tab\there")), nullptr);
    // An unchanged file's line is carried over with exactly the stamps it had.
    EXPECT_EQ(*next.find(keyOf("tab\there")), *memory.find(keyOf("tab\there")));
    EXPECT_NE(next.find(keyOf("new")), nullptr);
    // A key built folder by folder is the key of the whole path.
    EXPECT_EQ(PairMemory::Extend(PairMemory::Extend(PairMemory::RootKey, "sub/deep/"), "x"),
              keyOf("sub/deep/x"));
    // The record is readable by its owner only: neither the group nor others have read permission.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFileDevice::Permissions());

    // Another pair's folders, a record read from standard input's configuration, none yet.
    EXPECT_EQ(PairMemory::Read(path, QStringLiteral("/a"), QStringLiteral("/c")).status(),
              PairMemory::Status::Unusable);
    // A configuration named "-", from standard input, gives no record path; an empty path reads as
    // NotKept, and a path with no file as Missing.
    EXPECT_TRUE(
        PairMemory::PathFor(QStringLiteral("-"), QStringLiteral("/a"), QStringLiteral("/b")).isEmpty());
    EXPECT_EQ(PairMemory::Read(QString(), QStringLiteral("/a"), QStringLiteral("/b")).status(),
              PairMemory::Status::NotKept);
    EXPECT_EQ(
        PairMemory::Read(path + QStringLiteral(".none"), QStringLiteral("/a"), QStringLiteral("/b")).status(),
        PairMemory::Status::Missing);

    // A run of one folder keeps its changes beside the record; an undo forgets both.
    ScopeMatcher top;
    // Adding the empty folder as files covers only the top-level files. Rewriting this scoped read
    // with none of its lines kept and no new ones drops those files: the record stays as it was,
    // and the drop goes into the changes file, which a full read then applies.
    top.addFiles(QByteArray());
    const PairMemory some = PairMemory::Read(path, QStringLiteral("/a"), QStringLiteral("/b"), &top);
    ASSERT_EQ(some.status(), PairMemory::Status::Kept);
    some.Rewrite(path, QStringLiteral("/a"), QStringLiteral("/b"),
                 std::vector<bool>(size_t(some.size()), false), QByteArray(), 0);
    ASSERT_TRUE(QFile::exists(PairMemory::ChangesPathFor(path)));
    EXPECT_EQ(PairMemory::Read(path, QStringLiteral("/a"), QStringLiteral("/b")).find(keyOf("plain.txt")),
              nullptr);
    // ForgetAll takes the configuration path and removes both the record and the changes file
    // beside it.
    PairMemory::ForgetAll(env.path(QStringLiteral("config.ini")));
    EXPECT_FALSE(QFile::exists(path)) << "an undo leaves no record behind";
    EXPECT_FALSE(QFile::exists(PairMemory::ChangesPathFor(path)));
}

TEST(PairRecord, ADamagedRecordIsUnusableNeverHalfRead)
{
    twtest::TestEnvironment env;
    const QString path = env.path(QStringLiteral("record.txt"));
    // Both versions: the old one without the order and the mark is still read.
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        // Version 1 and 2 share this header; only the end line differs.
        const QByteArray head =
            "Tandemweaver pair record " + QByteArray::number(version) + "\nfirst /a\nsecond /b\n";
        // A version 2 end line carries a mark after the count; a version 1 end line has none, so
        // each version is given end lines of its own form.
        const QByteArray mark = version == 1 ? QByteArray() : QByteArray(" 0123456789abcdef");
        const auto end = [&mark](int count) { return "end " + QByteArray::number(count) + mark + '\n'; };
        const struct
        {
            const char* what;
            QByteArray bytes;
        } cases[] = {
            {"empty", ""},
            {"another kind of file", "Product ID\r\nTandemweaver\r\n"},
            {"a later version", "Tandemweaver pair record 3\nfirst /a\nsecond /b\nend 0 0123456789abcdef\n"},
            {"the header only", head},
            {"cut short before its end line", head + "1 2 3 4 folder 3/a\n"},
            {"cut short inside a line", head + "1 2 3 4 folder 3/a\n5 6 7"},
            {"cut short inside its end line", head + "1 2 3 4 folder 3/a\n" + end(1).chopped(1)},
            {"an end line with the wrong count", head + "1 2 3 4 folder 3/a\n" + end(2)},
            {"an end line that is not a number", head + "end x" + mark + "\n"},
            {"lines after the end", head + end(0) + "1 2 3 4 folder 3/a\n"},
            {"two end lines", head + end(0) + end(0)},
            {"a number that is not one", head + "1 2 x 4 folder 3/a\n" + end(1)},
            {"a negative size",
             head + "-2 2 3 4 folder 3/a\n" + end(1)}, // -1 is a size not known (a server side)
            {"a number too large", head + "1 99999999999999999999999 3 4 folder 3/a\n" + end(1)},
            {"no path", head + "1 2 3 4 \n" + end(1)},
            {"a broken escape", head + "1 2 3 4 folder 3/a\\x\n" + end(1)},
            {"an escape at the end", head + "1 2 3 4 folder 3/a\\\n" + end(1)},
            {"a line longer than any path",
             head + "1 2 3 4 folder 3/" + QByteArray(20000, 'a') + "\n" + end(1)},
            {"zero bytes", head + QByteArray("1 2 3 4 folder 3/a\0b\n", 21) + end(1) + QByteArray(1, '\0')},
            {"an end line without its mark or with one too many",
             head + (version == 1 ? QByteArray("end 0 0123456789abcdef\n") : QByteArray("end 0\n"))},
            {"a mark that is not one",
             head + (version == 1 ? QByteArray("end 0 x\n") : QByteArray("end 0 XYZ\n"))},
        };
        // The damaged lines are in folder 3: a read for some folders reads
        // only their lines (and the header and the end), and the next full
        // read finds damage anywhere else.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            writeRaw(path, c.bytes);
            // A full read and a read scoped to folders 3 and 5 must both refuse. The header, the
            // end line and folder 3's lines are read either way, so every case is seen by both.
            for (const bool scoped : {false, true}) {
                const PairMemory memory = read(path, scoped ? &someFolders() : nullptr);
                // Refused means no entries at all and a stated reason, never a partial load.
                EXPECT_EQ(memory.status(), PairMemory::Status::Unusable) << scoped;
                EXPECT_FALSE(memory.problem().isEmpty());
                EXPECT_EQ(memory.size(), 0);
            }
        }
    }

    // Random damage to a good record: read whole or refused, never a crash
    // or a hang; read for some folders, their lines or a refusal.
    Files changes;
    // Forty files across folders 0 to 6 by i % 7; folder 3 gets i = 3, 10, 17, 24, 31, 38, six
    // files, and folder 5 gets five, hence at most 11 in a scoped read.
    for (int i = 0; i < 40; ++i) {
        const QByteArray name = "folder " + QByteArray::number(i % 7) + "/file " + QByteArray::number(i);
        changes.push_back({name, RememberedFile{{{i * 100, i}, {i * 100 + 1, i}}}});
    }
    const QByteArray good = validRecord(changes, path);
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        std::mt19937 rng(seed);
        for (int round = 0; round < 200; ++round) {
            QByteArray bad = good;
            // One to four edits, each overwriting, cutting at or inserting one random byte.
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
                // A cut at 0 empties the record, and the next edit would take a position modulo a
                // size of zero, so the edits stop there.
                if (bad.isEmpty())
                    break;
            }
            writeRaw(path, bad);
            const PairMemory memory = read(path);
            // A damaged record may still read as Kept, but then it must hold all 40 lines;
            // anything between whole and refused fails.
            if (memory.status() == PairMemory::Status::Kept) {
                EXPECT_EQ(memory.size(), 40) << "a record that reads as whole holds every line";
            }
            const PairMemory some = read(path, &someFolders());
            if (some.status() == PairMemory::Status::Kept) {
                EXPECT_LE(some.size(), 11) << "folder 3 holds six files, folder 5 five";
            }
        }
    }
}

namespace {

// A model of a pair's record as a run that rewrote it whole would leave it.
using Model = std::map<QByteArray, RememberedFile>;

// The folders the tests below draw from: names that sort around each other
// ("a b" and "a0" beside "a/"), one with a line break, and one of many files,
// enough to make the changes beside a record grow past their limit.
const QByteArray ModelFolders[] = {"", "a", "a/b", "a/b/c", "a b", "a0", "ab", "x\ny", "d\\e", "many"};

std::vector<QByteArray> namesIn(const QByteArray& folder)
{
    std::vector<QByteArray> names;
    // "many" gets 2000 long names, enough for the changes beside a record to pass their limit;
    // every other folder gets four, the last with a carriage return.
    const int count = folder == "many" ? 2000 : 4;
    for (int i = 0; i < count; ++i)
        names.push_back(folder == "many"
                            ? "a longer name for a file, number " + QByteArray::number(i) + ".dat"
                            : QByteArray::number(i) + (i == 3 ? "\r.txt" : ".txt"));
    return names;
}

QByteArray pathIn(const QByteArray& folder, const QByteArray& name)
{
    // The top folder is the empty name, so its files carry no slash.
    return folder.isEmpty() ? name : folder + '/' + name;
}

std::vector<QByteArray> modelPaths()
{
    // 9 folders of four names plus 2000 in "many" give 2036 paths, known or not to the model.
    std::vector<QByteArray> paths;
    for (const QByteArray& folder : ModelFolders)
        for (const QByteArray& name : namesIn(folder))
            paths.push_back(pathIn(folder, name));
    return paths;
}

// What a read holds must be what the model holds (of the scope's files, when read for one).
void expectAsModel(const PairMemory& memory, const Model& model, const ScopeMatcher* scope,
                   const std::vector<QByteArray>& paths)
{
    ASSERT_EQ(memory.status(), PairMemory::Status::Kept) << memory.problem().toStdString();
    // Counts the model's files that the scope covers, which a scoped read must load in full.
    qsizetype inScope = 0;
    for (const auto& [path, file] : model)
        if (!scope || scope->covers(path.toStdString()))
            ++inScope;
    EXPECT_EQ(memory.size(), inScope);
    // elsewhere() counts remembered files outside the scope, so a scoped read still knows the
    // total: loaded plus elsewhere equals the model's size.
    EXPECT_EQ(memory.elsewhere(), qint64(model.size()) - inScope);
    for (const QByteArray& path : paths) {
        const RememberedFile* found = memory.find(keyOf(path));
        const auto known = model.find(path);
        // A path absent from the model, or outside the scope, must find nothing even if the record
        // holds it.
        if (known == model.end() || (scope && !scope->covers(path.toStdString()))) {
            EXPECT_EQ(found, nullptr) << path.constData();
        } else {
            ASSERT_NE(found, nullptr) << path.constData();
            EXPECT_EQ(*found, known->second) << path.constData();
        }
    }
}

ScopeMatcher randomScope(std::mt19937& rng)
{
    ScopeMatcher scope;
    // One to three folders, one draw in eight a folder that does not exist, each added as a tree
    // or as files only.
    const int folders = 1 + int(rng() % 3);
    for (int i = 0; i < folders; ++i) {
        const QByteArray folder =
            rng() % 8 == 0 ? QByteArray("not there") : ModelFolders[rng() % std::size(ModelFolders)];
        // Never the whole top as a tree: that is a full run.
        if (rng() % 3 == 0 && !folder.isEmpty())
            scope.addTree(folder);
        else
            scope.addFiles(folder);
    }
    return scope;
}

QByteArray oldVersionRecord(const Model& model)
{
    // Hand-written in the version 1 form: no mark on the end line.
    QByteArray text = "Tandemweaver pair record 1\nfirst /a\nsecond /b\n";
    // In no order: the old version kept its lines as runs found the files.
    for (auto it = model.rbegin(); it != model.rend(); ++it)
        PairMemory::AppendLine(text, it->first.toStdString(), it->second);
    // The end line holds the line count only.
    return text + "end " + QByteArray::number(qint64(model.size())) + '\n';
}

} // namespace

TEST(PairRecord, ChangesBesideTheRecordReadAsTheRecordARewriteWouldHaveWritten)
{
    // Runs of some folders and full runs in random order, each keeping some
    // of the files it read, dropping others and adding new ones: after each,
    // the record and its changes read (whole, or for any scope) as the model
    // of a record rewritten whole reads.
    const std::vector<QByteArray> paths = modelPaths();
    // Odd seeds start from a version 1 record, even ones from a record written by Rewrite, so both
    // are carried through later runs.
    for (const unsigned seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        SCOPED_TRACE(seed);
        twtest::TestEnvironment env;
        const QString path = env.path(QStringLiteral("pairs/record.txt"));
        std::mt19937 rng(seed);
        Model model;
        for (const QByteArray& p : paths)
            if (rng() % 2)
                model[p] =
                    RememberedFile{{{qint64(rng() % 1000), qint64(rng() % 50)}, {qint64(rng() % 1000), -1}}};
        if (seed % 2)
            writeRaw(path, oldVersionRecord(model));
        else
            writeRecord(PairMemory(), path, {}, Files(model.begin(), model.end()));
        bool sawChanges = false;
        for (int step = 0; step < 60; ++step) {
            SCOPED_TRACE(step);
            // One step in five is a full run, read without a scope.
            const bool full = rng() % 5 == 0;
            const ScopeMatcher scope = full ? ScopeMatcher() : randomScope(rng);
            const PairMemory memory = read(path, full ? nullptr : &scope);
            expectAsModel(memory, model, full ? nullptr : &scope, paths);
            // An ASSERT inside expectAsModel only leaves that function, so the test stops here
            // rather than calling indexOf on a read that failed.
            if (HasFatalFailure())
                return;
            // Another scope read of the same state agrees too.
            const ScopeMatcher other = randomScope(rng);
            expectAsModel(read(path, &other), model, &other, paths);

            // Sized by the lines this read loaded, all false until the files chosen to stay are
            // marked.
            std::vector<bool> kept(size_t(memory.size()), false);
            Model next;
            // Files outside the scope pass unchanged into the next model, since a scoped run
            // cannot touch them.
            for (const auto& [p, file] : model)
                if (!full && !scope.covers(p.toStdString()))
                    next[p] = file;
            Files changed;
            for (const QByteArray& p : paths) {
                if (!full && !scope.covers(p.toStdString()))
                    continue;
                const auto known = model.find(p);
                // A known file stays for what 0 to 4 (five in eight), is replaced for 5 and is
                // dropped for 6 or 7; an unknown file is added for 5 or 6 and stays absent
                // otherwise.
                const unsigned what = rng() % 8;
                const RememberedFile now{{{qint64(step * 1000 + what), qint64(rng() % 50)},
                                          {qint64(step * 1000 + what), qint64(rng() % 50)}}};
                if (known != model.end() && what < 5) { // kept as it was
                    // indexOf gives the position of the file's line in this read, the index that
                    // kept uses.
                    kept[size_t(memory.indexOf(keyOf(p)))] = true;
                    next[p] = known->second;
                } else if (what == 5 || (known == model.end() && what == 6)) { // changed or new
                    changed.push_back({p, now});
                    next[p] = now;
                }
            }
            QByteArray lines;
            for (const auto& [p, file] : changed)
                PairMemory::AppendLine(lines, p.toStdString(), file);
            memory.Rewrite(path, QStringLiteral("/a"), QStringLiteral("/b"), kept, lines,
                           qint64(changed.size()));
            model = std::move(next);
            // At least one scoped run over all steps must have written a changes file, or the
            // changes were never tested.
            sawChanges = sawChanges || QFile::exists(PairMemory::ChangesPathFor(path));
            if (full) {
                // A full run folds any pending changes into the record and leaves no changes file.
                EXPECT_FALSE(QFile::exists(PairMemory::ChangesPathFor(path))) << "a full run takes them in";
            }
            if (rng() % 10 == 0) {
                // Fold at random steps, so later reads start from a folded record as well as from
                // a record with changes.
                PairMemory::Fold(path, QStringLiteral("/a"), QStringLiteral("/b"));
                EXPECT_FALSE(QFile::exists(PairMemory::ChangesPathFor(path)));
            }
        }
        EXPECT_TRUE(sawChanges);
        // The record a full read and rewrite leaves holds exactly the model's lines, in order.
        PairMemory::Fold(path, QStringLiteral("/a"), QStringLiteral("/b"));
        QByteArray expected;
        Files ordered(model.begin(), model.end());
        // By folder, then name, each as the record writes it.
        const auto escaped = [](QByteArray p) {
            return p.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r");
        };
        // Splits at the last slash into folder and name: "a/b/c/1.txt" gives ("a/b/c", "1.txt"),
        // and "top" gives ("", "top") because lastIndexOf's -1 becomes 0.
        const auto key = [&escaped](const QByteArray& p) {
            const qsizetype slash = p.lastIndexOf('/');
            return std::make_pair(escaped(p.left(std::max<qsizetype>(0, slash))), escaped(p.mid(slash + 1)));
        };
        // Compares escaped bytes, so folder "a" comes before "a b", then "a/b", then "a0", since a
        // space sorts below a slash and a slash below a digit.
        std::sort(ordered.begin(), ordered.end(),
                  [&key](const auto& x, const auto& y) { return key(x.first) < key(y.first); });
        for (const auto& [p, file] : ordered)
            PairMemory::AppendLine(expected, p.toStdString(), file);
        const QByteArray text = EngineFixture::content(path);
        // Adding 10, the length of "second /b\n", puts begin at the first body line.
        const qsizetype begin = text.indexOf("second /b\n") + 10;
        const qsizetype end = text.lastIndexOf("end ");
        EXPECT_EQ(text.mid(begin, end - begin), expected);
        // After the count comes a space and the mark.
        EXPECT_TRUE(text.mid(end).startsWith("end " + QByteArray::number(qint64(model.size())) + ' '));
    }
}

TEST(PairRecord, ChangesThatAreDamagedOrNotTheRecordsAreLeftOut)
{
    twtest::TestEnvironment env;
    const QString path = env.path(QStringLiteral("record.txt"));
    const QString changesPath = PairMemory::ChangesPathFor(path);
    Model before;
    // Four files: two in folder a, one in b and one at the top.
    for (const QByteArray& p : {QByteArray("a/1"), QByteArray("a/2"), QByteArray("b/1"), QByteArray("top")})
        before[p] = RememberedFile{{{1, 100}, {1, 100}}};
    writeRecord(PairMemory(), path, {}, Files(before.begin(), before.end()));
    const QByteArray record = EngineFixture::content(path);

    // A run of folder a: a/1 kept, a/2 gone, a/3 new.
    ScopeMatcher a;
    a.addFiles("a");
    const PairMemory memory = read(path, &a);
    std::vector<bool> kept(size_t(memory.size()), false);
    // A scoped run of folder a keeps a/1, drops a/2 by leaving its flag false, and adds a/3 as its
    // one new line.
    kept[size_t(memory.indexOf(keyOf("a/1")))] = true;
    QByteArray lines;
    PairMemory::AppendLine(lines, "a/3", RememberedFile{{{3, 300}, {3, 300}}});
    memory.Rewrite(path, QStringLiteral("/a"), QStringLiteral("/b"), kept, lines, 1);
    // A scoped run writes only the changes file, never the record.
    EXPECT_EQ(EngineFixture::content(path), record) << "the record itself is left as it is";
    ASSERT_TRUE(QFile::exists(changesPath));
    EXPECT_EQ(QFileInfo(changesPath).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFileDevice::Permissions());
    const QByteArray changes = EngineFixture::content(changesPath);
    Model after = before;
    after.erase("a/2");
    after["a/3"] = RememberedFile{{{3, 300}, {3, 300}}};
    const std::vector<QByteArray> paths = {"a/1", "a/2", "a/3", "b/1", "top"};
    // A full read applies the changes: a/2 gone, a/3 present.
    expectAsModel(read(path), after, nullptr, paths);

    // Each state is checked by a full read, a read of a's files and a read of b's tree.
    const auto expectRead = [&](const Model& model) {
        expectAsModel(read(path), model, nullptr, paths);
        expectAsModel(read(path, &a), model, &a, paths);
        ScopeMatcher b;
        b.addTree("b");
        expectAsModel(read(path, &b), model, &b, paths);
    };
    // Whatever follows a whole end line is never read.
    for (const QByteArray& tail : {QByteArray("1 2 3 4 a/9\n"), QByteArray("garbage"), QByteArray(3, '\0'),
                                   QByteArray("end 0 0000000000000000\n")}) {
        SCOPED_TRACE(tail.constData());
        writeRaw(changesPath, changes + tail);
        expectRead(after);
    }
    // Cut short anywhere before the end of its end line: the record alone.
    for (qsizetype cut = 0; cut < changes.size(); ++cut) {
        SCOPED_TRACE(cut);
        writeRaw(changesPath, changes.left(cut));
        expectRead(before);
    }
    // Any byte changed: the end line no longer adds up.
    for (qsizetype at = 0; at + 1 < changes.size(); ++at) {
        SCOPED_TRACE(at);
        QByteArray bad = changes;
        bad[at] = bad[at] == 'x' ? 'y' : 'x';
        writeRaw(changesPath, bad);
        expectRead(before);
    }
    // Changes written beside another record (one written since, by a run
    // that ended before it could remove them).
    writeRaw(changesPath, changes);
    // A new record written over the old one removes the changes file, and changes written back
    // beside it are still ignored, since they belong to the record they were written with.
    writeRecord(PairMemory(), path, {}, Files(before.begin(), before.end()));
    expectRead(before);
    EXPECT_FALSE(QFile::exists(changesPath)) << "a new record removes the changes beside the old one";
    writeRaw(changesPath, changes);
    expectRead(before);
    // A full run finds them there and takes the record anew, without them.
    PairMemory::Fold(path, QStringLiteral("/a"), QStringLiteral("/b"));
    EXPECT_FALSE(QFile::exists(changesPath));
    expectRead(before);

    // Garbage of any size: not even read.
    writeRaw(changesPath, QByteArray(3 << 20, 'x'));
    expectRead(before);

    // Random damage to changes that belong to the record: read as the record
    // with them or the record alone, never anything else, a crash or a hang.
    const PairMemory again = read(path, &a);
    // Writes fresh changes bound to the current record, since the earlier ones belonged to the
    // record replaced above.
    again.Rewrite(path, QStringLiteral("/a"), QStringLiteral("/b"), kept, lines, 1);
    const QByteArray fresh = EngineFixture::content(changesPath);
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        QByteArray bad = fresh;
        for (int e = 0; e < 3; ++e) {
            const int at = int(rng() % quint32(bad.size()));
            if (rng() % 2)
                bad.insert(at, char(rng() % 256));
            else
                bad[at] = char(rng() % 256);
        }
        writeRaw(changesPath, bad);
        for (const ScopeMatcher* scope :
             {static_cast<const ScopeMatcher*>(nullptr), static_cast<const ScopeMatcher*>(&a)}) {
            const PairMemory any = read(path, scope);
            // The record itself is intact, so every read is Kept whatever happened to the changes.
            ASSERT_EQ(any.status(), PairMemory::Status::Kept);
            // Either a/2 is present and a/3 absent (record alone) or the reverse (record with
            // changes); a mix of the two fails.
            const bool asBefore = any.find(keyOf("a/2")) != nullptr;
            EXPECT_EQ(any.find(keyOf("a/3")) == nullptr, asBefore);
            // Four files either way: a/1, a/2, b/1 and top, or a/1, a/3, b/1 and top; read for a,
            // two loaded and two elsewhere.
            EXPECT_EQ(any.size(), scope ? 2 : 4);
            EXPECT_EQ(any.elsewhere(), scope ? 2 : 0);
        }
    }
}
namespace {

// Two local folders with a configuration file, so that the pair keeps a record.
struct RecordedPair
{
    EngineFixture f;
    QString first, second;
    // Setting a configuration path is what gives the pair a record path through PathFor.
    explicit RecordedPair(const QString& options = QStringLiteral("0001010000"))
    {
        first = f.dir(QStringLiteral("laptop"));
        second = f.dir(QStringLiteral("stick"));
        f.addPair(EngineFixture::local(first), EngineFixture::local(second));
        f.state.m_options = options;
        f.state.m_configuration = f.env.path(QStringLiteral("config.ini"));
    }
    // Writes a file on side 1 (laptop) or side 2 (stick) with the modification time At(minute,
    // second), so tests control which minute each edit falls in.
    QString put(int side, const QString& name, const QByteArray& data, int minute, int second = 0)
    {
        return f.file((side == 1 ? QStringLiteral("laptop/") : QStringLiteral("stick/")) + name, data,
                      At(minute, second));
    }
    // Gives "<missing>" for an absent file, so presence and content are checked with one
    // comparison.
    QByteArray at(int side, const QString& name) const
    {
        const QString path = (side == 1 ? first : second) + QLatin1Char('/') + name;
        return QFile::exists(path) ? EngineFixture::content(path) : QByteArray("<missing>");
    }
    // Clears earlier failures first, so each run is judged only on its own.
    void run(bool dry = false)
    {
        f.host.failures.clear();
        RunOptions options;
        options.dryRun = dry;
        f.engine->StartSynchronization(options);
        EXPECT_TRUE(f.host.failures.isEmpty()) << f.host.failures.join(QStringLiteral("; ")).toStdString();
    }
    QString recordPath() const { return PairMemory::PathFor(f.state.m_configuration, first, second); }
    // Files deleted through a followed deletion are expected in the data home's Trash/files
    // folder.
    QStringList trash() const
    {
        return QDir(f.env.dataHome() + QStringLiteral("/Trash/files")).entryList(QDir::Files);
    }
};

QString withFollowing()
{
    // The default options with OptDeletionsFollow switched on.
    return WithOption(QStringLiteral("0001010000"), OptDeletionsFollow, true);
}

} // namespace

TEST(PairRecord, AnEditInTheMinuteOfTheLastRunIsCopiedEitherWay)
{
    // Edits each side in turn, to show the record catches an edit in either direction.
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
        // Only one side changed since the record, so this is a copy, not a conflict.
        EXPECT_EQ(p.f.engine->Stats().conflicts, 0);
    }
}

TEST(PairRecord, TwoEditsThatMeetKeepBothAndSaySo)
{
    RecordedPair p;
    p.put(1, QStringLiteral("notes.txt"), "shared", 0);
    p.put(2, QStringLiteral("notes.txt"), "shared", 0);
    // Same content and the same minute on both sides: nothing is copied, and the record now holds
    // both.
    p.run();
    EXPECT_EQ(p.f.engine->Stats().copied[0] + p.f.engine->Stats().copied[1], 0);

    // Both sides changed since the record; the stick's later edit wins, and the laptop's edit is
    // kept on both sides under a conflict name.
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
    // The laptop's edit at minute 3 is newer than the stick's at minute 2, so it goes over the
    // stick's.
    p.put(1, QStringLiteral("notes.txt"), "laptop's later edit", 3);
    p.put(2, QStringLiteral("notes.txt"), "stick's edit", 2);
    p.run();
    EXPECT_EQ(p.at(2, QStringLiteral("notes.txt")), "laptop's later edit");
    EXPECT_EQ(p.f.engine->Stats().conflicts, 1);
    // With newer-wins there is no conflict copy: the stick's folder holds only notes.txt.
    EXPECT_EQ(QDir(p.second).entryList(QDir::Files).size(), 1) << "no conflict copy beside it";
    bool kept = false;
    // The previous versions are searched in every subfolder of the versions folder, since the
    // layout inside it is not fixed by this test.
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
        // With the option on, a.txt's deletion on the laptop follows to the stick, into the trash,
        // counted once and given a history line.
        if (following) {
            EXPECT_EQ(p.at(2, QStringLiteral("a.txt")), "<missing>");
            EXPECT_EQ(p.trash(), QStringList{QStringLiteral("a.txt")});
            EXPECT_EQ(p.f.engine->Stats().deletedFollowing, 1);
            EXPECT_TRUE(p.f.historyText().contains(QStringLiteral("T994")));
        } else {
            EXPECT_EQ(p.at(1, QStringLiteral("a.txt")), "a.txt") << "without the option it comes back";
            EXPECT_TRUE(p.trash().isEmpty());
        }
        // c.txt changed on neither side and is left as it was.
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
    // Three of the four files are deleted on the laptop while a new file is added.
    for (int i = 0; i < 3; ++i)
        QFile::remove(p.first + QStringLiteral("/f%1.txt").arg(i));
    p.put(1, QStringLiteral("new.txt"), "new", 3);

    p.f.host.answers = {false};
    p.run();
    EXPECT_EQ(p.f.host.questions.size(), 1);
    EXPECT_TRUE(p.f.host.questions.value(0).contains(QStringLiteral("T997")));
    // The stick keeps f0 to f3 and gets new.txt: five files, since a no holds only the deletions.
    EXPECT_EQ(QDir(p.second).entryList(QDir::Files).size(), 5) << "nothing deleted; the new file still went";
    EXPECT_EQ(p.f.engine->Stats().deletionsHeld, 3);
    // A held deletion is neither carried out nor undone by copying the file back.
    EXPECT_EQ(p.at(1, QStringLiteral("f0.txt")), "<missing>") << "held deletions are not copied back";

    // Held, not forgotten: the next run asks again, and a yes deletes.
    p.f.host.answers = {true};
    p.run();
    EXPECT_EQ(p.f.host.questions.size(), 2);
    // A yes leaves f3.txt and new.txt, with the three deleted files in the trash.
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
        // Deleting the stick's one file empties that side, which asks even though a single file is
        // deleted.
        QFile::remove(p.second + QStringLiteral("/only.txt"));
        RunOptions options;
        options.force = force;
        p.f.engine->StartSynchronization(options);
        EXPECT_EQ(p.f.host.questions.size(), force ? 0 : 1);
        // Without force the file stays on the laptop; with force no question is asked and the
        // deletion follows.
        EXPECT_EQ(p.at(1, QStringLiteral("only.txt")), force ? "<missing>" : "x");
        EXPECT_EQ(p.at(2, QStringLiteral("only.txt")), "<missing>");
    }
}

TEST(PairRecord, ADamagedRecordIsSaidOnceAndTimesDecideUntilANewOneIsKept)
{
    RecordedPair p;
    p.put(1, QStringLiteral("report.txt"), "draft", 0, 10);
    p.run();
    // A version 1 header followed by a line that does not parse, which makes the record unusable.
    writeRaw(p.recordPath(), "Tandemweaver pair record 1\ngarbage\n");
    p.put(1, QStringLiteral("report.txt"), "draft and more", 0, 40);
    p.run();
    ASSERT_EQ(p.f.host.notices.size(), 1);
    EXPECT_TRUE(p.f.host.notices.first().contains(QStringLiteral("T996")));
    // Without a usable record, times decide, and the same minute counts as up to date, so the 0:40
    // edit is not copied.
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
    // The dry run's history shows a copy it would make, while the file and the record stay byte
    // for byte as they were.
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
    // A dry run builds the plan and leaves the files as they are.
    p.run(true);
    const RunPlan& checked = p.f.engine->LastPlan();
    ASSERT_EQ(checked.size(), 5u);
    EXPECT_EQ(p.at(2, QStringLiteral("b.txt")), "<missing>") << "the check changed nothing";
    RunPlan plan;
    for (PlannedAction a : checked) {
        QString path = checked.Relative(a);
        // With source and target stamps swapped and pass set to 2, this action copies the stick's
        // older a.txt over the laptop's, as the check below expects.
        if (path == QStringLiteral("a.txt")) { // the older copy goes over the newer
            std::swap(a.sourceStamp, a.targetStamp);
            a.pass = 2;
        }
        if (path == QStringLiteral("c.txt"))
            a.excluded = true;
        // The path now points out of the pair's folders.
        if (path == QStringLiteral("e.txt"))
            path = QStringLiteral("../outside.txt"); // no file of the pair
        plan.Add(a, path);
    }
    // d.txt changes after the check, so its planned copy no longer matches the file and is not
    // carried out.
    p.put(1, QStringLiteral("d.txt"), "d changed after the check", 6);
    p.f.env.writeFile(QStringLiteral("outside.txt"), "outside");

    p.f.engine->CarryOutPlan(plan);
    EXPECT_EQ(p.at(1, QStringLiteral("a.txt")), "a old");
    EXPECT_EQ(p.at(2, QStringLiteral("b.txt")), "b");
    EXPECT_EQ(p.at(2, QStringLiteral("c.txt")), "<missing>") << "left out";
    EXPECT_EQ(p.at(2, QStringLiteral("d.txt")), "<missing>") << "changed since the check";
    EXPECT_EQ(p.at(1, QStringLiteral("e.txt")), "<missing>");
    EXPECT_EQ(p.at(1, QStringLiteral("outside.txt")), "<missing>") << "a plan acts inside its pair only";
    // Exactly two copies, a.txt and b.txt.
    EXPECT_EQ(p.f.engine->Stats().copied[0] + p.f.engine->Stats().copied[1], 2);
    EXPECT_EQ(p.f.host.skips.size(), 2) << p.f.host.skips.join(QStringLiteral("; ")).toStdString();
}

TEST(PairRecord, AScheduledRunHoldsTooManyDeletionsWithoutAskingAndSaysSoAtTheEnd)
{
    RecordedPair p(withFollowing());
    for (int i = 0; i < 3; ++i)
        p.put(1, QStringLiteral("f%1.txt").arg(i), "x", 0);
    p.run();
    // Every file on the stick is deleted, a side emptied by the run.
    for (int i = 0; i < 3; ++i)
        QFile::remove(p.second + QStringLiteral("/f%1.txt").arg(i));
    RunOptions scheduled;
    scheduled.scheduled = true;
    // A scheduled run asks no one: the deletions are held and the status text reports it.
    p.f.engine->StartSynchronization(scheduled);
    EXPECT_TRUE(p.f.host.questions.isEmpty()) << "nobody is asked";
    EXPECT_EQ(p.f.engine->Stats().deletionsHeld, 3);
    EXPECT_EQ(p.at(1, QStringLiteral("f0.txt")), "x");
    EXPECT_TRUE(p.f.state.m_statusText.startsWith(QStringLiteral("T997")))
        << p.f.state.m_statusText.toStdString();
}
