// Watching the local sides of the pairs with inotify.
#include "watch/FolderWatcher.h"

#include "engine/FileHelpers.h"
#include "folders/Entries.h"
#include "platform/FileOperations.h"
#include "platform/Trash.h"
#include "versions/VersionStore.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tw {

namespace {

// IN_ONLYDIR makes adding a watch on anything but a folder fail. IN_DONT_FOLLOW keeps a symbolic
// link at the path from being followed. IN_EXCL_UNLINK stops events for children after they are
// unlinked. The two SELF flags let the loss of a side's top folder be heard.
constexpr quint32 WatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                              IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Returns 0 when statfs fails. 0 matches no entry of UnheardFileSystem's table, so a folder that
// cannot be asked counts as heard.
quint64 statfsType(const QByteArray& native)
{
    struct statfs fs = {};
    if (::statfs(native.constData(), &fs) != 0)
        return 0;
    return quint64(fs.f_type);
}

// An empty relative is the top of the side: ("", "b") gives "b", and ("a", "b") gives "a/b".
QString childRelative(const QString& relative, const QString& name)
{
    return relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
}

} // namespace

// Linear search of the table below: the first entry whose type equals the given one gives its
// name, and no match gives nullopt.
std::optional<QString> UnheardFileSystem(quint64 type)
{
    // The values of linux/magic.h and the file systems' own headers: what
    // another machine changes on these never reaches this kernel's inotify.
    struct Known
    {
        quint64 type;
        const char* name;
    };
    static const Known unheard[] = {
        {0x6969, "nfs"},
        {0x517B, "smb"},
        {0xFF534D42, "cifs"},
        {0xFE534D42, "smb2"},
        {0x65735546, "fuse (sshfs and the like)"},
        {0x01021997, "9p"},
        {0x5346414F, "afs"},
        {0x6B414653, "kafs"},
        {0x00C36400, "ceph"},
        {0x73757245, "coda"},
        {0x564c, "ncp"},
        {0x47504653, "gpfs"},
        {0x0BD00BD0, "lustre"},
        {0x19830326, "fhgfs (beegfs)"},
        {0x013111A8, "ibrix"},
        {0x6E667364, "nfsd"},
    };
    for (const Known& known : unheard)
        if (known.type == type)
            return QString::fromLatin1(known.name);
    return std::nullopt;
}

// What detail holds depends on the reason: the setting's name from limitReached for Limit, the
// file system's name for Unheard, and nothing for ServerSide. For Limit, %1 is detail and %2 is
// pairText.
QString FolderWatcher::FallbackText(Fallback reason, const QString& pairText, const QString& detail)
{
    switch (reason) {
    case Fallback::Limit:
        return QStringLiteral(
                   "The system's limit of watched folders was reached (%1); the pair %2 is synchronized on "
                   "the schedule only. Raise the setting fs.inotify.max_user_watches with "
                   "\"sudo sysctl fs.inotify.max_user_watches=524288\", and keep it with a file in "
                   "/etc/sysctl.d (for example /etc/sysctl.d/60-tandemweaver.conf holding the line "
                   "\"fs.inotify.max_user_watches=524288\").")
            .arg(detail, pairText);
    case Fallback::Unheard:
        return QStringLiteral("A side of the pair %1 is on a %2 file system, whose changes made elsewhere "
                              "cannot be watched; it is synchronized on the schedule.")
            .arg(pairText, detail);
    case Fallback::ServerSide:
        return QStringLiteral("A side of the pair %1 is on a server; changes made there are seen on the "
                              "schedule only.")
            .arg(pairText);
    }
    // Reached only for a value outside the enum's three.
    return QString();
}

// The clock starts here, so now() and every lastEventMs are milliseconds since construction. The
// burst timer fires once per schedule() and the poll timer repeats. Both seams default to the real
// system calls.
FolderWatcher::FolderWatcher(QObject* parent) : QObject(parent)
{
    m_clock.start();
    m_burstTimer = new QTimer(this);
    m_burstTimer->setSingleShot(true);
    connect(m_burstTimer, &QTimer::timeout, this, &FolderWatcher::flushDue);
    m_pollTimer = new QTimer(this);
    connect(m_pollTimer, &QTimer::timeout, this, &FolderWatcher::pollMissing);
    m_addWatch = [](int fd, const char* path, quint32 mask) { return ::inotify_add_watch(fd, path, mask); };
    m_fileSystemType = statfsType;
}

