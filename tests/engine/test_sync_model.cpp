// A randomized check of whole runs against the synchronization rules, written
// out here a second time in plain code: every seed builds a small world of
// pairs, works out what a run must leave behind, runs the engine (in this
// process or as twsync) and compares. Nothing here asks the engine how it
// decides; the oracle below reads file times with localtime_r only.
//
// A seed also decides how the engine is driven (in-process, or the built
// twsync, sometimes as a dry run first), and may add trouble: a folder that
// cannot be entered (run as the user nobody when the test runs as root, since
// root enters everything), or twsync killed partway through a run. Some seeds
// reach one side through a local FTP server that serves the same folder.
//
// TW_MODEL_SEED=n runs one seed; TW_MODEL_SEEDS=count with TW_MODEL_SEED_START
// runs a range; TW_MODEL_TIMING=1 prints every seed's case and duration.
// Every failure names its seed and a command that replays it.
#include "folders/Entries.h"
#include "history/History.h"
#include "language/CTranslation.h"
#include "platform/SecretProtection.h"
#include "platform/TextFile.h"
#include "remote/Ftp.h"
#include "support/EngineFixture.h"
#include "support/EnvironmentGuard.h"
#include "support/FtpTestServer.h"
#include "versions/RunJournal.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tw;
using twtest::EngineFixture;

namespace {

constexpr quint64 DefaultSeedStart = 1;
constexpr int DefaultSeedCount = 200;
constexpr const char* Zone = "Europe/Berlin";
constexpr uid_t Nobody = 65534;
// A run of these small worlds takes well under a second; one that opened a
// named pipe waits for a writer forever, and is not worth waiting for long.
constexpr int PipeTimeoutMs = 4000;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// ---------------------------------------------------------------- the rules

// Minutes of the local clock. Deliberately built from localtime_r's fields and
// a Julian day so that it shares nothing with the engine's own arithmetic.
qint64 minuteOf(qint64 t)
{
    const time_t tt = static_cast<time_t>(t);
    std::tm f{};
    ::localtime_r(&tt, &f);
    return QDate(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday).toJulianDay() * 1440 + f.tm_hour * 60 + f.tm_min;
}

struct ModelFile
{
    QByteArray content;
    qint64 mtime = 0;
};
using Side = std::map<QString, ModelFile>; // relative path -> regular file

struct PairLayout
{
    QString root[2];
    int master = 0;      // 0 none, 1 first side, 2 second side
    int lockedSide = -1; // side whose folder `locked` cannot be entered
    QString locked;      // relative, empty for the side's own folder
    bool hasSpecial[2] = {false, false};
};

struct Layout
{
    std::vector<PairLayout> pairs;
    QStringList exceptedFolders; // absolute, without the "/..." of the entry
    bool deleteInSlave = false;
    bool deletionsFollow = false; // the option; it matters only once a pair keeps a record
    // Previous versions kept: what a run replaces or deletes goes to the side's
    // versions folder instead of the trash (or nowhere), and a conflict may
    // then be settled by the newer copy alone.
    bool keepVersions = false;
    bool conflictNewerWins = false;
    // The second side of the first pair is reached through an FTP server
    // (serving the same folder), so its copies are uploads and downloads.
    bool remoteSecond = false;
    bool onServer(const QString& path) const
    {
        return remoteSecond && path.startsWith(pairs[0].root[1] + QLatin1Char('/'));
    }
};

using World = std::vector<std::array<Side, 2>>;

struct Outcome
{
    QStringList copyLines;                                // "from <source> to <target>"
    QStringList events;                                   // deletions and conflicts, as eventLine writes them
    std::vector<std::pair<QString, QByteArray>> trashed;  // absolute path, content
    std::vector<std::pair<QString, QByteArray>> replaced; // what copies overwrote: absolute path, content
    QSet<QString> maybeTrashed;                           // absolute; either outcome is allowed

    // Where the rules put what a run removes: the trash or the versions
    // folders hold every deleted file, and the versions also every replaced one.
    std::vector<std::pair<QString, QByteArray>> removed(const Layout& layout) const
    {
        auto all = trashed;
        if (layout.keepVersions)
            all.insert(all.end(), replaced.begin(), replaced.end());
        // A server has no trash: without versions, what is deleted there is gone.
        if (!layout.keepVersions)
            std::erase_if(all, [&](const auto& file) { return layout.onServer(file.first); });
        return all;
    }
};

// The history lines the test's language file turns deletions and conflicts into.
QString slaveDeletionEvent(const QString& file)
{
    return QStringLiteral("slave ") + file;
}
QString followingDeletionEvent(const QString& file)
{
    return QStringLiteral("follow ") + file;
}
QString conflictEvent(const QString& winner, const QString& loser, const QString& keptAs)
{
    return QStringLiteral("conflict %1 | %2 | %3")
        .arg(winner, loser, keptAs.isEmpty() ? QStringLiteral("version") : keptAs);
}

bool under(const QString& rel, const QString& folder)
{
    return folder.isEmpty() || rel.startsWith(folder + QLatin1Char('/'));
}

bool excepted(const Layout& layout, const QString& path)
{
    for (const QString& e : layout.exceptedFolders)
        if (path.startsWith(e + QLatin1Char('/')))
            return true;
    return false;
}

// What a pair's record holds after a run: every file on both sides (and not
// excepted), with its time and size on each side.
struct Stamp
{
    qint64 time = 0;
    qint64 size = 0;
    bool operator==(const Stamp&) const = default;
};
using PairRecordModel = std::map<QString, std::array<Stamp, 2>>;
using RecordModel = std::vector<PairRecordModel>;

Stamp stampOf(const ModelFile& file)
{
    return Stamp{file.mtime, file.content.size()};
}

// "notes.txt" with a loser dated 10:01 local becomes "notes (conflict 2024-05-14 1001).txt".
QString conflictCopyName(const QString& rel, qint64 loserTime)
{
    const time_t tt = static_cast<time_t>(loserTime);
    std::tm f{};
    ::localtime_r(&tt, &f);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                  f.tm_hour, f.tm_min);
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    const QString name = rel.mid(slash + 1);
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        dot = name.size();
    return rel.left(slash + 1) + name.left(dot) + QStringLiteral(" (conflict %1)").arg(QLatin1String(stamp)) +
           name.mid(dot);
}

// One run of both passes over world. A dry run decides exactly the same but
// changes nothing, so its copy lines are the real run's. With a record, what
// changed since the last run decides for the files it holds; deletions that
// follow the other side are made at the end of the run.
Outcome oracleRun(const Layout& layout, World& world, const RecordModel* record = nullptr)
{
    Outcome out;
    std::vector<std::pair<size_t, QString>> followers[2]; // per side: pair, relative path
    for (int pass = 0; pass < 2; ++pass) {
        const int src = pass == 0 ? 0 : 1;
        const int tgt = 1 - src;
        for (size_t p = 0; p < layout.pairs.size(); ++p) {
            const PairLayout& pair = layout.pairs[p];
            Side& from = world[p][src];
            Side& to = world[p][tgt];
            const bool targetIsMaster = pair.master == tgt + 1;
            // An empty master is taken for a missing one: it must not wipe the slave.
            const bool masterEmpty =
                targetIsMaster && to.empty() && !pair.hasSpecial[tgt] && pair.lockedSide != tgt;
            std::vector<QString> listed;
            for (const auto& entry : from)
                listed.push_back(entry.first);
            for (const QString& rel : listed) {
                const QString source = pair.root[src] + QLatin1Char('/') + rel;
                const QString target = pair.root[tgt] + QLatin1Char('/') + rel;
                if (excepted(layout, source) || excepted(layout, target))
                    continue;
                // Below a folder that cannot be entered nothing is listed, looked
                // up or written, on either side.
                if (pair.lockedSide >= 0 && under(rel, pair.locked))
                    continue;
                const auto existing = to.find(rel);
                if (targetIsMaster && existing == to.end()) {
                    if (layout.deleteInSlave && !masterEmpty) {
                        if (pair.lockedSide == tgt) {
                            // Whether a partly unreadable master still allows
                            // deletions elsewhere is the engine's call.
                            out.maybeTrashed.insert(source);
                        } else {
                            out.trashed.emplace_back(source, from.at(rel).content);
                            out.events << slaveDeletionEvent(source);
                            from.erase(rel);
                        }
                    }
                    continue;
                }
                const ModelFile file = from.at(rel);
                const auto copy = [&](Side& into, const QString& intoRoot, const QString& fromRoot,
                                      const QString& path, const ModelFile& what) {
                    out.copyLines << QStringLiteral("from ") + fromRoot + QLatin1Char('/') + path +
                                         QStringLiteral(" to ") + intoRoot + QLatin1Char('/') + path;
                    if (const auto old = into.find(path); old != into.end())
                        out.replaced.emplace_back(intoRoot + QLatin1Char('/') + path, old->second.content);
                    into[path] = what;
                };
                const PairRecordModel* known = record ? &(*record)[p] : nullptr;
                const auto remembered = known ? known->find(rel) : PairRecordModel::const_iterator();
                if (known && remembered != known->end()) {
                    const bool sourceChanged = !(stampOf(file) == remembered->second[size_t(src)]);
                    if (existing == to.end()) {
                        if (!sourceChanged && layout.deletionsFollow && pair.master == 0)
                            followers[src].emplace_back(p, rel);
                        else
                            copy(to, pair.root[tgt], pair.root[src], rel, file);
                        continue;
                    }
                    const ModelFile there = existing->second;
                    if (stampOf(file) == stampOf(there) || !sourceChanged)
                        continue;
                    if (stampOf(there) == remembered->second[size_t(tgt)]) {
                        copy(to, pair.root[tgt], pair.root[src], rel, file);
                        continue;
                    }
                    if (file.content == there.content)
                        continue; // the same change on both sides
                    // A conflict: the later copy stays; the earlier is kept beside
                    // it under a name of its own, on both sides, or (when the user
                    // chose so and versions are kept) as a previous version only.
                    const bool sourceWins = file.mtime >= there.mtime;
                    Side& loserSide = sourceWins ? to : from;
                    Side& winnerSide = sourceWins ? from : to;
                    const QString& loserRoot = pair.root[sourceWins ? tgt : src];
                    const QString& winnerRoot = pair.root[sourceWins ? src : tgt];
                    const ModelFile loser = sourceWins ? there : file;
                    const ModelFile winner = sourceWins ? file : there;
                    const QString winnerPath = winnerRoot + QLatin1Char('/') + rel;
                    const QString loserPath = loserRoot + QLatin1Char('/') + rel;
                    if (layout.conflictNewerWins && layout.keepVersions) {
                        out.events << conflictEvent(winnerPath, loserPath, QString());
                        copy(loserSide, loserRoot, winnerRoot, rel, winner);
                        continue;
                    }
                    const QString keptAs = conflictCopyName(rel, loser.mtime);
                    out.events << conflictEvent(winnerPath, loserPath, loserRoot + QLatin1Char('/') + keptAs);
                    if (layout.onServer(loserPath)) {
                        // A server's older copy comes down first, then goes back up under its new name.
                        out.copyLines << QStringLiteral("from ") + loserPath + QStringLiteral(" to ") +
                                             winnerRoot + QLatin1Char('/') + keptAs;
                        winnerSide[keptAs] = loser;
                        copy(loserSide, loserRoot, winnerRoot, keptAs, loser);
                    } else {
                        out.copyLines << QStringLiteral("from ") + loserPath + QStringLiteral(" to ") +
                                             loserRoot + QLatin1Char('/') + keptAs;
                        loserSide[keptAs] = loser;
                        copy(winnerSide, winnerRoot, loserRoot, keptAs, loser);
                    }
                    copy(loserSide, loserRoot, winnerRoot, rel, winner);
                    continue;
                }
                if (existing != to.end() && minuteOf(file.mtime) <= minuteOf(existing->second.mtime))
                    continue;
                copy(to, pair.root[tgt], pair.root[src], rel, file);
            }
        }
    }
    for (int side = 0; side < 2; ++side)
        for (const auto& [p, rel] : followers[side]) {
            Side& files = world[p][size_t(side)];
            const QString path = layout.pairs[p].root[side] + QLatin1Char('/') + rel;
            out.trashed.emplace_back(path, files.at(rel).content);
            out.events << followingDeletionEvent(path);
            files.erase(rel);
        }
    out.copyLines.sort();
    out.events.sort();
    return out;
}

