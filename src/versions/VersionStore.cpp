/*
 * Handles the storage side of previous versions on local disks: reading and writing the retention
 * setting, taking file facts with lstat and comparing them, naming runs by start time, laying out
 * version paths, keeping a file's old content and pruning old runs. VersionPath gives the layout
 * "<root>/.tandemweaver-versions/<run>/<relative>" that KeepLocalVersion, VersionsFolderProblem
 * and PruneLocalVersions all build on. Run ids double as folder names, and pruning reads their
 * time back through RunIdTime. KeepLocalVersion and MoveLocalFile both make the needed folders
 * below root first and never replace an existing file.
 */
#include "versions/VersionStore.h"

#include "platform/FileOperations.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

// Fixed-width fields from year down to second, so names sort as their times do; NewRunId and
// RunIdTime share it.
const QString RunIdFormat = QStringLiteral("yyyyMMdd-HHmmss");

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Adds up the sizes of files, hidden and system ones included, in every subfolder; folders
// themselves add nothing.
qint64 treeSize(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

} // namespace

// "30,500" gives 30 days and 500 megabytes, and "30" gives 30 days with no limit. "x", "-1" or an
// empty value keeps nothing, while "30,0" or "30,abc" keeps 30 days with no limit.
VersionRetention ParseVersionRetention(const QString& stored)
{
    VersionRetention retention;
    const QStringList parts = stored.trimmed().split(QLatin1Char(','));
    bool ok = false;
    const int days = parts.value(0).trimmed().toInt(&ok);
    if (!ok || days < 0)
        return retention; // a damaged value keeps nothing rather than guess
    retention.days = days;
    if (parts.size() > 1) {
        const qint64 megabytes = parts.at(1).trimmed().toLongLong(&ok);
        if (ok && megabytes > 0)
            retention.megabytes = megabytes;
    }
    return retention;
}

QString StoredVersionRetention(const VersionRetention& retention)
{
    // Negative days are written as 0, and megabytes only when positive, so Parse reads back what
    // is written.
    QString text = QString::number(qMax(0, retention.days));
    if (retention.megabytes > 0)
        text += QLatin1Char(',') + QString::number(retention.megabytes);
    return text;
}

FileFacts LocalFileFacts(const QString& path)
{
    FileFacts facts;
    struct stat st = {};
    // lstat describes a link itself, not its target; a failing lstat gives facts with exists
    // false.
    if (::lstat(native(path).constData(), &st) != 0)
        return facts;
    facts.exists = true;
    facts.time = TimeFromStat(st);
    facts.size = qint64(st.st_size);
    facts.detailed = true;
    facts.nanoseconds = st.st_mtim.tv_nsec;
    facts.inode = quint64(st.st_ino);
    // Change time in nanoseconds: 2 seconds and 5 nanoseconds give 2000000005.
    facts.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return facts;
}

bool SameFacts(const FileFacts& now, const FileFacts& then, bool toTheMinute)
{
    if (now.exists != then.exists)
        return false;
    // Two absent files count as the same.
    if (!now.exists)
        return true;
    // By minute, times 61 and 119 both give 1 and match, while 120 gives 2 and does not. A
    // negative size stands for unknown and matches any size.
    const bool sameTime = toTheMinute ? now.time / 60 == then.time / 60 : now.time == then.time;
    const bool sameSize = now.size < 0 || then.size < 0 || now.size == then.size;
    // The full detail is compared only exactly and when both sides have it.
    if (!toTheMinute && now.detailed && then.detailed)
        return sameTime && sameSize && now.nanoseconds == then.nanoseconds && now.inode == then.inode &&
               now.changed == then.changed;
    return sameTime && sameSize;
}

bool SameFileSameContent(const FileFacts& now, const FileFacts& then)
{
    if (!now.exists || !then.exists)
        return now.exists == then.exists;
    // Unlike SameFacts, the change time is left out, sizes must match exactly, and both sides must
    // be equally detailed.
    return now.time == then.time && now.size == then.size && now.detailed == then.detailed &&
           now.nanoseconds == then.nanoseconds && now.inode == then.inode;
}

QString NewRunId(const QString& journalFolder, const QDateTime& start)
{
    const QString base = start.toString(RunIdFormat);
    QString id = base;
    // With base B taken, B-01, B-02 and so on are tried; when B-98 also exists the loop stops at n
    // 100 and gives B-99 unchecked, leaving a collision to the journal's open.
    for (int n = 1;
         n < 100 && QFileInfo::exists(journalFolder + QLatin1Char('/') + id + QStringLiteral(".twj")); ++n)
        id = base + QStringLiteral("-%1").arg(n, 2, 10, QLatin1Char('0'));
    return id;
}

QDateTime RunIdTime(const QString& runId)
{
    // Only the first 15 characters are read, so a "-01" suffix still gives the run's time.
    return QDateTime::fromString(runId.left(RunIdFormat.size()), RunIdFormat);
}

QString VersionPath(const QString& root, const QString& runId, const QString& relative)
{
    QString base = root;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // A root of "/" gives "/.tandemweaver-versions/..." rather than a doubled slash.
    if (base == QLatin1String("/"))
        base.clear();
    return base + QLatin1Char('/') + VersionsFolderName + QLatin1Char('/') + runId + QLatin1Char('/') +
           relative;
}