FolderWatcher::~FolderWatcher()
{
    stop();
}

void FolderWatcher::setQuietTime(int quietMs, int deletionHoldMs)
{
    // Negative times are taken as 0.
    m_quietMs = qMax(0, quietMs);
    m_deletionHoldMs = qMax(0, deletionHoldMs);
}

void FolderWatcher::setPollInterval(int ms)
{
    // At least 10 ms. A running poll timer is restarted so the new interval applies at once.
    m_pollMs = qMax(10, ms);
    if (m_pollTimer->isActive())
        m_pollTimer->start(m_pollMs);
}

void FolderWatcher::stop()
{
    for (std::unique_ptr<Pair>& pair : m_pairs) {
        // Each notifier is deleted before its descriptor is closed, so it does not keep watching a
        // closed or reused descriptor. Closing the descriptor drops all of the pair's watches at
        // once.
        delete pair->notifier;
        if (pair->fd >= 0)
            ::close(pair->fd);
    }
    m_pairs.clear();
    m_burstTimer->stop();
    m_pollTimer->stop();
    // Events parked during a run are discarded with the pairs they refer to. m_own is left as it
    // is.
    m_ownEvents.clear();
}

void FolderWatcher::watch(const QStringList& folders1, const QStringList& folders2,
                          const QStringList& exceptions)
{
    stop();
    m_exceptions = exceptions;
    // Entries are paired by position, and the longer list's extra entries are ignored.
    const qsizetype count = qMin(folders1.size(), folders2.size());
    for (qsizetype i = 0; i < count; ++i) {
        auto pair = std::make_unique<Pair>();
        const QString entries[2] = {StripMasterMarker(folders1.at(i)), StripMasterMarker(folders2.at(i))};
        for (int s = 0; s < 2; ++s) {
            Side& side = pair->sides[s];
            side.local = !IsRemoteEntry(entries[s]);
            if (side.local) {
                side.root = LocalEntryPath(entries[s]);
                // Trailing slashes are dropped so that joining with '/' gives single slashes:
                // "/data//" becomes "/data", while "/" stays "/".
                while (side.root.size() > 1 && side.root.endsWith(QLatin1Char('/')))
                    side.root.chop(1);
                side.nativeRoot = QFile::encodeName(side.root);
            }
        }
        m_pairs.push_back(std::move(pair));
    }
    for (qsizetype i = 0; i < count; ++i) {
        Pair& pair = *m_pairs[size_t(i)];
        // Such a pair keeps fd -1, so isWatched is false and pollMissing skips it.
        if (!pair.sides[0].local && !pair.sides[1].local)
            continue; // nothing here to watch
        if (!pair.sides[0].local || !pair.sides[1].local)
            tell(i, Fallback::ServerSide, QString());
        pair.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // A failed inotify_init1 (for example EMFILE at the instance limit) is handled as a
        // reached limit.
        if (pair.fd < 0) {
            limitReached(i, errno);
            continue;
        }
        pair.notifier = new QSocketNotifier(pair.fd, QSocketNotifier::Read);
        // The lambda holds the index. It stays valid until stop() or watch() clears m_pairs, which
        // also deletes this notifier.
        connect(pair.notifier, &QSocketNotifier::activated, this, [this, i] { readEvents(i); });
        // Once limitReached has marked the pair, its second side is not set up.
        for (int s = 0; s < 2 && !pair.limited; ++s)
            if (pair.sides[s].local)
                setUpSide(i, s);
    }
}

