#include "engine/FileHelpers.h"

#include "platform/Trash.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

const qint64 Days2000 = daysFromCivil(2000, 1, 1);

const QString TempPrefix = QStringLiteral(".~tw-");
const QString TempSuffix = QStringLiteral(".part");

bool makePath(const QByteArray& dir)
{
    if (dir.isEmpty())
        return false;
    if (::mkdir(dir.constData(), 0777) == 0 || errno == EEXIST)
        return true;
    if (errno != ENOENT)
        return false;
    const qsizetype slash = dir.lastIndexOf('/');
    if (slash <= 0)
        return false;
    if (!makePath(dir.left(slash)))
        return false;
    return ::mkdir(dir.constData(), 0777) == 0 || errno == EEXIST;
}

// Opens a new temporary file in dir; retries on a name clash.
int openTemporary(const QByteArray& dir, QByteArray& tempPath)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = dir + '/' + native(TempPrefix) + QByteArray::number(::getpid()) + '-' +
                   QByteArray::number(counter.fetch_add(1)) + native(TempSuffix);
        const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool copyData(int in, int out, qint64 total, const CopyProgress& progress)
{
    qint64 done = 0;
    bool useCopyRange = true;
    static thread_local char buffer[256 * 1024];
    while (true) {
        ssize_t n;
        if (useCopyRange) {
            n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                useCopyRange = false;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
        } else {
            n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            ssize_t written = 0;
            while (written < n) {
                const ssize_t w = ::write(out, buffer + written, static_cast<size_t>(n - written));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    return false;
                written += w;
            }
        }
        if (n == 0)
            return true;
        done += n;
        if (progress)
            progress(done, total);
    }
}

} // namespace

TimeValue LocalFileTime(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(native(path).constData(), &st) != 0)
        return 0;
    // Through local calendar fields and back, so the value is what the local
    // clock showed (seconds kept).
    std::tm fields {};
    const time_t t = st.st_mtim.tv_sec;
    if (!::localtime_r(&t, &fields) || fields.tm_year < 0)
        return 0;
    fields.tm_isdst = -1;
    const time_t back = std::mktime(&fields);
    return back == static_cast<time_t>(-1) ? static_cast<TimeValue>(t) : static_cast<TimeValue>(back);
}

qint32 MinuteStamp(TimeValue time)
{
    // A missing file is older than anything that exists, whatever the zone.
    if (time == 0)
        return INT32_MIN;
    std::tm fields {};
    const time_t t = static_cast<time_t>(time);
    if (!::localtime_r(&t, &fields))
        return INT32_MIN + 1;
    const qint64 days =
        daysFromCivil(qint64(fields.tm_year) + 1900, unsigned(fields.tm_mon + 1), unsigned(fields.tm_mday)) -
        Days2000 + 1;
    const qint64 stamp = days * 1440 + fields.tm_hour * 60 + fields.tm_min;
    if (stamp <= qint64(INT32_MIN) + 1)
        return INT32_MIN + 1;
    if (stamp > INT32_MAX)
        return INT32_MAX;
    return static_cast<qint32>(stamp);
}

bool IsExcepted(const QString& path, const QStringList& exceptions)
{
    bool result = false;
    for (const QString& e : exceptions) {
        const QString prefix = e.left(e.size() - 3);
        if (e.size() >= 3 && path.startsWith(prefix, Qt::CaseSensitive))
            result = true;
    }
    return result;
}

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
    struct stat st {};
    const QByteArray p = native(path);
    return !p.isEmpty() && (::stat(p.constData(), &st) == 0 || ::lstat(p.constData(), &st) == 0);
}

bool ShellCopyFile(const QString& source, const QString& target, bool withProgress,
                   const CopyProgress& progress)
{
    const QByteArray src = native(source);
    const QByteArray dst = native(target);
    const qsizetype slash = dst.lastIndexOf('/');
    if (src.isEmpty() || slash < 0)
        return false;
    const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }

    const QByteArray dir = slash == 0 ? QByteArray("/") : dst.left(slash);
    QByteArray temp;
    int out = openTemporary(dir, temp);
    if (out < 0 && errno == ENOENT && makePath(dir))
        out = openTemporary(dir, temp);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // The lock tells a later run that this temporary file is still being written.
    ::flock(out, LOCK_EX);

    bool ok = copyData(in, out, st.st_size, withProgress ? progress : CopyProgress());
    if (ok)
        ok = ::fchmod(out, st.st_mode & 0777) == 0;
    if (ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ok = ::futimens(out, times) == 0;
    }
    ok = (::close(out) == 0) && ok;
    ::close(in);
    if (ok)
        ok = ::rename(temp.constData(), dst.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

bool RecycleFile(const QString& path, bool toRecycleBin)
{
    if (!FileExists(path))
        return false;
    if (toRecycleBin)
        return MoveToTrash(path);
    return ::unlink(native(path).constData()) == 0;
}

bool IsTransferTemporaryName(const QString& fileName)
{
    return fileName.startsWith(TempPrefix) && fileName.endsWith(TempSuffix);
}

QString TransferTemporaryPrefix()
{
    return TempPrefix;
}

bool RemoveStaleTemporary(const QString& path)
{
    const QByteArray p = native(path);
    const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool removed = false;
    // A writer holds the lock while it works; getting it means the writer is gone.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        removed = ::unlink(p.constData()) == 0;
    ::close(fd);
    return removed;
}

} // namespace tw