namespace {

// The folder of path below root, as a relative path; empty when path is not below root.
QString relativeFolderBelow(const QString& root, const QString& path)
{
    // Root "/r" and path "/r/v/x/a.txt" give "v/x"; a file right below root gives an empty folder,
    // since lastIndexOf returns -1 and qMax makes it 0.
    const QString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!path.startsWith(base))
        return QString();
    const QString below = path.mid(base.size());
    return below.left(qMax<qsizetype>(0, below.lastIndexOf(QLatin1Char('/'))));
}

FileOutcome makeFoldersFor(const QString& root, const QString& path)
{
    const QString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!path.startsWith(base))
        return FileOutcome::Failed(QStringLiteral("%1 is not inside %2").arg(path, root));
    return MakeRealFolders(root, relativeFolderBelow(root, path));
}

} // namespace

FileOutcome KeepLocalVersion(const QString& path, const QString& root, const QString& versionPath)
{
    const FileOutcome folder = makeFoldersFor(root, versionPath);
    if (!folder)
        return folder;
    struct stat st = {};
    if (::lstat(native(path).constData(), &st) != 0)
        return FileOutcome::FromErrno(errno, QStringLiteral("keeping the previous version"));
    // A file that has another name already (another pair may hold it) would
    // change under the version with every edit made there: it gets a copy.
    if (st.st_nlink == 1) {
        if (::link(native(path).constData(), native(versionPath).constData()) == 0)
            return FileOutcome::Done();
        const int error = errno;
        // These errors mean the file system or device cannot give a second name here, so a copy is
        // made; any other error fails.
        if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EMLINK && error != EXDEV)
            return FileOutcome::FromErrno(error, QStringLiteral("keeping the previous version"));
    }
    // A file system without second names (FAT, some network shares): a copy.
    const CopyResult copy = CopyFileSafely(path, versionPath);
    return copy.outcome;
}

FileOutcome MoveLocalFile(const QString& from, const QString& to, const QString& root)
{
    const FileOutcome folder = makeFoldersFor(root, to);
    if (!folder)
        return folder;
    // RENAME_NOREPLACE makes the kernel refuse an existing target instead of overwriting it.
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) ==
        0)
        return FileOutcome::Done();
    if (errno == EEXIST)
        return FileOutcome::Failed(QStringLiteral("%1 is in the way").arg(to), EEXIST);
    // EINVAL or ENOSYS means the flag is not supported; link then refuses an existing target too.
    if (errno != EINVAL && errno != ENOSYS)
        return FileOutcome::FromErrno(errno, QStringLiteral("moving %1 to %2").arg(from, to));
    // A file system that cannot refuse to replace: a second name, then the first goes.
    if (::link(native(from).constData(), native(to).constData()) != 0)
        return FileOutcome::FromErrno(errno, QStringLiteral("moving %1 to %2").arg(from, to));
    ::unlink(native(from).constData());
    return FileOutcome::Done();
}

QString VersionsFolderProblem(const QString& root)
{
    // VersionPath with an empty run and relative ends in "//"; chopping 2 leaves
    // "<root>/.tandemweaver-versions".
    const QString folder = VersionPath(root, QString(), QString()).chopped(2);
    struct stat st = {};
    if (::lstat(native(folder).constData(), &st) != 0)
        return errno == ENOENT ? QString() : ErrnoText(errno);
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a link, not a folder").arg(folder);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is a file, not a folder").arg(folder);
    return QString();
}

void PruneLocalVersions(const QString& root, const VersionRetention& retention, const QStringList& knownRuns,
                        const QDateTime& now)
{
    if (!retention.on())
        return;
    const QString folder = VersionPath(root, QString(), QString()).chopped(2);
    struct stat st = {};
    // A missing versions folder, a link or a file there means nothing is removed.
    if (::lstat(native(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    const QSet<QString> known(knownRuns.cbegin(), knownRuns.cend());
    // Names sort as their times do, so the list runs oldest first.
    QStringList runs;
    // Only real folders that a known journal names and that read as a run time are taken; sorting
    // by name lists them oldest first.
    for (const QString& run : QDir(folder).entryList(
             QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        if (known.contains(run) && RunIdTime(run).isValid())
            runs << run;
    // With 30 days, each run that started more than 30 days before now is removed.
    const QDateTime limit = now.addDays(-retention.days);
    QStringList kept;
    for (const QString& run : std::as_const(runs)) {
        if (RunIdTime(run) < limit)
            QDir(folder + QLatin1Char('/') + run).removeRecursively();
        else
            kept << run;
    }
    if (retention.megabytes <= 0)
        return;
    QList<qint64> sizes;
    qint64 total = 0;
    for (const QString& run : std::as_const(kept)) {
        sizes << treeSize(folder + QLatin1Char('/') + run);
        total += sizes.last();
    }
    // 500 megabytes allow 524288000 bytes.
    const qint64 allowed = retention.megabytes * 1024 * 1024;
    // Oldest first: runs of 300, 200 and 100 MB against a 400 MB limit lose only the first,
    // leaving 300.
    for (qsizetype i = 0; i < kept.size() && total > allowed; ++i) {
        QDir(folder + QLatin1Char('/') + kept.at(i)).removeRecursively();
        total -= sizes.at(i);
    }
}

} // namespace tw