// The root must be an existing folder, or the side is polled for. A side on an unheard file system
// gets no watches and is never polled. rootWatch stays -1 when the root is excepted or its watch
// could not be added.
void FolderWatcher::setUpSide(qsizetype index, int s)
{
    Pair& pair = *m_pairs[size_t(index)];
    Side& side = pair.sides[s];
    struct stat st = {};
    side.present = ::stat(side.nativeRoot.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!side.present) {
        // Looked for again until it is there (a drive that is not mounted yet).
        if (!m_pollTimer->isActive())
            m_pollTimer->start(m_pollMs);
        return;
    }
    if (const std::optional<QString> unheard = UnheardFileSystem(m_fileSystemType(side.nativeRoot))) {
        side.unheard = true;
        tell(index, Fallback::Unheard, *unheard);
        return;
    }
    if (!addTree(index, s, side.nativeRoot, QString()))
        return;
    side.rootWatch = pair.byPath.value(side.nativeRoot, -1);
}

bool FolderWatcher::excluded(const QString& folderText, const QString& name) const
{
    if (IsVersionsFolderName(name) || IsTrashFolder(folderText, name))
        return true;
    // The joined path ends in '/', so the exceptions are tested against the folder as a folder.
    return IsExcepted(folderText + QLatin1Char('/') + name + QLatin1Char('/'), m_exceptions);
}

