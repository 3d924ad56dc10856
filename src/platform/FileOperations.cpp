/*
 * Local file operations on POSIX calls: existence checks, folder creation, removal, and a copy
 * that writes a uniquely named temporary beside the target and renames it into place. copyFile is
 * the core. It opens the source, moves the data through copyData (clone, then copy_file_range,
 * then read and write) and compares the source's stat before and after to catch concurrent writes.
 * It sets mode and times before the rename. Temporary names carry host, pid and random digits, so
 * leftovers of ended processes can be told from copies in progress. Errors travel as errno values
 * inside FileOutcome, together with a short phrase of what was being done.
 */
#include "platform/FileOperations.h"

#include "platform/Trash.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

QString ErrnoText(int error)
{
    // strerrordesc_np is the glibc call that returns the untranslated description, or null for an
    // unknown code, which then reads "error N".
    const char* text = ::strerrordesc_np(error);
    return text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(error);
}

FileOutcome FileOutcome::FromErrno(int error, const QString& doing)
{
    const QString text = ErrnoText(error);
    // Gives, for example, "cannot open the source: No such file or directory", or the system text
    // alone when doing is empty.
    return Failed(doing.isEmpty() ? text : doing + QStringLiteral(": ") + text, error);
}

namespace {

QByteArray native(const QString& path)
{
    // File names are UTF-8 here; plain ASCII, the common case, needs no codec.
    const QChar* p = path.constData();
    const qsizetype n = path.size();
    // One non-ASCII character sends the whole path through QFile::encodeName; for pure ASCII,
    // Latin-1 gives the same bytes. An empty path stays empty, and callers test for that.
    for (qsizetype i = 0; i < n; ++i)
        if (p[i].unicode() >= 0x80)
            return QFile::encodeName(path);
    return path.toLatin1();
}

const QString TempPrefix = QStringLiteral(".~tw-");
const QString TempSuffix = QStringLiteral(".part");
constexpr int TempRandomDigits = 16;

// Creates dir and any missing parents with mode 0777 less the umask. Returns 0, or the errno of
// the first step that failed; an existing entry counts as done.
int makePath(const QByteArray& dir)
{
    if (dir.isEmpty())
        return ENOENT;
    if (::mkdir(dir.constData(), 0777) == 0 || errno == EEXIST)
        return 0;
    // Only a missing parent is worth recursing for; any other error is returned at once.
    if (errno != ENOENT)
        return errno;
    const qsizetype slash = dir.lastIndexOf('/');
    // No slash, or only the leading one, leaves no parent to create.
    if (slash <= 0)
        return ENOENT;
    if (const int error = makePath(dir.left(slash)))
        return error;
    // Tries the folder again now that its parent exists; EEXIST from a concurrent creator still
    // counts as done.
    return ::mkdir(dir.constData(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

// Opens a new temporary file in a folder (dirFd, or prefix as a path from
// the working folder); retries on a name clash.
int openTemporary(int dirFd, const QByteArray& prefix, QByteArray& tempPath, mode_t mode)
{
    // Up to 100 random names are tried. Only EEXIST leads to another try; any other error returns
    // -1 with errno set. O_EXCL and O_NOFOLLOW make sure an existing file or link is never opened.
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = prefix + QFile::encodeName(NewTransferTemporaryName());
        const int fd =
            ::openat(dirFd, tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    // All 100 names were taken: -1, with errno still EEXIST from the last attempt.
    return -1;
}

// Makes out share in's data where the file system can (btrfs, XFS): no byte
// is read or written. A file system that cannot, or a target on another one,
// is asked once per source device and thread.
bool cloneData(int in, int out, dev_t sourceDevice)
{
    // Devices that refused a clone are remembered for each thread, so later files from the same
    // source skip the ioctl. Other failures, such as a full disk, are tried again next time.
    static thread_local std::vector<dev_t> refused;
    if (std::find(refused.begin(), refused.end(), sourceDevice) != refused.end())
        return false;
    if (::ioctl(out, FICLONE, in) == 0)
        return true;
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == ENOSYS)
        refused.push_back(sourceDevice);
    return false;
}

// Copies total bytes from the start of in to the start of out (cloned where
// possible, else by copy_file_range, else read and write); 0 or an errno.
int copyData(int in, int out, qint64 total, dev_t sourceDevice, const CopyProgress& progress)
{
    // Empty files skip the clone; a clone that succeeds reports all bytes as done in one call.
    if (total > 0 && cloneData(in, out, sourceDevice)) {
        if (progress)
            progress(total, total);
        return 0;
    }
    qint64 done = 0;
    bool useCopyRange = true;
    // One 256 KiB buffer per thread, used only when copy_file_range cannot serve.
    static thread_local char buffer[256 * 1024];
    while (done < total) {
        ssize_t n;
        if (useCopyRange) {
            // At most 1 GiB per call; the null offset pointers make both file offsets advance.
            n = ::copy_file_range(in, nullptr, out, nullptr, size_t(qMin<qint64>(total - done, 1 << 30)), 0);
            // These errors mean copy_file_range cannot serve this pair of files; the same chunk is
            // retried with read and write.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                useCopyRange = false;
                continue;
            }
        } else {
            n = ::read(in, buffer, size_t(qMin<qint64>(total - done, qint64(sizeof buffer))));
            if (n > 0) {
                ssize_t written = 0;
                while (written < n) {
                    // A short write is followed by another write of the rest until all n bytes are
                    // out.
                    const ssize_t w = ::write(out, buffer + written, static_cast<size_t>(n - written));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w < 0)
                        return errno;
                    written += w;
                }
            }
        }
        // Calls interrupted by a signal are simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break; // shrank meanwhile: the check after the copy sees it
        done += n;
        if (progress)
            progress(done, total);
    }
    return 0;
}

// Two stats count as one version when the size, the modification time and the inode change time
// agree to the nanosecond. The change time also moves when a same-size edit has its modification
// time set back.
bool sameVersion(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Wording for a source that is not a regular file, appended to "the source is ".
QString typeName(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

} // namespace

// Returns 0 for an empty path or a failed stat, the same value TimeFromStat gives for times before
// 1900.
TimeValue LocalFileTime(const QString& path)
{
    struct stat st = {};
    if (path.isEmpty() || ::stat(native(path).constData(), &st) != 0)
        return 0;
    return TimeFromStat(st);
}

TimeValue TimeFromStat(const struct stat& st)
{
    // Seconds kept, fractions dropped. The true instant is kept rather than a
    // round trip through local calendar fields, which would shift a file by an
    // hour inside the hour that repeats when daylight saving time ends.
    const TimeValue t = static_cast<TimeValue>(st.st_mtim.tv_sec);
    constexpr TimeValue Year1900 = -2208988800LL;
    return t < Year1900 ? 0 : t;
}

// Tests by creating the folder. If that succeeds the folder was absent, so it is removed again and
// false is returned. Any failure, whatever its errno, counts as existing, and so does an empty
// path.
bool FolderExists(const QString& folder)
{
    const QByteArray p = native(folder);
    if (p.isEmpty())
        return true;
    if (::mkdir(p.constData(), 0777) == 0) {
        ::rmdir(p.constData());
        return false;
    }
    return true;
}

bool FileExists(const QString& path)
{
    struct stat st = {};
    const QByteArray p = native(path);
    // lstat after stat makes a dangling symbolic link still count as present.
    return !p.isEmpty() && (::stat(p.constData(), &st) == 0 || ::lstat(p.constData(), &st) == 0);
}

PathLookup LookUpPath(const QString& path)
{
    const QByteArray p = native(path);
    if (p.isEmpty())
        return {PathPresence::Unknown, QStringLiteral("empty path")};
    struct stat st = {};
    // lstat makes a link Present whether its target exists or not. Errors other than ENOENT, such
    // as EACCES, give Unknown with the system's text, so an unreadable path is never taken for a
    // missing one.
    if (::lstat(p.constData(), &st) == 0)
        return {PathPresence::Present, {}};
    const int error = errno;
    if (error == ENOENT)
        return {PathPresence::Absent, {}};
    return {PathPresence::Unknown, ErrnoText(error)};
}

namespace {

QString resolvedFolder(const QString& path)
{
    // realpath resolves links, "." and ".."; a path it cannot resolve, for example a missing one,
    // is compared as given.
    char* resolved = ::realpath(native(path).constData(), nullptr);
    if (!resolved)
        return path;
    const QString result = QFile::decodeName(resolved);
    ::free(resolved);
    return result;
}

bool liesWithin(const QString& inner, const QString& outer)
{
    if (inner == outer)
        return true;
    // The added slash keeps "/a/bc" from counting as inside "/a/b".
    const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
    return inner.startsWith(prefix);
}

} // namespace

bool FoldersOverlap(const QString& first, const QString& second)
{
    const QString a = resolvedFolder(first);
    const QString b = resolvedFolder(second);
    // True when either folder is the other or lies inside it, as with /data and /data/backup.
    return liesWithin(a, b) || liesWithin(b, a);
}

mode_t CurrentUmask()
{
    // Read once, not around every file another thread might be creating meanwhile.
    static const mode_t mask = [] {
        // The umask can only be read by setting it, so 022 is set briefly and the old mask put
        // back; the static initializer does this once per process.
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}

FileOutcome MakeFolders(const QString& folder)
{
    if (const int error = makePath(native(folder)))
        return FileOutcome::FromErrno(error, QStringLiteral("cannot create folder ") + folder);
    return FileOutcome::Done();
}

bool IsPlainRelativePath(const QString& relative)
{
    // Rejects empty paths, absolute paths and paths with a NUL, then any empty, "." or ".."
    // segment. "a//b" and "a/../b" fail; "a/b" passes.
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative.contains(QChar(0)))
        return false;
    for (const QStringView segment : QStringView(relative).split(QLatin1Char('/')))
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    return true;
}

QString FirstNonFolderOnTheWay(const QString& root, const QString& relative)
{
    QString base = root;
    // Trailing slashes are cut but a lone "/" is kept. For the root, path starts empty so that the
    // segments join as "/a", not "//a".
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QStringList segments = relative.split(QLatin1Char('/'));
    QString path = base == QLatin1String("/") ? QString() : base;
    // Only the segments before the last are checked, the last being the entry itself: "a/b/c"
    // checks root/a and then root/a/b.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        path += QLatin1Char('/') + segments.at(i);
        struct stat st = {};
        if (::lstat(native(path).constData(), &st) != 0)
            return QString(); // the rest is made when needed
        // lstat does not follow links, so a symbolic link to a folder is returned as standing in
        // the way.
        if (!S_ISDIR(st.st_mode))
            return path;
    }
    return QString();
}

FileOutcome MakeRealFolders(const QString& root, const QString& relativeFolder)
{
    // Holds one open folder descriptor at a time. Each segment is created and opened relative to
    // the one before, so a segment swapped for a link cannot redirect the steps after it. Empty
    // segments are skipped.
    int fd = ::open(native(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FileOutcome::FromErrno(errno, QStringLiteral("cannot open folder ") + root);
    QString path = root;
    for (const QString& segment : relativeFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + segment;
        const QByteArray name = native(segment);
        if (::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(fd);
            return FileOutcome::FromErrno(error, QStringLiteral("cannot create folder ") + path);
        }
        // O_NOFOLLOW makes a link fail here with ELOOP, and a file fails with ENOTDIR; both are
        // reported as not a folder.
        const int next = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved before close, which may change it.
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            if (error == ELOOP || error == ENOTDIR)
                return FileOutcome::Failed(QStringLiteral("%1 is a link or a file, not a folder").arg(path),
                                           error);
            return FileOutcome::FromErrno(error, QStringLiteral("cannot open folder ") + path);
        }
        fd = next;
    }
    ::close(fd);
    return FileOutcome::Done();
}

namespace {

// Where a copy reads or writes: a name in an open folder, or a path (folderFd
// AT_FDCWD) whose folder is made when it is missing.
struct CopyEnd
{
    int folderFd = AT_FDCWD;
    QByteArray name;       // the name in folderFd, or the whole path
    QByteArray folderPath; // for AT_FDCWD: the folder of name, made when missing
};

// Writes a fresh temporary in the target's folder and renames it over the target only once data,
// permissions and times are set. On any failure the temporary is removed and the target is left as
// it was.
CopyResult copyFile(const CopyEnd& from, const CopyEnd& to, const CopyProgress& progress)
{
    CopyResult result;
    // O_NONBLOCK: opening a named pipe must never wait for a writer.
    const int in =
        ::openat(from.folderFd, from.name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) {
        result.outcome = FileOutcome::FromErrno(errno, QStringLiteral("cannot open the source"));
        return result;
    }
    struct stat before = {};
    if (::fstat(in, &before) != 0) {
        result.outcome = FileOutcome::FromErrno(errno, QStringLiteral("cannot read the source's status"));
        ::close(in);
        return result;
    }
    // Only regular files are copied; pipes, devices and folders fail with their kind named.
    if (!S_ISREG(before.st_mode)) {
        result.outcome = FileOutcome::Failed(QStringLiteral("the source is ") + typeName(before.st_mode));
        ::close(in);
        return result;
    }
    // Reads wait as usual from here on (the other status flags were not set).
    ::fcntl(in, F_SETFL, 0);

    // Only the permission bits are carried; the setuid, setgid and sticky bits are dropped.
    const mode_t mode = before.st_mode & 0777;
    // With paths, the temporary name is joined to the target's folder path; with a folder
    // descriptor, the bare name is resolved inside it.
    const QByteArray tempPrefix = to.folderFd == AT_FDCWD ? to.folderPath + '/' : QByteArray();
    QByteArray temp;
    int out = openTemporary(to.folderFd, tempPrefix, temp, mode);
    // A missing target folder is created once, and the temporary is then opened again.
    if (out < 0 && errno == ENOENT && to.folderFd == AT_FDCWD) {
        if (const int error = makePath(to.folderPath)) {
            result.outcome = FileOutcome::FromErrno(error, QStringLiteral("cannot create the target folder"));
            ::close(in);
            return result;
        }
        out = openTemporary(to.folderFd, tempPrefix, temp, mode);
    }
    if (out < 0) {
        result.outcome = FileOutcome::FromErrno(errno, QStringLiteral("cannot write in the target folder"));
        ::close(in);
        return result;
    }

    // fail closes both files and unlinks the temporary before the outcome is returned.
    auto fail = [&](int error, const QString& doing) {
        result.outcome = FileOutcome::FromErrno(error, doing);
        ::close(out);
        ::close(in);
        ::unlinkat(to.folderFd, temp.constData(), 0);
        return result;
    };
    // A file written while we copy it would arrive cut short or mixed and be
    // dated as the old version, so the next run would take it as up to date.
    bool changing = true;
    struct stat after = {};
    // Up to three passes. After each pass the source's stat is compared with the one the pass
    // started from; a difference empties the copy and starts again from the newer stat.
    for (int attempt = 0; attempt < 3 && changing; ++attempt) {
        if (attempt > 0) {
            before = after;
            // Truncating and seeking both files back to 0 undoes the offsets that copy_file_range,
            // read and write advanced.
            if (::ftruncate(out, 0) != 0 || ::lseek(out, 0, SEEK_SET) != 0 || ::lseek(in, 0, SEEK_SET) != 0)
                return fail(errno, QStringLiteral("cannot start the copy again"));
        }
        // Copies exactly the size from the stat; bytes appended afterwards change the next stat
        // and force another pass.
        if (const int error = copyData(in, out, before.st_size, before.st_dev, progress))
            return fail(error, QStringLiteral("cannot copy the data"));
        if (::fstat(in, &after) != 0)
            return fail(errno, QStringLiteral("cannot read the source's status"));
        changing = !sameVersion(before, after);
    }
    // openat applied the umask to mode, so fchmod is needed only when the umask removed some of
    // its bits.
    if ((mode & CurrentUmask()) != 0 && ::fchmod(out, mode) != 0)
        return fail(errno, QStringLiteral("cannot set the copy's permissions"));
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Still changing after three passes means the data may be mixed: a source dated 1000.5 s gives
    // a copy dated 940 s.
    if (changing) {
        // Older than the source ever was, so the next run takes it again.
        times[1].tv_sec = before.st_mtim.tv_sec - 60;
        times[1].tv_nsec = 0;
    }
    if (::futimens(out, times) != 0)
        return fail(errno, QStringLiteral("cannot set the copy's time"));
    // close can report a delayed write error, so its result decides whether the copy is kept; its
    // errno is saved before the source is closed.
    const int closed = ::close(out);
    const int closeError = errno;
    ::close(in);
    if (closed != 0) {
        ::unlinkat(to.folderFd, temp.constData(), 0);
        result.outcome = FileOutcome::FromErrno(closeError, QStringLiteral("cannot write the copy"));
        return result;
    }
    // Within one folder, rename replaces the target in one step, so readers see the old file or
    // the whole copy.
    if (::renameat(to.folderFd, temp.constData(), to.folderFd, to.name.constData()) != 0) {
        result.outcome = FileOutcome::FromErrno(errno, QStringLiteral("cannot put the copy in place"));
        ::unlinkat(to.folderFd, temp.constData(), 0);
        return result;
    }
    struct stat placed = {};
    result.copiedTime = TimeFromStat(before);
    // Size -1 when the copy may not match any single version of the source.
    result.copiedSize = changing ? -1 : qint64(before.st_size);
    // Reports the backdated time actually written, and a failure even though the copy now stands
    // in place.
    if (changing) {
        placed.st_mtim = times[1];
        result.copiedTime = TimeFromStat(placed);
        result.outcome = FileOutcome::Failed(
            QStringLiteral("the source kept changing while it was copied; the copy made is dated older "
                           "so that the next run copies it again"));
    }
    return result;
}

} // namespace

CopyResult CopyFileSafely(const QString& source, const QString& target, const CopyProgress& progress)
{
    const QByteArray src = native(source);
    const QByteArray dst = native(target);
    const qsizetype slash = dst.lastIndexOf('/');
    // A target without a slash has no folder part and is refused; the source may be relative to
    // the working folder.
    if (src.isEmpty() || slash < 0) {
        CopyResult result;
        result.outcome = FileOutcome::Failed(QStringLiteral("not a full path"));
        return result;
    }
    // "/f" gets the folder "/", and "/a/f" gets "/a".
    return copyFile({AT_FDCWD, src, {}}, {AT_FDCWD, dst, slash == 0 ? QByteArray("/") : dst.left(slash)},
                    progress);
}

CopyResult CopyFileSafelyAt(int sourceFolder, const char* sourceName, int targetFolder,
                            const char* targetName, const CopyProgress& progress)
{
    // Both names are resolved in their open folders; a missing target folder is created only in
    // the path-based form.
    return copyFile({sourceFolder, sourceName, {}}, {targetFolder, targetName, {}}, progress);
}

bool ShellCopyFile(const QString& source, const QString& target, bool withProgress,
                   const CopyProgress& progress, TimeValue* copiedTime)
{
    const CopyResult copy = CopyFileSafely(source, target, withProgress ? progress : CopyProgress());
    // copiedTime is written only when the outcome tests true; when withProgress is false, an empty
    // callback is passed instead.
    if (copy.outcome && copiedTime)
        *copiedTime = copy.copiedTime;
    return copy.outcome.ok();
}

FileOutcome RemoveFile(const QString& path, bool toRecycleBin)
{
    // The lookup comes first, so a vanished file fails with plain words and ENOENT, and an
    // unreadable one with the system's text. unlink removes a link itself, never its target.
    const PathLookup found = LookUpPath(path);
    if (found.presence == PathPresence::Absent)
        return FileOutcome::Failed(QStringLiteral("it is no longer there"), ENOENT);
    if (found.presence == PathPresence::Unknown)
        return FileOutcome::Failed(found.reason);
    if (toRecycleBin)
        return MoveToTrash(path);
    if (::unlink(native(path).constData()) != 0)
        return FileOutcome::FromErrno(errno);
    return FileOutcome::Done();
}

bool RecycleFile(const QString& path, bool toRecycleBin)
{
    return RemoveFile(path, toRecycleBin).ok();
}

QString TemporaryHostTag()
{
    // Computed once. Non-ASCII characters and any sign but "." become "_", so the tag never holds
    // the "-" that parseTemporaryName splits on. An empty host becomes "localhost", and the tag is
    // cut to 64 characters.
    static const QString tag = [] {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
            std::strcpy(name, "localhost");
        QString text = QString::fromLatin1(name);
        for (QChar& c : text)
            if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('.'))
                c = QLatin1Char('_');
        return text.left(64);
    }();
    return tag;
}

QString NewTransferTemporaryName()
{
    static const QString pid = QString::number(::getpid());
    // The random part is 16 zero-padded hex digits, giving names such as
    // .~tw-host-4242-0000000000001a2b.part.
    const QString random = QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(),
                                                    TempRandomDigits, 16, QLatin1Char('0'));
    return TempPrefix + TemporaryHostTag() + QLatin1Char('-') + pid + QLatin1Char('-') + random + TempSuffix;
}

namespace {

struct TemporaryParts
{
    QString host;
    qint64 pid = 0;
};

std::optional<TemporaryParts> parseTemporaryName(const QString& fileName)
{
    // Needs exactly three "-" parts between prefix and suffix: a non-empty host, a positive pid
    // and 16 hex digits. A name like .~tw-x.part is not a temporary.
    if (!fileName.startsWith(TempPrefix) || !fileName.endsWith(TempSuffix))
        return std::nullopt;
    const QStringView middle =
        QStringView(fileName).mid(TempPrefix.size(), fileName.size() - TempPrefix.size() - TempSuffix.size());
    const QList<QStringView> parts = middle.split(QLatin1Char('-'));
    if (parts.size() != 3 || parts[0].isEmpty() || parts[2].size() != TempRandomDigits)
        return std::nullopt;
    for (QChar c : parts[2])
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return std::nullopt;
    bool ok = false;
    const qint64 pid = parts[1].toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return TemporaryParts{parts[0].toString(), pid};
}

} // namespace

bool IsTransferTemporaryName(const QString& fileName)
{
    return parseTemporaryName(fileName).has_value();
}

bool IsStaleTemporaryName(const QString& fileName)
{
    const std::optional<TemporaryParts> parts = parseTemporaryName(fileName);
    // Only this host's names are judged, since a pid from another machine says nothing here. A
    // name is stale when its pid is this process's own, or when kill(pid, 0) finds no such
    // process; EPERM means the process lives, so its file stays.
    if (!parts || parts->host != TemporaryHostTag())
        return false;
    // This process never lists a folder while it copies into it.
    return parts->pid == ::getpid() || (::kill(static_cast<pid_t>(parts->pid), 0) != 0 && errno == ESRCH);
}

bool RemoveStaleTemporary(const QString& path)
{
    // Only the name after the last "/" is checked against the temporary pattern.
    if (!IsStaleTemporaryName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)))
        return false;
    return ::unlink(native(path).constData()) == 0;
}

std::optional<bool> SameLocalContent(const QString& first, const QString& second)
{
    QFile a(first), b(second);
    // nullopt when either file cannot be opened or read, false on a different size or different
    // bytes, true at a common end.
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (a.size() != b.size())
        return false;
    constexpr qint64 Chunk = 1 << 16;
    while (true) {
        const QByteArray x = a.read(Chunk);
        const QByteArray y = b.read(Chunk);
        // Chunks of unequal length despite equal sizes mean a file changed or a read fell short,
        // so the answer is unknown.
        if (x.size() != y.size() || a.error() != QFileDevice::NoError || b.error() != QFileDevice::NoError)
            return std::nullopt;
        if (x != y)
            return false;
        // Both reads empty at once: every byte matched.
        if (x.isEmpty())
            return true;
    }
}

} // namespace tw