RecordModel recordOf(const Layout& layout, const World& world)
{
    RecordModel record(world.size());
    for (size_t p = 0; p < world.size(); ++p)
        for (const auto& [rel, file] : world[p][0]) {
            const auto other = world[p][1].find(rel);
            if (other == world[p][1].end() ||
                excepted(layout, layout.pairs[p].root[0] + QLatin1Char('/') + rel) ||
                excepted(layout, layout.pairs[p].root[1] + QLatin1Char('/') + rel))
                continue;
            record[p][rel] = {stampOf(file), stampOf(other->second)};
        }
    return record;
}

// ---------------------------------------------------------------- the disk

struct Node
{
    char kind = 'f'; // f regular, l link, p pipe, s socket, o other
    QByteArray data; // content, or a link's target
    qint64 mtime = 0;
};
using Snapshot = std::map<QString, Node>;

void walk(const QByteArray& folder, const QString& rel, Snapshot& out)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (struct dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray full = folder + '/' + name;
        const QString childRel =
            (rel.isEmpty() ? QString() : rel + QLatin1Char('/')) + QFile::decodeName(name);
        struct stat st = {};
        if (::lstat(full.constData(), &st) != 0)
            continue;
        Node n;
        n.mtime = st.st_mtim.tv_sec;
        if (S_ISDIR(st.st_mode)) {
            walk(full, childRel, out);
            continue;
        } else if (S_ISREG(st.st_mode)) {
            QFile f(QFile::decodeName(full));
            if (f.open(QIODevice::ReadOnly))
                n.data = f.readAll();
            else
                n.data = "<unreadable>";
        } else if (S_ISLNK(st.st_mode)) {
            n.kind = 'l';
            char buf[4096];
            const ssize_t len = ::readlink(full.constData(), buf, sizeof buf);
            n.data = QByteArray(buf, len > 0 ? int(len) : 0);
            n.mtime = 0;
        } else {
            n.kind = S_ISFIFO(st.st_mode) ? 'p' : S_ISSOCK(st.st_mode) ? 's' : 'o';
            n.mtime = 0;
        }
        out[childRel] = n;
    }
    ::closedir(dir);
}

constexpr const char* VersionsFolder = ".tandemweaver-versions";

// A side as the user sees it: its previous versions are looked at on their own.
Snapshot snapshot(const QString& root)
{
    Snapshot s;
    walk(native(root), QString(), s);
    const QString versions = QLatin1String(VersionsFolder) + QLatin1Char('/');
    std::erase_if(s, [&](const auto& entry) { return entry.first.startsWith(versions); });
    return s;
}

// Original path -> contents of every previous version kept below root
// ("<root>/.tandemweaver-versions/<run>/<path>").
void addVersions(const QString& root, std::multimap<QString, QByteArray>& out)
{
    Snapshot kept;
    walk(native(root + QLatin1Char('/') + QLatin1String(VersionsFolder)), QString(), kept);
    for (const auto& [rel, node] : kept) {
        const qsizetype slash = rel.indexOf(QLatin1Char('/'));
        if (slash > 0)
            out.emplace(root + QLatin1Char('/') + rel.mid(slash + 1), node.data);
        else
            out.emplace(QStringLiteral("<not in a run folder> ") + rel, node.data);
    }
}

bool isTemporaryName(const QString& rel)
{
    const QString name = rel.mid(rel.lastIndexOf(QLatin1Char('/')) + 1);
    return name.startsWith(QStringLiteral(".~tw-")) && name.endsWith(QStringLiteral(".part"));
}

