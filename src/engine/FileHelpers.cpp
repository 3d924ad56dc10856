#include "engine/FileHelpers.h"

#include "platform/Trash.h"

#include <QFile>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

QByteArray native(const QString& path)
{
    // File names are UTF-8 here; plain ASCII, the common case, needs no codec.
    const QChar* p = path.constData();
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i)
        if (p[i].unicode() >= 0x80)
            return QFile::encodeName(path);
    return path.toLatin1();
}

// The offset of local time from UTC at a moment. Offsets change only at
// transitions, which real zones put on quarter hours, so one look-up per
// quarter hour serves every file time inside it.
long utcOffsetAt(time_t t)
{
    struct Slot
    {
        qint64 quarter = INT64_MIN;
        long offset = 0;
    };
    thread_local Slot slots[1024];
    // Local time follows a new zone only after tzset(), which also changes
    // these globals: when they change, the memory starts afresh.
    struct Zone
    {
        long offset;
        int daylight;
        const char* names[2];
        bool operator==(const Zone&) const = default;
    };
    thread_local Zone known{};
    thread_local bool initialised = false;
    if (!initialised) {
        ::tzset();
        initialised = true;
    }
    const Zone current{::timezone, ::daylight, {::tzname[0], ::tzname[1]}};
    if (!(current == known)) {
        known = current;
        for (Slot& s : slots)
            s.quarter = INT64_MIN;
    }
    const qint64 quarter = t >= 0 ? t / 900 : (t - 899) / 900;
    Slot& slot = slots[static_cast<quint64>(quarter) % 1024];
    if (slot.quarter != quarter) {
        std::tm fields {};
        const time_t start = static_cast<time_t>(quarter * 900);
        if (!::localtime_r(&start, &fields))
            return 0;
        slot.quarter = quarter;
        slot.offset = fields.tm_gmtoff;
    }
    return slot.offset;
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
int openTemporary(const QByteArray& dir, QByteArray& tempPath, mode_t mode)
{
    static std::atomic<unsigned> counter{0};
    static const long pid = ::getpid();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "/.~tw-%ld-%u.part", pid, counter.fetch_add(1));
        tempPath = dir + name;
        const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

mode_t currentUmask()
{
    static const mode_t mask = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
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
        // The size read before copying is what is copied; a file that grows
        // meanwhile has a newer time and is copied again next run.
        if (done >= total)
            return true;
    }
}

} // namespace

TimeValue LocalFileTime(const QString& path)
{
    struct stat st {};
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

qint32 MinuteStamp(TimeValue time)
{
    // A missing file is older than anything that exists, whatever the zone.
    if (time == 0)
        return INT32_MIN;
    // Minutes of the local clock: whole days since 2000 (1 January 2000 is
    // day 1) times 1440 plus the minutes of the day.
    const qint64 local = time + utcOffsetAt(static_cast<time_t>(time));
    const qint64 localMinutes = local >= 0 ? local / 60 : (local - 59) / 60;
    const qint64 stamp = localMinutes - (Days2000 - 1) * 1440;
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
        const QStringView prefix = QStringView(e).left(e.size() - 3);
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
                   const CopyProgress& progress, TimeValue* copiedTime)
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
    const mode_t mode = st.st_mode & 0777;
    QByteArray temp;
    int out = openTemporary(dir, temp, mode);
    if (out < 0 && errno == ENOENT && makePath(dir))
        out = openTemporary(dir, temp, mode);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = copyData(in, out, st.st_size, withProgress ? progress : CopyProgress());
    if (ok && (mode & currentUmask()) != 0)
        ok = ::fchmod(out, mode) == 0;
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
    else if (copiedTime)
        *copiedTime = TimeFromStat(st);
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
    // Temporary names carry the writer's process id: a file whose writer is
    // gone (or is this process, which never lists while it copies) is stale.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (!IsTransferTemporaryName(name))
        return false;
    bool ok = false;
    const qint64 pid = name.mid(TempPrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
    if (ok && pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH))
        return false;
    return ::unlink(native(path).constData()) == 0;
}

} // namespace tw