// An iterative depth-first walk using an explicit stack, so a deep tree adds no recursion. Each
// folder gets a watch and entries in both maps, then its subfolders that are not excluded are
// stacked. Returns false only when a limit struck; the pair has then been emptied by limitReached.
bool FolderWatcher::addTree(qsizetype index, int s, const QByteArray& native, const QString& relative)
{
    Pair& pair = *m_pairs[size_t(index)];
    struct Pending
    {
        QByteArray native;
        QString relative;
    };
    std::vector<Pending> pending{{native, relative}};
    // The root itself may be excepted: then nothing of it is watched.
    if (relative.isEmpty() && IsExcepted(pair.sides[s].root + QLatin1Char('/'), m_exceptions))
        return true;
    while (!pending.empty() && !pair.limited) {
        const Pending here = std::move(pending.back());
        pending.pop_back();
        const int wd = m_addWatch(pair.fd, here.native.constData(), WatchMask);
        if (wd < 0) {
            const int error = errno;
            // ENOSPC (the watch limit), ENOMEM and EMFILE send the whole pair to the schedule.
            // Other errors, such as a vanished folder or one refused by IN_ONLYDIR, skip only that
            // folder.
            if (error == ENOSPC || error == ENOMEM || error == EMFILE) {
                limitReached(index, error);
                return false;
            }
            continue; // gone since it was seen, or not readable: a run says so
        }
        // A folder seen twice (renamed while it was walked) keeps its last place.
        const auto old = pair.watches.constFind(wd);
        if (old != pair.watches.constEnd())
            pair.byPath.remove(old->path);
        pair.watches.insert(wd, Watched{s, here.native, here.relative});
        pair.byPath.insert(here.native, wd);

        DIR* dir = ::opendir(here.native.constData());
        // An unreadable folder keeps its watch but contributes no subfolders.
        if (!dir)
            continue;
        const int fd = ::dirfd(dir);
        const QString folderText = QFile::decodeName(here.native);
        while (struct dirent* e = ::readdir(dir)) {
            const char* raw = e->d_name;
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
                continue;
            bool folder = e->d_type == DT_DIR;
            // Some file systems do not fill in d_type. fstatat on the directory's descriptor,
            // without following links, then decides, so a symbolic link is never counted as a
            // folder.
            if (e->d_type == DT_UNKNOWN) {
                struct stat st = {};
                folder = ::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (!folder)
                continue; // a link to a folder is never followed, as a run never follows one
            const QString name = QFile::decodeName(raw);
            if (excluded(folderText, name))
                continue;
            // The child's native path is built from the raw bytes so that any name round-trips.
            // Only the relative path uses the decoded name.
            pending.push_back({here.native + '/' + raw, childRelative(here.relative, name)});
        }
        ::closedir(dir);
    }
    return !pair.limited;
}

// byPath is sorted, so every folder below starts at lowerBound(native + "/"). Removing "/a/b"
// takes "/a/b" and "/a/b/c" but not "/a/bc". The descriptors are collected first because the map
// is changed while they are removed. The kernel answers each removal with IN_IGNORED, which
// handleEvent drops because the descriptor is gone from watches.
void FolderWatcher::removeTree(Pair& pair, const QByteArray& native)
{
    const QByteArray below = native + '/';
    QVector<int> gone;
    if (const auto self = pair.byPath.constFind(native); self != pair.byPath.constEnd())
        gone << *self;
    for (auto it = pair.byPath.lowerBound(below); it != pair.byPath.end() && it.key().startsWith(below); ++it)
        gone << *it;
    for (const int wd : gone) {
        pair.byPath.remove(pair.watches.value(wd).path);
        pair.watches.remove(wd);
        ::inotify_rm_watch(pair.fd, wd);
    }
}

void FolderWatcher::limitReached(qsizetype index, int error)
{
    Pair& pair = *m_pairs[size_t(index)];
    // limited stays set until watch() rebuilds the pairs, so isWatched and pollMissing skip the
    // pair from now on.
    pair.limited = true;
    // Half a tree watched would miss changes without a word: the pair goes to the schedule whole.
    delete pair.notifier;
    pair.notifier = nullptr;
    if (pair.fd >= 0)
        ::close(pair.fd);
    pair.fd = -1;
    pair.watches.clear();
    pair.byPath.clear();
    pair.pending.clear();
    // EMFILE stands for the instance limit; every other error is reported as the watch limit.
    const QString what = error == EMFILE ? QStringLiteral("fs.inotify.max_user_instances, the number of "
                                                          "watching programs")
                                         : QStringLiteral("fs.inotify.max_user_watches");
    tell(index, Fallback::Limit, what);
}

void FolderWatcher::tell(qsizetype index, Fallback reason, const QString& detail)
{
    Pair& pair = *m_pairs[size_t(index)];
    // told has one slot per Fallback value, so each reason is emitted at most once per pair until
    // watch() rebuilds the pairs.
    bool& told = pair.told[int(reason)];
    if (told)
        return;
    told = true;
    Q_EMIT fallback(index, reason, detail);
}

// True only when both sides are local, present and on a heard file system, and the pair has a
// descriptor and no limit struck.
bool FolderWatcher::isWatched(qsizetype index) const
{
    if (index < 0 || index >= qsizetype(m_pairs.size()))
        return false;
    const Pair& pair = *m_pairs[size_t(index)];
    if (pair.limited || pair.fd < 0)
        return false;
    for (const Side& side : pair.sides)
        if (!side.local || side.unheard || !side.present)
            return false;
    return true;
}

qsizetype FolderWatcher::watchedFolders() const
{
    qsizetype count = 0;
    for (const std::unique_ptr<Pair>& pair : m_pairs)
        count += pair->watches.size();
    return count;
}

// Drains the non-blocking descriptor. Each record is a header followed by len bytes of name padded
// with NULs, which strnlen trims. With a 16-byte header and len 16, the next record starts 32
// bytes further on. The descriptor is read afresh each time because handleEvent can close it
// through limitReached.
void FolderWatcher::readEvents(qsizetype index)
{
    if (index >= qsizetype(m_pairs.size()))
        return;
    alignas(inotify_event) char buffer[64 * 1024];
    while (m_pairs[size_t(index)]->fd >= 0) {
        const ssize_t got = ::read(m_pairs[size_t(index)]->fd, buffer, sizeof buffer);
        if (got <= 0)
            break; // EAGAIN: all read
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A record that claims more than was read is not one the kernel wrote: the rest is dropped.
            if (event->len > size_t(got - at) - sizeof(inotify_event))
                break;
            const QByteArray name(event->name,
                                  qsizetype(event->len ? ::strnlen(event->name, event->len) : 0));
            at += ssize_t(sizeof(inotify_event)) + event->len;
            handleEvent(index, event->wd, event->mask, name);
            if (index >= qsizetype(m_pairs.size()) || m_pairs[size_t(index)]->fd < 0)
                return; // the limit struck while a new folder was added
        }
    }
}

// Test entry point that goes through the same path as a kernel overflow, with descriptor -1.
void FolderWatcher::injectOverflow(qsizetype index)
{
    if (index >= 0 && index < qsizetype(m_pairs.size()))
        handleEvent(index, -1, IN_Q_OVERFLOW, QByteArray());
}