// A temporary file whose writer still lives (its process id taken over by
// another program) is rightly left alone by a later run.
bool temporaryWriterAlive(const QString& rel)
{
    const QString name = rel.mid(rel.lastIndexOf(QLatin1Char('/')) + 1);
    bool ok = false;
    const qint64 pid = name.mid(5).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
    return ok && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

void writeFile(const QString& path, const QByteArray& content, qint64 mtime)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    f.write(content);
    f.close();
    const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

bool makeSocket(const QString& path)
{
    const QByteArray p = native(path);
    sockaddr_un addr{};
    if (size_t(p.size()) >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Makes a tree usable by another user: folders open to all, files readable and writable.
void openUp(const QString& root)
{
    const QByteArray r = native(root);
    ::chmod(r.constData(), 0777);
    DIR* dir = ::opendir(r.constData());
    if (!dir)
        return;
    while (struct dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray full = r + '/' + name;
        struct stat st = {};
        if (::lstat(full.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            openUp(QFile::decodeName(full));
        else if (S_ISREG(st.st_mode))
            ::chmod(full.constData(), 0666);
    }
    ::closedir(dir);
}

// Original path -> contents of everything in the desktop trash.
std::multimap<QString, QByteArray> trashContents(const QString& dataHome)
{
    std::multimap<QString, QByteArray> result;
    const QString trash = dataHome + QStringLiteral("/Trash");
    // Every stored file, with the path its info names (none when the info is
    // missing or unfinished).
    const QStringList files =
        QDir(trash + QStringLiteral("/files"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : files) {
        QString original;
        const QString info = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        if (QFile::exists(info))
            for (const QString& line : TextFile::ReadLines(info))
                if (line.startsWith(QStringLiteral("Path=")))
                    original = line.mid(5);
        const QString stored = trash + QStringLiteral("/files/") + name;
        // Only regular files are read: a pipe in the trash would block the reader.
        struct stat st = {};
        QByteArray data("<not a regular file>");
        QFile f(stored);
        if (::lstat(native(stored).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
            f.open(QIODevice::ReadOnly))
            data = f.readAll();
        // The trash format wants the path percent-encoded; not every writer
        // does it, so a path that is no valid encoding is taken as it is.
        static const QRegularExpression loneEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
        result.emplace(
            original.contains(loneEscape) ? original : QUrl::fromPercentEncoding(original.toUtf8()), data);
    }
    return result;
}

// ---------------------------------------------------------------- running twsync

struct ProcessResult
{
    int status = -1; // exit code, or -1 when killed or timed out
    bool timedOut = false;
    QString err;
};

qint64 fileSize(const QByteArray& path)
{
    struct stat st = {};
    return ::stat(path.constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

// twsync as a user would start it. With asNobody the child gives up root
// first; with killAfterUs >= 0 it is killed outright that long after the run
// has begun, which is when startSignal (the history file) grows: starting a
// program takes longer than these runs, so a clock started at fork would
// mostly kill a program that has not begun.
ProcessResult runTwsync(const QString& workFolder, const QStringList& args, bool asNobody, int killAfterUs,
                        int timeoutMs, const QString& startSignal)
{
    const QByteArray binary = native(twtest::BuildProgramFolder() + QStringLiteral("/twsync"));
    std::vector<QByteArray> argStore{binary};
    for (const QString& a : args)
        argStore.push_back(native(a));
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray errPath = native(workFolder + QStringLiteral("/twsync-stderr.txt"));
    ::unlink(errPath.constData());

    const QByteArray signalPath = native(startSignal);
    const qint64 sizeBefore = fileSize(signalPath);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        const int err = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(devnull, 1);
        ::dup2(err, 2);
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(125);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ProcessResult result;
    if (pid < 0)
        return result;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::optional<Clock::time_point> begun;
    bool killed = false;
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        const auto now = Clock::now();
        if (!begun && killAfterUs >= 0 && fileSize(signalPath) != sizeBefore)
            begun = now;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        const bool due =
            begun &&
            std::chrono::duration_cast<std::chrono::microseconds>(now - *begun).count() >= killAfterUs;
        if (!killed && (due || elapsed >= timeoutMs)) {
            result.timedOut = elapsed >= timeoutMs;
            ::kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs >= 0 ? 50 : 1000));
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    QFile f(QFile::decodeName(errPath));
    if (f.open(QIODevice::ReadOnly))
        result.err = QString::fromUtf8(f.readAll());
    return result;
}

bool nobodyCanRunTwsync(const QString& workFolder)
{
    static const int answer = [&] {
        const ProcessResult r = runTwsync(workFolder, {QStringLiteral("--help")}, true, -1, 30000, QString());
        return r.status == 0 ? 1 : 0;
    }();
    return answer == 1;
}

// ---------------------------------------------------------------- one case

enum class Fault { None, Locked, Kill };

struct Special
{
    int pair = 0, side = 0;
    char kind = 's'; // s socket, p pipe, o device, l link to a folder
    QString rel;
    QString linkTarget;
};

struct Case
{
    quint64 seed = 0;
    Layout layout;
    World initial;
    std::vector<Special> specials;
    bool viaTwsync = false;
    bool dryFirst = false;
    Fault fault = Fault::None;
    int killAfterUs = 0;
};

class Rng
{
public:
    explicit Rng(quint64 seed) : m_g(seed * 0x9E3779B97F4A7C15ULL + 0x5DEECE66DULL) {}
    int below(int n) { return int(m_g() % quint64(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T> const T& pick(const std::vector<T>& v) { return v[size_t(below(int(v.size())))]; }

private:
    std::mt19937_64 m_g;
};

qint64 utc(int y, int m, int d, int h = 0, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC).toSecsSinceEpoch();
}

// A file time: ordinary days, the last century, the far future and the hour
// that repeats when daylight saving time ends (where a later instant can show
// an earlier local minute).
qint64 randomTime(Rng& r)
{
    switch (r.below(10)) {
    case 0:
        return utc(1995, 3, 1, 12) + r.below(200000);
    case 1:
        return utc(1971, 6, 1, 8) + r.below(5000);
    case 2:
        return utc(2040, 7, 1, 9) + r.below(100000);
    case 3:
        return utc(2023, 10, 29, 0) + r.below(7200); // 02:00-03:00 local, twice
    default:
        return utc(2024, 5, 14, 8) + r.below(36000);
    }
}

qint64 relatedTime(Rng& r, qint64 t, bool& sameContent)
{
    sameContent = false;
    const qint64 minuteStart = t - ((t % 60) + 60) % 60;
    switch (r.below(7)) {
    case 0: // same minute, other seconds (contents differ)
        return minuteStart + r.below(60);
    case 1: // a few seconds apart across a minute boundary
        return r.chance(50) ? minuteStart + 60 + r.below(4) : minuteStart - 1 - r.below(4);
    case 2: // minutes or hours apart, either way
        return t + (r.chance(50) ? 1 : -1) * (60 * (1 + r.below(300)) + r.below(60));
    case 3: // the same file on both sides
        sameContent = true;
        return t;
    case 4:
        return t + (r.chance(50) ? 1 : -1) * (1 + r.below(59)); // seconds apart, maybe one minute apart
    default:
        return randomTime(r);
    }
}

QByteArray randomContent(Rng& r, const QString& tag, int maxSize)
{
    if (r.chance(4))
        return QByteArray();
    QByteArray data = tag.toUtf8() + '\n';
    const int extra = r.below(maxSize);
    data.reserve(data.size() + extra);
    for (int i = 0; i < extra; ++i)
        data.append(char(r.below(256)));
    return data;
}

const std::vector<QString> FolderPool = {
    QString(),
    QStringLiteral("sub"),
    QStringLiteral("sub/deep"),
    QStringLiteral(".hidden dir"),
    QString::fromUtf8("\xc3\xbcn\xc3\xaf c\xc3\xb6\x64\xc3\xa9"),
    QStringLiteral("ex"),
    QStringLiteral("exOld"),
    QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"),
    QStringLiteral("a b/c d"),
};
const std::vector<QString> NamePool = {
    QStringLiteral("a.txt"),
    QStringLiteral("with space.txt"),
    QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.txt"),
    QStringLiteral(".dotfile"),
    QStringLiteral("ends with dot."),
    QStringLiteral("name -> other.txt"),
    QStringLiteral("x"),
    QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.md"),
    QStringLiteral("-dash"),
    QStringLiteral("UPPER.TXT"),
    QStringLiteral("upper.txt"),
    QStringLiteral("#hash%.txt"),
    QStringLiteral("tab\there"),
};

Case makeCase(quint64 seed, const QString& worldRoot, bool lockedPossible)
{
    Rng r(seed);
    Case c;
    c.seed = seed;
    const int kind = r.below(100);
    c.fault = kind < 8 && lockedPossible ? Fault::Locked : kind >= 8 && kind < 16 ? Fault::Kill : Fault::None;
    c.viaTwsync = c.fault != Fault::None || r.chance(30);
    c.dryFirst = c.fault == Fault::None && r.chance(30);
    c.killAfterUs = r.below(15000);
    c.layout.deleteInSlave = r.chance(50);

    const int pairCount = r.chance(30) ? 2 : 1;
    const int maxSize = c.fault == Fault::Kill ? 200000 : 300;
    c.initial.resize(size_t(pairCount));
    for (int p = 0; p < pairCount; ++p) {
        PairLayout pair;
        pair.root[0] = worldRoot + QStringLiteral("/p%1 first").arg(p);
        pair.root[1] =
            worldRoot + (p == 1 ? QString::fromUtf8("/p1 zw\xc3\xa9i.") : QStringLiteral("/p0 second"));
        const int m = r.below(4);
        pair.master = m == 1 ? 1 : m == 2 ? 2 : 0;
        auto& sides = c.initial[size_t(p)];
        const int files = (c.fault == Fault::Kill ? 60 : 6) + r.below(30);
        for (int i = 0; i < files; ++i) {
            const QString folder = r.pick(FolderPool);
            const QString rel = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + r.pick(NamePool);
            if (sides[0].count(rel) || sides[1].count(rel))
                continue;
            const QString tag = QStringLiteral("seed %1 pair %2 file %3 side ").arg(seed).arg(p).arg(i);
            const qint64 t = randomTime(r);
            const int where = r.below(10); // 0-2 first only, 3-5 second only, else both
            if (where <= 2) {
                sides[0][rel] = {randomContent(r, tag + QLatin1Char('1'), maxSize), t};
            } else if (where <= 5) {
                sides[1][rel] = {randomContent(r, tag + QLatin1Char('2'), maxSize), t};
            } else {
                bool same = false;
                const qint64 t2 = relatedTime(r, t, same);
                const QByteArray first = randomContent(r, tag + QLatin1Char('1'), maxSize);
                sides[0][rel] = {first, t};
                sides[1][rel] = {same ? first : randomContent(r, tag + QLatin1Char('2'), maxSize), t2};
            }
        }
        if (pair.master && r.chance(20))
            sides[size_t(pair.master - 1)].clear(); // an empty master folder
        c.layout.pairs.push_back(pair);
    }

    if (r.chance(60)) {
        const int n = 1 + r.below(2);
        for (int i = 0; i < n; ++i) {
            const PairLayout& pair = c.layout.pairs[size_t(r.below(pairCount))];
            QString folder = r.pick(FolderPool);
            if (folder.isEmpty())
                folder = QStringLiteral("ex");
            c.layout.exceptedFolders << pair.root[r.below(2)] + QLatin1Char('/') + folder;
        }
    }

    if (r.chance(15)) {
        Special s;
        s.pair = r.below(pairCount);
        s.side = r.below(2);
        PairLayout& pair = c.layout.pairs[size_t(s.pair)];
        const bool masterSide = pair.master == s.side + 1;
        const bool masterEmpty = masterSide && c.initial[size_t(s.pair)][size_t(s.side)].empty();
        if (!masterEmpty) {
            const int k = r.below(6);
            s.kind = k < 2 ? 's' : k == 2 ? 'p' : k == 3 ? 'o' : 'l';
            const QString folder = r.pick(FolderPool);
            s.rel = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) +
                    (s.kind == 'l' ? QStringLiteral("linked folder") : QStringLiteral("special node"));
            s.linkTarget = r.chance(50) ? pair.root[s.side] : worldRoot + QStringLiteral("/outside");
            pair.hasSpecial[s.side] = true;
            c.specials.push_back(s);
            // A pipe that the engine wrongly opened would block an in-process run for good.
            if (s.kind == 'p')
                c.viaTwsync = true;
        }
    }

    if (c.fault == Fault::Locked) {
        const int p = r.below(pairCount);
        PairLayout& pair = c.layout.pairs[size_t(p)];
        pair.lockedSide = r.below(2);
        const Side& side = c.initial[size_t(p)][size_t(pair.lockedSide)];
        QString folder;
        if (!side.empty() && r.chance(80)) {
            auto it = side.begin();
            std::advance(it, r.below(int(side.size())));
            folder = it->first.left(std::max<qsizetype>(0, it->first.lastIndexOf(QLatin1Char('/'))));
        }
        if (folder.isEmpty() && r.chance(60))
            folder = QStringLiteral("sub");
        pair.locked = folder;
    }
    // Drawn last, so that every draw above stays what it was.
    c.layout.deletionsFollow = r.chance(50);
    c.layout.keepVersions = r.chance(35);
    // A run as another user cannot sign with the key this user's runs made.
    if (c.fault == Fault::Locked)
        c.layout.keepVersions = false;
    // A server side: not where a run is killed or a folder locked, nor where a
    // special file lies (a server lists only files and folders).
    c.layout.remoteSecond = r.chance(20) && c.fault == Fault::None &&
                            std::none_of(c.specials.begin(), c.specials.end(),
                                         [](const Special& sp) { return sp.pair == 0 && sp.side == 1; });
    if (c.layout.remoteSecond) {
        // Excepted folders stay on the local sides; a name with a control
        // character is one no server keeps, and is left out of this world.
        c.layout.exceptedFolders.removeIf(
            [&c](const QString& e) { return c.layout.onServer(e + QLatin1Char('/')); });
        for (Side& side : c.initial[0])
            std::erase_if(side, [](const auto& file) { return file.first.contains(QLatin1Char('\t')); });
    }
    c.layout.conflictNewerWins = r.chance(50);
    return c;
}

// ---------------------------------------------------------------- checking

// What a seed built, in one paragraph of a failure message.
// A master folder that holds nothing (or cannot be read) while its slave
// holds files, with deletion on: the run says so (a warning that may also set twsync's exit
// status), since the master's drive may simply not be there.
bool warnsOfEmptyMaster(const Case& c)
{
    // A server folder that lists nothing may be one that could not be read: said in any case.
    if (c.layout.remoteSecond && c.initial[0][1].empty())
        return true;
    if (!c.layout.deleteInSlave)
        return false;
    for (size_t p = 0; p < c.layout.pairs.size(); ++p) {
        const PairLayout& pair = c.layout.pairs[p];
        if (pair.master < 1)
            continue;
        const int master = pair.master - 1;
        // A master whose own folder cannot be read is told the same way.
        const bool unreadable = pair.lockedSide == master && pair.locked.isEmpty();
        const bool empty = c.initial[p][size_t(master)].empty() && !pair.hasSpecial[master];
        if ((empty || unreadable) && !c.initial[p][size_t(1 - master)].empty())
            return true;
    }
    return false;
}

QString describeCase(const Case& c)
{
    QStringList parts;
    parts << (c.viaTwsync ? QStringLiteral("through twsync") : QStringLiteral("in-process engine"));
    if (c.dryFirst)
        parts << QStringLiteral("dry run first");
    if (c.fault == Fault::Kill)
        parts << QStringLiteral("twsync killed %1 microseconds into the run").arg(c.killAfterUs);
    parts << (c.layout.deleteInSlave ? QStringLiteral("delete in slave on")
                                     : QStringLiteral("delete in slave off"));
    if (c.layout.deletionsFollow)
        parts << QStringLiteral("deletions follow");
    if (c.layout.keepVersions)
        parts << (c.layout.conflictNewerWins ? QStringLiteral("versions kept, the newer wins a conflict")
                                             : QStringLiteral("versions kept"));
    if (c.layout.remoteSecond)
        parts << QStringLiteral("pair 0's second side on an FTP server");
    for (size_t p = 0; p < c.layout.pairs.size(); ++p) {
        const PairLayout& pair = c.layout.pairs[p];
        QString text = QStringLiteral("pair %1: %2 and %3 files")
                           .arg(p)
                           .arg(c.initial[p][0].size())
                           .arg(c.initial[p][1].size());
        if (pair.master)
            text += QStringLiteral(", master side %1%2")
                        .arg(pair.master)
                        .arg(c.initial[p][size_t(pair.master - 1)].empty() ? QStringLiteral(" (empty)")
                                                                           : QString());
        if (pair.lockedSide >= 0)
            text += QStringLiteral(", side %1 folder \"%2\" cannot be entered")
                        .arg(pair.lockedSide + 1)
                        .arg(pair.locked);
        parts << text;
    }
    for (const QString& e : c.layout.exceptedFolders)
        parts << QStringLiteral("excepted %1").arg(e);
    for (const Special& sp : c.specials)
        parts << QStringLiteral("pair %1 side %2 holds %3 \"%4\"")
                     .arg(sp.pair)
                     .arg(sp.side + 1)
                     .arg(sp.kind == 's'   ? QStringLiteral("a socket")
                          : sp.kind == 'p' ? QStringLiteral("a named pipe")
                          : sp.kind == 'o' ? QStringLiteral("a device (the null device)")
                                           : QStringLiteral("a link to the folder ") + sp.linkTarget)
                     .arg(sp.rel);
    return parts.join(QStringLiteral("; "));
}

QString describe(const Node& n)
{
    if (n.kind != 'f')
        return QStringLiteral("<%1 %2>").arg(QLatin1Char(n.kind)).arg(QString::fromUtf8(n.data));
    return QStringLiteral("%1 bytes \"%2\" at %3")
        .arg(n.data.size())
        .arg(QString::fromUtf8(n.data.left(n.data.indexOf('\n') >= 0 ? n.data.indexOf('\n') : 40)))
        .arg(QDateTime::fromSecsSinceEpoch(n.mtime).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss t")));
}

Snapshot expectedSnapshot(const Side& side, const std::vector<Special>& specials, int pair, int sideIndex)
{
    Snapshot s;
    for (const auto& [rel, file] : side)
        s[rel] = Node{'f', file.content, file.mtime};
    for (const Special& sp : specials)
        if (sp.pair == pair && sp.side == sideIndex)
            s[sp.rel] = Node{sp.kind, sp.kind == 'l' ? native(sp.linkTarget) : QByteArray(), 0};
    return s;
}

bool operator==(const Node& a, const Node& b)
{
    return a.kind == b.kind && a.data == b.data && a.mtime == b.mtime;
}

bool sameNode(const Node& a, const Node& b)
{
    if (a.kind != b.kind || a.data != b.data)
        return false;
    // A copy keeps its source's time to the second: a time an hour off in the
    // repeated hour of autumn shows the same minute and must still be caught.
    return a.kind != 'f' || a.mtime == b.mtime;
}

class Problems
{
public:
    void add(const QString& rule, const QString& detail)
    {
        if (m_rules.isEmpty() || !m_rules.contains(rule))
            m_rules << rule;
        if (m_lines.size() < 12)
            m_lines << QStringLiteral("[%1] %2").arg(rule, detail);
        else if (m_lines.size() == 12)
            m_lines << QStringLiteral("(more left out)");
    }
    bool empty() const { return m_rules.isEmpty(); }
    QStringList rules() const { return m_rules; }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }

private:
    QStringList m_rules;
    QStringList m_lines;
};

// Compares a side on disk with what it should hold; paths in mayBeGone may
// also be missing.
void compareSide(Problems& problems, const QString& stage, const QString& root, const Snapshot& actual,
                 const Snapshot& expected, const QSet<QString>& mayBeGone = {})
{
    for (const auto& [rel, node] : expected) {
        const auto it = actual.find(rel);
        if (it == actual.end()) {
            if (!mayBeGone.contains(rel))
                problems.add(stage,
                             QStringLiteral("%1/%2 is missing; expected %3").arg(root, rel, describe(node)));
        } else if (!sameNode(it->second, node)) {
            problems.add(stage, QStringLiteral("%1/%2 holds %3; expected %4")
                                    .arg(root, rel, describe(it->second), describe(node)));
        }
    }
    for (const auto& [rel, node] : actual)
        if (!expected.count(rel))
            problems.add(stage,
                         QStringLiteral("%1/%2 should not be there (%3)").arg(root, rel, describe(node)));
}

QStringList copyLinesSince(const QString& historyFolder, qsizetype from)
{
    const QStringList lines = TextFile::ReadLines(HistoryFilePath(historyFolder));
    QStringList result;
    const QString marker = QStringLiteral(" Copied file ");
    for (qsizetype i = from; i < lines.size(); ++i) {
        const qsizetype at = lines[i].indexOf(marker);
        // A copy line begins with its time stamp; anything else may come and go.
        if (at > 0 && lines[i].at(0).isDigit())
            result << lines[i].mid(at + marker.size());
    }
    result.sort();
    return result;
}

// Deletion and conflict lines, recognised by the texts the run was given, and
// turned into the oracle's words.
class EventPatterns
{
public:
    EventPatterns() = default;
    explicit EventPatterns(const CTranslation& translation)
    {
        const auto add = [&](int number, QString (*word)(const QStringList&)) {
            QStringList parts = translation.GetText(number).split(QStringLiteral("%s"));
            for (QString& part : parts)
                part = QRegularExpression::escape(part);
            const QString pattern = parts.join(QStringLiteral("(.*)"));
            m_patterns.push_back({QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')), word});
        };
        add(845, [](const QStringList& f) { return slaveDeletionEvent(f.value(0)); });
        add(850, [](const QStringList& f) { return slaveDeletionEvent(f.value(0)); });
        add(994, [](const QStringList& f) { return followingDeletionEvent(f.value(0)); });
        // 993 first: 992's last place would take its whole ending.
        add(993, [](const QStringList& f) { return conflictEvent(f.value(0), f.value(1), QString()); });
        add(992, [](const QStringList& f) { return conflictEvent(f.value(0), f.value(1), f.value(2)); });
    }
    // The event of a history line without its time stamp, or nothing.
    std::optional<QString> read(const QString& text) const
    {
        for (const auto& [pattern, word] : m_patterns) {
            const QRegularExpressionMatch m = pattern.match(text);
            if (m.hasMatch()) {
                QStringList fields = m.capturedTexts();
                fields.removeFirst();
                return word(fields);
            }
        }
        return std::nullopt;
    }

private:
    std::vector<std::pair<QRegularExpression, QString (*)(const QStringList&)>> m_patterns;
};

QStringList eventLinesSince(const QString& historyFolder, qsizetype from, const EventPatterns& events)
{
    const QStringList lines = TextFile::ReadLines(HistoryFilePath(historyFolder));
    QStringList result;
    for (qsizetype i = from; i < lines.size(); ++i) {
        // "<date> <time> <text>", as HistoryTimestamp writes it.
        if (lines[i].isEmpty() || !lines[i].at(0).isDigit())
            continue;
        const qsizetype space = lines[i].indexOf(QLatin1Char(' '), lines[i].indexOf(QLatin1Char(' ')) + 1);
        if (space < 0)
            continue;
        if (const auto event = events.read(lines[i].mid(space + 1)))
            result << *event;
    }
    result.sort();
    return result;
}

qsizetype historyLength(const QString& historyFolder)
{
    return TextFile::ReadLines(HistoryFilePath(historyFolder)).size();
}

class Runner
{
public:
    Runner()
    {
        m_root = m_fixture.env.root();
        m_config = m_fixture.env.path(QStringLiteral("model-config.ini"));
        m_outside = m_fixture.env.path(QStringLiteral("outside"));
        // The fixture points HOME, the config and the data (trash) folders here;
        // the cache joins them.
        m_guard.set("XDG_CACHE_HOME", native(m_fixture.env.path(QStringLiteral("cache"))));
        writeFile(m_outside + QStringLiteral("/keep.txt"), "outside the pairs", utc(2024, 5, 14, 9));
        writeFile(m_outside + QStringLiteral("/sub/deeper.txt"), "also outside", utc(2024, 5, 14, 9));
        // The program's own texts, as twsync (started from the build) uses
        // them: deletion and conflict lines are read back by their wording.
        const QString language = m_fixture.env.programFolder() + QStringLiteral("/Tandemweavertrl.ini");
        QFile::remove(language);
        QFile::copy(twtest::BuildProgramFolder() + QStringLiteral("/Tandemweavertrl.ini"), language);
        m_fixture.translation->LoadLanguage();
        m_events = EventPatterns(*m_fixture.translation);
    }

    QString root() const { return m_root; }
    const Case& theCase() const { return m_case; }
    void adopt(Case c)
    {
        m_case = std::move(c);
        for (const Special& sp : m_case.specials)
            m_hasPipe = m_hasPipe || sp.kind == 'p';
    }

    void build()
    {
        for (size_t p = 0; p < m_case.layout.pairs.size(); ++p) {
            const PairLayout& pair = m_case.layout.pairs[p];
            for (int s = 0; s < 2; ++s) {
                QDir().mkpath(pair.root[s]);
                for (const auto& [rel, file] : m_case.initial[p][size_t(s)])
                    writeFile(pair.root[s] + QLatin1Char('/') + rel, file.content, file.mtime);
                if (pair.lockedSide == s)
                    QDir().mkpath(pair.root[s] + QLatin1Char('/') + pair.locked);
            }
        }
        for (Special& sp : m_case.specials) {
            const QString path =
                m_case.layout.pairs[size_t(sp.pair)].root[sp.side] + QLatin1Char('/') + sp.rel;
            QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
            // Only root may make a device; everyone else gets a socket instead.
            if (sp.kind == 'o' && ::mknod(native(path).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                sp.kind = 's';
            const bool ok = sp.kind == 'o'   ? true
                            : sp.kind == 's' ? makeSocket(path)
                            : sp.kind == 'p' ? ::mkfifo(native(path).constData(), 0666) == 0
                                             : QFile::link(sp.linkTarget, path);
            if (!ok)
                ADD_FAILURE() << "cannot make " << path.toStdString();
        }

        QStringList first, second;
        for (const PairLayout& pair : m_case.layout.pairs) {
            first << (pair.master == 1 ? MasterMarker : QString()) + FormatLocalEntry(pair.root[0]);
            second << (pair.master == 2 ? MasterMarker : QString()) + FormatLocalEntry(pair.root[1]);
        }
        if (m_case.layout.remoteSecond) {
            const PairLayout& pair = m_case.layout.pairs[0];
            m_server = std::make_unique<twtest::FtpTestServer>(m_root);
            if (!m_server->isRunning())
                ADD_FAILURE() << "the FTP server did not start";
            const QString folder = pair.root[1].mid(m_root.size() + 1);
            const QString entry = m_server->entry(folder, ProtectSecret(m_server->password()));
            second[0] = (pair.master == 2 ? MasterMarker : QString()) + entry;
            // How the history names the server's files: mapped back to the folder it serves.
            m_remoteShown = SyncEngine::HistoryFileText(entry + QStringLiteral("/x")).chopped(1);
        }
        QStringList exceptions;
        for (const QString& e : m_case.layout.exceptedFolders)
            exceptions << FormatLocalEntry(e);
        QString options = QStringLiteral("0001010000");
        if (m_case.layout.deleteInSlave)
            options[6] = QLatin1Char('1');
        if (m_case.layout.deletionsFollow)
            options[8] = QLatin1Char('1');
        if (m_case.layout.conflictNewerWins)
            options[9] = QLatin1Char('1');
        const QString keep = m_case.layout.keepVersions ? QStringLiteral("30") : QStringLiteral("0");
        m_fixture.state.m_keepVersions = keep;
        m_fixture.state.m_folders1 = first;
        m_fixture.state.m_folders2 = second;
        m_fixture.state.m_exceptions = exceptions;
        m_fixture.state.m_options = options;
        // In-process runs keep their records beside the same configuration as twsync's.
        m_fixture.state.m_configuration = m_config;
        TextFile::WriteLines(
            m_config,
            {QStringLiteral("Product ID"), QStringLiteral("Tandemweaver"), QStringLiteral("Version"),
             QStringLiteral("1.0"), QStringLiteral("Language"), QStringLiteral("[1033]"),
             QStringLiteral("HistoryPath"), m_fixture.historyFolder, QStringLiteral("Options"), options,
             QStringLiteral("Folders1"), JoinEntries(first), QStringLiteral("Folders2"), JoinEntries(second),
             QStringLiteral("Exceptions"), JoinEntries(exceptions), QStringLiteral("KeepVersions"), keep});
    }

    struct RunResult
    {
        QStringList copyLines;
        QStringList events;
        bool failureReported = false;
        // A server folder that lists nothing is said to be unreadable or empty:
        // the server's side held one, before or after the run.
        bool emptyServerFolder = false;
        bool completed = true; // false when killed or timed out
        QString detail;
    };

    RunResult run(bool dry, bool viaTwsync, bool asNobody = false, int killAfterUs = -1)
    {
        const qsizetype before = historyLength(m_fixture.historyFolder);
        RunResult result;
        result.emptyServerFolder = serverHasEmptyFolder();
        if (viaTwsync) {
            const ProcessResult p =
                runTwsync(m_root,
                          dry ? QStringList{QStringLiteral("check"), QStringLiteral("--quiet"),
                                            QStringLiteral("--config"), m_config}
                              : QStringList{QStringLiteral("run"), QStringLiteral("--force"),
                                            QStringLiteral("--quiet"), QStringLiteral("--config"), m_config},
                          asNobody, killAfterUs, timeoutMs(), HistoryFilePath(m_fixture.historyFolder));
            result.completed = p.status >= 0;
            result.failureReported = p.status != 0;
            result.detail =
                p.timedOut ? QStringLiteral("twsync did not finish within %1 ms (killed)").arg(timeoutMs())
                           : QStringLiteral("twsync exit %1: %2").arg(p.status).arg(p.err.trimmed());
        } else {
            m_fixture.host.failures.clear();
            RunOptions options;
            options.dryRun = dry;
            options.force = true; // the share deletions may take is a question of its own
            m_fixture.engine->StartSynchronization(options);
            result.failureReported = m_fixture.engine->Stats().failed > 0 ||
                                     !m_fixture.host.failures.isEmpty() || m_fixture.engine->LastRunRefused();
            result.detail = QStringLiteral("failed %1, reports: %2")
                                .arg(m_fixture.engine->Stats().failed)
                                .arg(m_fixture.host.failures.join(QStringLiteral("; ")));
        }
        result.emptyServerFolder = result.emptyServerFolder || serverHasEmptyFolder();
        result.copyLines = fromServer(copyLinesSince(m_fixture.historyFolder, before));
        result.events = fromServer(eventLinesSince(m_fixture.historyFolder, before, m_events));
        return result;
    }

    std::vector<std::array<Snapshot, 2>> snapshots() const
    {
        std::vector<std::array<Snapshot, 2>> all;
        for (const PairLayout& pair : m_case.layout.pairs)
            all.push_back({snapshot(pair.root[0]), snapshot(pair.root[1])});
        return all;
    }

    Snapshot outside() const { return snapshot(m_outside); }
    // Everything the runs removed from the sides: the trash and the versions folders.
    std::multimap<QString, QByteArray> trash() const
    {
        auto all = trashContents(m_fixture.env.dataHome());
        for (const PairLayout& pair : m_case.layout.pairs)
            for (const QString& root : pair.root)
                addVersions(root, all);
        return all;
    }
    QString historyFolder() const { return m_fixture.historyFolder; }
    QString configPath() const { return m_config; }

    // The copy lines the rules give, as the history words them: a download
    // names the folder it went to.
    QStringList expected(QStringList lines) const
    {
        if (!m_case.layout.remoteSecond)
            return lines;
        const Layout& layout = m_case.layout;
        for (QString& line : lines) {
            const qsizetype to = line.indexOf(QStringLiteral(" to "));
            const QString source = line.mid(5, to - 5), target = line.mid(to + 4);
            if (layout.onServer(source) && !layout.onServer(target))
                line = line.left(to + 4) + target.left(target.lastIndexOf(QLatin1Char('/')));
        }
        lines.sort();
        return lines;
    }
    const EventPatterns& events() const { return m_events; }

    void setLocked(bool locked)
    {
        for (const PairLayout& pair : m_case.layout.pairs)
            if (pair.lockedSide >= 0)
                ::chmod(native(pair.root[pair.lockedSide] + QLatin1Char('/') + pair.locked).constData(),
                        locked ? 0 : 0777);
    }

    void openToEveryone() { openUp(m_root); }

private:
    int timeoutMs() const { return m_hasPipe ? PipeTimeoutMs : 30000; }

    Case m_case;
    bool m_hasPipe = false;
    EngineFixture m_fixture;
    twtest::EnvironmentGuard m_guard;
    QString m_root, m_config, m_outside;
    EventPatterns m_events;
    std::unique_ptr<twtest::FtpTestServer> m_server;
    QString m_remoteShown; // a server file's history text, up to its path below the pair's folder

    bool serverHasEmptyFolder() const
    {
        if (!m_case.layout.remoteSecond)
            return false;
        const QString root = m_case.layout.pairs[0].root[1];
        QDirIterator folders(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (folders.hasNext()) {
            const QString folder = folders.next();
            if (folder.startsWith(root + QLatin1Char('/') + QLatin1String(VersionsFolder)))
                continue;
            if (QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                return true;
        }
        return false;
    }

    // History lines with the server's files named by the folder it serves.
    QStringList fromServer(QStringList lines) const
    {
        if (m_remoteShown.isEmpty())
            return lines;
        for (QString& line : lines)
            line.replace(m_remoteShown, m_case.layout.pairs[0].root[1] + QLatin1Char('/'));
        lines.sort();
        return lines;
    }

public:
    ~Runner()
    {
        // Connections go before the server does.
        CloseFtpConnections();
    }
};

World worldFrom(const std::vector<std::array<Snapshot, 2>>& disk)
{
    World w(disk.size());
    for (size_t p = 0; p < disk.size(); ++p)
        for (int s = 0; s < 2; ++s)
            for (const auto& [rel, node] : disk[p][size_t(s)])
                if (node.kind == 'f')
                    w[p][size_t(s)][rel] = {node.data, node.mtime};
    return w;
}

QString replayCommand(quint64 seed)
{
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const QString self =
        n > 0 ? QFile::decodeName(QByteArray(exe, int(n))) : QStringLiteral("test_sync_model");
    return QStringLiteral("TW_MODEL_SEED=%1 %2").arg(seed).arg(self);
}

void compareLines(Problems& problems, const QString& stage, const QStringList& actual,
                  const QStringList& expected, const std::function<bool(const QString&)>& tolerated)
{
    QStringList a, e;
    for (const QString& line : actual)
        if (!tolerated(line))
            a << line;
    for (const QString& line : expected)
        if (!tolerated(line))
            e << line;
    for (const QString& line : e)
        if (!a.removeOne(line))
            problems.add(stage, QStringLiteral("history lacks copy line \"%1\"").arg(line));
    for (const QString& line : a)
        problems.add(stage, QStringLiteral("history has unexpected copy line \"%1\"").arg(line));
}

// Takes path's entry with this content out of the trash. A file whose info
// was never finished (its writer killed between moving the file and writing
// where it came from) has no path and is matched by content alone.
bool takeFromTrash(std::multimap<QString, QByteArray>& trash, const QString& path, const QByteArray& content)
{
    for (const QString& key : {path, QString()})
        for (auto [it, end] = trash.equal_range(key); it != end; ++it)
            if (it->second == content) {
                trash.erase(it);
                return true;
            }
    return false;
}

using Removed = std::vector<std::pair<QString, QByteArray>>;

void compareTrash(Problems& problems, const QString& stage, std::multimap<QString, QByteArray> trash,
                  const Removed& expected)
{
    for (const auto& [path, content] : expected) {
        const bool found = takeFromTrash(trash, path, content);
        if (!found)
            problems.add(stage,
                         QStringLiteral("%1 is not in the trash or the versions with its content").arg(path));
    }
}

// Every file the rules removed over all runs of a seed is in the trash or a
// versions folder, and nothing else is; mayBe: paths either way is right for.
// A run killed between keeping a previous version and replacing the file
// keeps it again when the next run replaces it: with repeats allowed, such a
// second copy of the same content passes.
void compareRemovedExactly(Problems& problems, std::multimap<QString, QByteArray> trash,
                           const Removed& expected, const QSet<QString>& mayBe, bool repeatsAllowed)
{
    const QString stage =
        QStringLiteral("the trash and the versions hold what the rules removed, and only that");
    for (const auto& [path, content] : expected)
        if (!takeFromTrash(trash, path, content))
            problems.add(stage, QStringLiteral("%1 is not there with its content").arg(path));
    const auto isRepeat = [&](const QString& path, const QByteArray& content) {
        return repeatsAllowed &&
               std::find(expected.begin(), expected.end(), std::pair(path, content)) != expected.end();
    };
    for (const auto& [path, content] : trash)
        if (!mayBe.contains(path) && !isRepeat(path, content))
            problems.add(stage,
                         QStringLiteral("%1 should not be there (%2 bytes)").arg(path).arg(content.size()));
}

// A locked folder inside an excepted one (on either side) need not be entered
// at all, so a run that never tried it has nothing to report.
bool lockedFolderMustBeReported(const Layout& layout)
{
    for (const PairLayout& pair : layout.pairs) {
        if (pair.lockedSide < 0)
            continue;
        for (int s = 0; s < 2; ++s) {
            const QString folder = pair.root[s] + QLatin1Char('/') + pair.locked;
            for (const QString& e : layout.exceptedFolders)
                if (folder == e || folder.startsWith(e + QLatin1Char('/')))
                    return false;
        }
        return true;
    }
    return false;
}

// Paths under a locked folder on either side of its pair.
std::function<bool(const QString&)> lockedLine(const Layout& layout)
{
    QStringList prefixes;
    for (const PairLayout& pair : layout.pairs)
        if (pair.lockedSide >= 0)
            for (int s = 0; s < 2; ++s)
                prefixes << pair.root[s] + QLatin1Char('/') +
                                (pair.locked.isEmpty() ? QString() : pair.locked + QLatin1Char('/'));
    return [prefixes](const QString& line) {
        for (const QString& p : prefixes)
            if (line.contains(QStringLiteral("from ") + p) || line.contains(QStringLiteral(" to ") + p))
                return true;
        return false;
    };
}

void checkUnchanged(Problems& problems, const QString& stage, const Runner& runner,
                    const std::vector<std::array<Snapshot, 2>>& before)
{
    const auto now = runner.snapshots();
    for (size_t p = 0; p < before.size(); ++p)
        for (int s = 0; s < 2; ++s)
            compareSide(problems, stage, runner.theCase().layout.pairs[p].root[s], now[p][size_t(s)],
                        before[p][size_t(s)]);
}

void checkSettled(Problems& problems, const QString& stage, const Runner& runner, const World& expected,
                  const Outcome* outcome = nullptr)
{
    const Case& c = runner.theCase();
    const auto disk = runner.snapshots();
    for (size_t p = 0; p < disk.size(); ++p)
        for (int s = 0; s < 2; ++s) {
            const QString root = c.layout.pairs[p].root[s];
            QSet<QString> mayBeGone;
            if (outcome)
                for (const QString& abs : outcome->maybeTrashed)
                    if (abs.startsWith(root + QLatin1Char('/')))
                        mayBeGone.insert(abs.mid(root.size() + 1));
            Snapshot actual = disk[p][size_t(s)];
            std::erase_if(actual, [](const auto& entry) {
                return isTemporaryName(entry.first) && temporaryWriterAlive(entry.first);
            });
            compareSide(problems, stage, root, actual,
                        expectedSnapshot(expected[p][size_t(s)], c.specials, int(p), s), mayBeGone);
        }
}

// A killed run's journal names every file it changed, save at most the one
// it was changing when it was killed; the changes are read off the trees.
void checkKilledJournal(Problems& problems, const Runner& runner,
                        const std::vector<std::array<Snapshot, 2>>& before,
                        const std::vector<std::array<Snapshot, 2>>& after)
{
    const QString stage = QStringLiteral("a killed run's journal holds every change but the one in flight");
    QSet<QString> journalled;
    const QStringList runs = JournalRuns(runner.historyFolder());
    if (!runs.isEmpty()) {
        const JournalContents journal = ReadJournal(RunJournal::PathOf(runner.historyFolder(), runs.last()));
        for (const JournalEntry& entry : journal.entries)
            journalled.insert(entry.path());
    }
    QStringList missing;
    for (size_t p = 0; p < before.size(); ++p)
        for (int s = 0; s < 2; ++s) {
            const QString root = runner.theCase().layout.pairs[p].root[s] + QLatin1Char('/');
            const Snapshot& was = before[p][size_t(s)];
            const Snapshot& now = after[p][size_t(s)];
            QSet<QString> changed;
            for (const auto& [rel, node] : now)
                if (!isTemporaryName(rel) && (!was.count(rel) || !(was.at(rel) == node)))
                    changed.insert(rel);
            for (const auto& [rel, node] : was)
                if (!now.count(rel))
                    changed.insert(rel);
            for (const QString& rel : changed)
                if (!journalled.contains(root + rel))
                    missing << root + rel;
        }
    if (missing.size() > 1)
        problems.add(stage, QStringLiteral("%1 changed files are not in the journal: %2")
                                .arg(missing.size())
                                .arg(missing.join(QStringLiteral(", "))));
}

// After a settled run: edits on one side (also within the minute of the last
// run), edits on both, the same edit on both, deletions (with and without an
// edit on the other side) and new files; then a run decided with the pairs'
// records, and a run after it that finds nothing to do.
void recordRound(Problems& problems, Runner& runner, quint64 seed, Removed& removed)
{
    const Case& c = runner.theCase();
    const World settled = worldFrom(runner.snapshots());
    const RecordModel record = recordOf(c.layout, settled);
    if (qEnvironmentVariableIsSet("TW_MODEL_DEBUG"))
        for (const QFileInfo& info :
             QDir(runner.configPath() + QStringLiteral(".pairs")).entryInfoList(QDir::Files))
            std::printf("DEBUG %s\n",
                        TextFile::ReadLines(info.filePath()).join(QLatin1Char('\n')).toUtf8().constData());
    Rng r(seed * 7919 + 17);
    World changed = settled;
    for (size_t p = 0; p < changed.size(); ++p) {
        auto& sides = changed[p];
        std::vector<QString> both;
        for (const auto& [rel, file] : sides[0])
            if (sides[1].count(rel))
                both.push_back(rel);
        for (const QString& rel : both) {
            if (!r.chance(45))
                continue;
            const QString tag = QStringLiteral("seed %1 second round %2 side ").arg(seed).arg(rel);
            const auto edit = [&](int side) {
                ModelFile& f = sides[size_t(side)][rel];
                bool same = false;
                const qint64 t = relatedTime(r, f.mtime, same);
                f = ModelFile{randomContent(r, tag + QString::number(side + 1), 300), t};
            };
            switch (r.below(6)) {
            case 0:
                edit(0);
                break;
            case 1:
                edit(1);
                break;
            case 2:
                edit(0);
                edit(1);
                break;
            case 3: // the same edit made on both sides, maybe at other times
                edit(0);
                sides[1][rel] = sides[0][rel];
                sides[1][rel].mtime += r.below(3) * 30;
                break;
            case 4:
                sides[size_t(r.below(2))].erase(rel);
                break;
            default: {
                const int side = r.below(2);
                sides[size_t(side)].erase(rel);
                edit(1 - side);
            }
            }
        }
        if (r.chance(50)) {
            const QString folder = r.pick(FolderPool);
            const QString rel = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) +
                                QStringLiteral("new ") + r.pick(NamePool);
            // No server keeps a name with a control character.
            const bool unkeepable = c.layout.remoteSecond && p == 0 && rel.contains(QLatin1Char('\t'));
            if (!sides[0].count(rel) && !sides[1].count(rel) && !unkeepable)
                sides[size_t(r.below(2))][rel] =
                    ModelFile{randomContent(r, QStringLiteral("seed %1 new").arg(seed), 300), randomTime(r)};
        }
    }
    // The changes, on disk.
    for (size_t p = 0; p < changed.size(); ++p)
        for (int s = 0; s < 2; ++s) {
            const QString root = c.layout.pairs[p].root[s] + QLatin1Char('/');
            for (const auto& [rel, file] : settled[p][size_t(s)])
                if (!changed[p][size_t(s)].count(rel))
                    QFile::remove(root + rel);
            for (const auto& [rel, file] : changed[p][size_t(s)]) {
                const auto was = settled[p][size_t(s)].find(rel);
                if (was == settled[p][size_t(s)].end() || was->second.content != file.content ||
                    was->second.mtime != file.mtime)
                    writeFile(root + rel, file.content, file.mtime);
            }
        }

    World expected = changed;
    const Outcome outcome = oracleRun(c.layout, expected, &record);
    const auto none = [](const QString&) { return false; };
    const Runner::RunResult run = runner.run(false, c.viaTwsync);
    if (!run.completed) {
        problems.add(QStringLiteral("a run with a record completes"), run.detail);
        return;
    }
    if (run.failureReported && !warnsOfEmptyMaster(c) && !run.emptyServerFolder)
        problems.add(QStringLiteral("nothing failed, nothing is reported"), run.detail);
    checkSettled(problems, QStringLiteral("a run with a record leaves what the rules say"), runner, expected,
                 &outcome);
    compareLines(problems, QStringLiteral("a run with a record lists every copy and only those"),
                 run.copyLines, runner.expected(outcome.copyLines), none);
    compareLines(problems,
                 QStringLiteral("a run with a record writes a line for every deletion and conflict"),
                 run.events, outcome.events, none);
    const Removed now_removed = outcome.removed(c.layout);
    removed.insert(removed.end(), now_removed.begin(), now_removed.end());
    compareTrash(problems, QStringLiteral("deletions that follow go to the trash"), runner.trash(),
                 now_removed);

    const auto now = runner.snapshots();
    const Runner::RunResult again = runner.run(false, c.viaTwsync);
    checkUnchanged(problems, QStringLiteral("the run after a run with a record changes nothing"), runner,
                   now);
    compareLines(problems, QStringLiteral("the run after a run with a record copies nothing"),
                 again.copyLines, {}, none);
    compareLines(problems, QStringLiteral("the run after a run with a record deletes nothing"), again.events,
                 {}, none);
}

// The whole life of one seed; returns what went wrong.
Problems runCase(quint64 seed, bool lockedPossible, bool dropToNobody, QString& summary, bool& killedMidRun)
{
    Problems problems;
    Runner runner;
    runner.adopt(makeCase(seed, runner.root(), lockedPossible));
    const Case* c = &runner.theCase();
    runner.build();
    summary = describeCase(*c); // after building: a device may have become a socket

    const Snapshot outsideBefore = runner.outside();
    const auto initialDisk = runner.snapshots();
    World expected = c->initial;
    const Outcome outcome = oracleRun(c->layout, expected);
    const auto notLocked = [](const QString&) { return false; };
    const auto tolerated = lockedLine(c->layout);
    // Whether a partly unreadable master allows a deletion is the engine's call.
    const auto maybeEvent = [&outcome](const QString& line) {
        for (const QString& path : outcome.maybeTrashed)
            if (line == slaveDeletionEvent(path))
                return true;
        return false;
    };
    Removed removed = outcome.removed(c->layout);

    if (c->dryFirst) {
        const Runner::RunResult dry = runner.run(true, c->viaTwsync);
        checkUnchanged(problems, QStringLiteral("a dry run changes no file"), runner, initialDisk);
        compareLines(problems, QStringLiteral("a dry run writes the copy lines of a real run"), dry.copyLines,
                     runner.expected(outcome.copyLines), notLocked);
        compareLines(problems, QStringLiteral("a dry run writes the deletion lines of a real run"),
                     dry.events, outcome.events, notLocked);
        if (!dry.completed) {
            problems.add(QStringLiteral("a run completes"), dry.detail);
            return problems; // whatever follows would only repeat the hang
        }
        if (dry.failureReported && !warnsOfEmptyMaster(*c) && !dry.emptyServerFolder)
            problems.add(QStringLiteral("nothing failed, nothing is reported"), dry.detail);
    }

    if (c->fault == Fault::Kill) {
        const Runner::RunResult killed = runner.run(false, true, false, c->killAfterUs);
        const auto disk = runner.snapshots();
        auto trash = runner.trash();
        // Where the kill landed, for whoever reads a failure.
        const bool untouched = disk == initialDisk;
        summary += killed.completed ? QStringLiteral(" (the run ended before the kill)")
                   : untouched      ? QStringLiteral(" (killed before any file changed)")
                                    : QStringLiteral(" (killed in the middle of the run)");
        killedMidRun = !killed.completed && !untouched;
        if (c->layout.keepVersions && !killed.completed)
            checkKilledJournal(problems, runner, initialDisk, disk);
        const QString stage = QStringLiteral("a killed run leaves every file whole and nothing lost");
        for (size_t p = 0; p < disk.size(); ++p)
            for (int s = 0; s < 2; ++s) {
                const QString sideRoot = c->layout.pairs[p].root[s];
                const Snapshot was = expectedSnapshot(c->initial[p][size_t(s)], c->specials, int(p), s);
                const Snapshot will = expectedSnapshot(expected[p][size_t(s)], c->specials, int(p), s);
                for (const auto& [rel, node] : disk[p][size_t(s)]) {
                    if (isTemporaryName(rel))
                        continue;
                    const auto old = was.find(rel), now = will.find(rel);
                    const bool ok = (old != was.end() && sameNode(node, old->second)) ||
                                    (now != will.end() && sameNode(node, now->second));
                    if (!ok)
                        problems.add(stage,
                                     QStringLiteral("%1/%2 holds neither its old nor its new content: %3")
                                         .arg(sideRoot, rel, describe(node)));
                }
                for (const auto& [rel, node] : was) {
                    if (disk[p][size_t(s)].count(rel))
                        continue;
                    if (will.count(rel)) {
                        problems.add(stage, QStringLiteral("%1/%2 was lost").arg(sideRoot, rel));
                        continue;
                    }
                    if (!takeFromTrash(trash, sideRoot + QLatin1Char('/') + rel, node.data))
                        problems.add(stage,
                                     QStringLiteral("%1/%2 is gone but not in the trash").arg(sideRoot, rel));
                }
            }
        compareSide(problems, QStringLiteral("nothing outside the pairs changes"), QStringLiteral("outside"),
                    runner.outside(), outsideBefore);
        const Runner::RunResult rerun = runner.run(false, true);
        if (!rerun.completed ||
            (rerun.failureReported && !warnsOfEmptyMaster(*c) && !rerun.emptyServerFolder))
            problems.add(QStringLiteral("the run after a killed one completes"), rerun.detail);
        if (!rerun.completed)
            return problems;
        checkSettled(problems, QStringLiteral("a rerun after a killed run reaches the rules' result"), runner,
                     expected);
        compareTrash(problems, QStringLiteral("slave files are deleted into the trash"), runner.trash(),
                     outcome.removed(c->layout));
    } else {
        const bool locked = c->fault == Fault::Locked;
        if (locked) {
            if (dropToNobody)
                runner.openToEveryone();
            runner.setLocked(true);
        }
        const Runner::RunResult first = runner.run(false, c->viaTwsync, locked && dropToNobody);
        runner.setLocked(false);
        if (!first.completed) {
            problems.add(QStringLiteral("a run completes"), first.detail);
            return problems;
        }
        if (locked && lockedFolderMustBeReported(c->layout) && !first.failureReported)
            problems.add(
                QStringLiteral("a folder that cannot be listed or looked up is reported as a failure"),
                first.detail);
        if (!locked && first.failureReported && !warnsOfEmptyMaster(*c) && !first.emptyServerFolder)
            problems.add(QStringLiteral("nothing failed, nothing is reported"), first.detail);
        checkSettled(problems, QStringLiteral("a run leaves what the rules say"), runner, expected, &outcome);
        compareLines(problems, QStringLiteral("the history lists every copy and only those"), first.copyLines,
                     runner.expected(outcome.copyLines), locked ? tolerated : notLocked);
        compareLines(problems, QStringLiteral("the history lists every deletion and only those"),
                     first.events, outcome.events, maybeEvent);
        compareTrash(problems, QStringLiteral("slave files are deleted into the trash"), runner.trash(),
                     outcome.removed(c->layout));
        // Below a locked folder nothing may change, on either side.
        if (locked) {
            const auto disk = runner.snapshots();
            for (size_t p = 0; p < disk.size(); ++p) {
                const PairLayout& pair = c->layout.pairs[p];
                if (pair.lockedSide < 0)
                    continue;
                for (int s = 0; s < 2; ++s) {
                    Snapshot was, now;
                    for (const auto& [rel, node] : initialDisk[p][size_t(s)])
                        if (under(rel, pair.locked))
                            was[rel] = node;
                    for (const auto& [rel, node] : disk[p][size_t(s)])
                        if (under(rel, pair.locked))
                            now[rel] = node;
                    compareSide(problems, QStringLiteral("nothing below an unreadable folder changes"),
                                pair.root[s], now, was);
                }
            }
        }

        // A second run finds nothing to do.
        const auto settled = runner.snapshots();
        if (locked)
            runner.setLocked(true);
        const Runner::RunResult second = runner.run(false, c->viaTwsync, locked && dropToNobody);
        runner.setLocked(false);
        checkUnchanged(problems, QStringLiteral("a second run changes nothing"), runner, settled);
        compareLines(problems, QStringLiteral("a second run copies nothing"), second.copyLines, {},
                     locked ? tolerated : notLocked);
        compareLines(problems, QStringLiteral("a second run deletes nothing"), second.events, {}, maybeEvent);

        if (!locked)
            recordRound(problems, runner, seed, removed);

        if (locked) {
            // Once the folder opens again, a run catches up as the rules say.
            World now = worldFrom(runner.snapshots());
            Layout open = c->layout;
            for (PairLayout& pair : open.pairs)
                pair.lockedSide = -1;
            const Outcome after = oracleRun(open, now);
            const Runner::RunResult third = runner.run(false, c->viaTwsync);
            if (third.failureReported && !warnsOfEmptyMaster(*c) && !third.emptyServerFolder)
                problems.add(QStringLiteral("nothing failed, nothing is reported"), third.detail);
            checkSettled(problems, QStringLiteral("after the folder opens, a run leaves what the rules say"),
                         runner, now);
            compareLines(problems, QStringLiteral("the history lists every copy and only those"),
                         third.copyLines, runner.expected(after.copyLines), notLocked);
            const Removed later = after.removed(open);
            removed.insert(removed.end(), later.begin(), later.end());
        }
    }
    compareSide(problems, QStringLiteral("nothing outside the pairs changes"), QStringLiteral("outside"),
                runner.outside(), outsideBefore);
    compareRemovedExactly(problems, runner.trash(), removed, outcome.maybeTrashed, c->fault == Fault::Kill);
    return problems;
}

quint64 envNumber(const char* name, quint64 fallback)
{
    bool ok = false;
    const quint64 v = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? v : fallback;
}

} // namespace

TEST(SyncModel, RandomWorldsFollowTheRules)
{
    const QString zoneFile = QStringLiteral("/usr/share/zoneinfo/") + QLatin1String(Zone);
    if (!QFile::exists(zoneFile))
        GTEST_SKIP() << "the time zone " << Zone << " is not installed (" << zoneFile.toStdString() << ")";
    twtest::EnvironmentGuard guard;
    guard.set("TZ", QByteArray(":") + Zone);
    ::tzset();

    quint64 start = envNumber("TW_MODEL_SEED_START", DefaultSeedStart);
    quint64 count = envNumber("TW_MODEL_SEEDS", DefaultSeedCount);
    if (qEnvironmentVariableIsSet("TW_MODEL_SEED")) {
        start = envNumber("TW_MODEL_SEED", 0);
        count = 1;
    }

    // An unreadable folder means something only to a user other than root.
    const bool root = ::geteuid() == 0;
    bool lockedPossible = true;
    if (root) {
        twtest::TestEnvironment probe;
        ::chmod(native(probe.root()).constData(), 0777);
        lockedPossible = nobodyCanRunTwsync(probe.root());
        if (!lockedPossible)
            std::printf(
                "[ model    ] the user nobody cannot run twsync here; unreadable folders are not tried\n");
    }

    std::map<QString, QList<quint64>> byRule;
    int kills = 0, killedMidRun = 0;
    for (quint64 seed = start; seed < start + count; ++seed) {
        QString summary;
        QElapsedTimer clock;
        clock.start();
        bool midRun = false;
        const Problems problems = runCase(seed, lockedPossible, root, summary, midRun);
        kills += summary.contains(QStringLiteral("killed")) ? 1 : 0;
        killedMidRun += midRun ? 1 : 0;
        if (qEnvironmentVariableIsSet("TW_MODEL_TIMING"))
            std::printf("seed %llu: %lld ms: %s\n", static_cast<unsigned long long>(seed),
                        static_cast<long long>(clock.elapsed()), summary.toUtf8().constData());
        if (problems.empty())
            continue;
        for (const QString& rule : problems.rules())
            byRule[rule] << seed;
        ADD_FAILURE() << "seed " << seed
                      << " breaks: " << problems.rules().join(QStringLiteral("; ")).toStdString()
                      << "\nreplay: " << replayCommand(seed).toStdString()
                      << "\ncase: " << summary.toStdString() << "\n"
                      << problems.text().toStdString();
    }
    // A kill that always lands before or after the work tests nothing.
    if (kills >= 8) {
        EXPECT_GT(killedMidRun, 0) << "none of " << kills
                                   << " killed runs was killed in the middle of its work";
    }
    for (const auto& [rule, seeds] : byRule) {
        QStringList list;
        for (quint64 s : seeds)
            list << QString::number(s);
        std::printf("[ model    ] %s: %lld seeds: %s\n", rule.toUtf8().constData(),
                    static_cast<long long>(seeds.size()), list.join(QLatin1Char(' ')).toUtf8().constData());
    }
}