void FolderWatcher::handleEvent(qsizetype index, int wd, quint32 mask, const QByteArray& name)
{
    Pair& pair = *m_pairs[size_t(index)];
    // An overflow carries no watch descriptor, so it is handled before the lookup.
    if (mask & IN_Q_OVERFLOW) {
        // Events were lost: only a walk of the whole pair can tell what changed.
        note(index, WatchEvent{index, WatchEvent::Kind::Overflow, QString()}, QString());
        return;
    }
    const auto found = pair.watches.constFind(wd);
    // This covers late events for descriptors already dropped by removeTree.
    if (found == pair.watches.constEnd())
        return; // a folder no longer watched
    const Watched watched = *found;
    // The kernel removed the watch, either because the folder went or because removeTree asked for
    // it. The mappings go, and a lost root marks the side gone.
    if (mask & IN_IGNORED) {
        pair.byPath.remove(watched.path);
        pair.watches.remove(wd);
        if (wd == pair.sides[watched.side].rootWatch)
            sideGone(index, watched.side);
        return;
    }
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // A subfolder's going is told by its parent; the side's own top going leaves nothing to watch.
        if (wd == pair.sides[watched.side].rootWatch)
            sideGone(index, watched.side);
        return;
    }
    // Events about the watched folder itself carry no name and tell nothing beyond what the SELF
    // and IGNORED cases did.
    if (name.isEmpty())
        return;
    const QString nameText = QFile::decodeName(name);
    const QString folderText = QFile::decodeName(watched.path);
    const QString path = folderText + QLatin1Char('/') + nameText;
    // Folder events carry the subfolder's own relative path, while file events below carry the
    // relative path of the folder that holds the file. Other events on subfolders, such as
    // IN_ATTRIB, are dropped.
    if (mask & IN_ISDIR) {
        if (excluded(folderText, nameText))
            return;
        const QByteArray native = watched.path + '/' + name;
        const QString relative = childRelative(watched.relative, nameText);
        if (mask & (IN_CREATE | IN_MOVED_TO)) {
            // Files made in it before its watch was there are found by the run, which walks it whole.
            if (!addTree(index, watched.side, native, relative))
                return;
            note(index, WatchEvent{index, WatchEvent::Kind::FolderCame, relative}, path);
        } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
            removeTree(pair, native);
            note(index, WatchEvent{index, WatchEvent::Kind::FolderWent, relative}, path);
        }
        return;
    }
    // The engine's own half-copied files come and go with every copy.
    if (IsTransferTemporaryName(nameText))
        return;
    // path is the file's full path, which endOwnChanges compares against the files a run wrote.
    if (mask & (IN_DELETE | IN_MOVED_FROM))
        note(index, WatchEvent{index, WatchEvent::Kind::FileGone, watched.relative}, path);
    else if (mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB))
        note(index, WatchEvent{index, WatchEvent::Kind::FileChanged, watched.relative}, path);
}

// Returns early when the side is not present, so a second report (a SELF event followed by
// IN_IGNORED) does nothing. When the side returns, pollMissing notes SideAppeared, which makes the
// pair run whole.
void FolderWatcher::sideGone(qsizetype index, int s)
{
    Pair& pair = *m_pairs[size_t(index)];
    Side& side = pair.sides[s];
    if (!side.present)
        return;
    side.present = false;
    side.rootWatch = -1;
    removeTree(pair, side.nativeRoot);
    if (!m_pollTimer->isActive())
        m_pollTimer->start(m_pollMs);
}

// The timer stops once a full pass finds no local, heard side still missing.
void FolderWatcher::pollMissing()
{
    bool missing = false;
    for (qsizetype i = 0; i < qsizetype(m_pairs.size()); ++i) {
        Pair& pair = *m_pairs[size_t(i)];
        if (pair.limited || pair.fd < 0)
            continue;
        for (int s = 0; s < 2; ++s) {
            Side& side = pair.sides[s];
            if (!side.local || side.present || side.unheard)
                continue;
            setUpSide(i, s);
            // A limit struck while the side was added: the pair is emptied, and its other side is
            // not looked at.
            if (pair.limited)
                break;
            if (side.present)
                note(i, WatchEvent{i, WatchEvent::Kind::SideAppeared, QString()}, QString());
            else
                missing = true;
        }
    }
    if (!missing)
        m_pollTimer->stop();
}

void FolderWatcher::note(qsizetype index, const WatchEvent& event, const QString& path)
{
    // During a run, events are parked with their paths for endOwnChanges to sort out.
    if (m_own) {
        m_ownEvents.append({event, path});
        return;
    }
    Pair& pair = *m_pairs[size_t(index)];
    pair.pending.append(event);
    // Every event moves the pair's time forward, so a burst runs only after it has been quiet.
    pair.lastEventMs = now();
    if (event.kind == WatchEvent::Kind::FileGone || event.kind == WatchEvent::Kind::FolderWent)
        pair.holdsDeletion = true;
    schedule();
}

// Sets the single timer for the earliest pair that is due, where due = last event + quiet time +
// the deletion hold if one applies. With quiet 2000, hold 1000 and a deletion at 10000, the pair
// is due at 13000; at 10500 the timer waits 2500 ms. An overdue time gives 0, and the wait is
// capped at INT_MAX.
void FolderWatcher::schedule()
{
    if (m_own)
        return;
    qint64 earliest = -1;
    for (const std::unique_ptr<Pair>& pair : m_pairs) {
        if (pair->pending.isEmpty())
            continue;
        const qint64 due = pair->lastEventMs + m_quietMs + (pair->holdsDeletion ? m_deletionHoldMs : 0);
        if (earliest < 0 || due < earliest)
            earliest = due;
    }
    if (earliest < 0) {
        m_burstTimer->stop();
        return;
    }
    m_burstTimer->start(int(qBound<qint64>(0, earliest - now(), qint64(INT_MAX))));
}

void FolderWatcher::flushDue()
{
    if (m_own)
        return;
    // Only pairs whose due time has passed are taken; the others keep their events, and schedule()
    // sets the timer for them.
    const qint64 at = now();
    QVector<WatchEvent> due;
    for (const std::unique_ptr<Pair>& pair : m_pairs) {
        if (pair->pending.isEmpty() ||
            at < pair->lastEventMs + m_quietMs + (pair->holdsDeletion ? m_deletionHoldMs : 0))
            continue;
        due += pair->pending;
        pair->pending.clear();
        pair->holdsDeletion = false;
    }
    schedule();
    if (!due.isEmpty())
        Q_EMIT runDue(DecideRuns(due));
}

void FolderWatcher::beginOwnChanges()
{
    m_own = true;
    // While m_own is set, note() parks events and schedule() and flushDue() do nothing. Events
    // that were pending before stay with their pairs.
    m_burstTimer->stop();
}

void FolderWatcher::endOwnChanges(const QSet<QString>& writtenFiles)
{
    // What the run wrote may still wait in the kernel's queues.
    for (qsizetype i = 0; i < qsizetype(m_pairs.size()); ++i)
        if (m_pairs[size_t(i)]->fd >= 0)
            readEvents(i);
    m_own = false;
    // Every ancestor of each written file except "/": "/d/a/b/f.txt" gives "/d/a/b", "/d/a" and
    // "/d". This relies on writtenFiles being full paths in the same form as the events' paths.
    QSet<QString> writtenFolders;
    for (const QString& file : writtenFiles)
        for (qsizetype slash = file.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = file.lastIndexOf(QLatin1Char('/'), slash - 1))
            writtenFolders.insert(file.left(slash));
    const QVector<OwnEvent> events = std::exchange(m_ownEvents, {});
    for (const OwnEvent& own : events) {
        const bool folderEvent =
            own.event.kind == WatchEvent::Kind::FolderCame || own.event.kind == WatchEvent::Kind::FolderWent;
        // A folder the run made to copy into is its own; what came into it is looked at by the
        // run that the user's own changes there call for.
        if (writtenFiles.contains(own.path) || (folderEvent && writtenFolders.contains(own.path)))
            continue;
        if (own.event.pair < qsizetype(m_pairs.size()))
            note(own.event.pair, own.event, own.path);
    }
    // This is needed even when nothing was noted again, because beginOwnChanges stopped the timer
    // while earlier events were still pending.
    schedule();
}

} // namespace tw
