/*
 * Checks the FileOperations functions against a real file system inside a TestEnvironment. The
 * tests cover existence probes and ShellCopyFile with progress reporting, preserved time and mode,
 * and replacement through a new file. They also cover RecycleFile into the user's trash and the
 * naming and stale-removal rules of transfer temporaries. filesBelow lets a test show that nothing
 * extra, such as a leftover temporary, stayed behind, and raw POSIX calls set and check modes and
 * nanosecond times directly.
 */
#include "platform/FileOperations.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;

namespace {

// Walks the tree including hidden and system entries, so dot-named temporaries are listed too.
// Paths come back relative to root and sorted; mid drops root and its slash, giving for example
// one/two/a.bin.
QStringList filesBelow(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next().mid(root.size() + 1);
    found.sort();
    return found;
}

} // namespace

TEST(FolderAndFileExists, ProbeWithoutLeavingAnythingBehind)
{
    twtest::TestEnvironment env;
    const QString root = env.path(QStringLiteral("probe"));
    QDir().mkpath(root + QStringLiteral("/there"));
    env.writeFile(QStringLiteral("probe/file.txt"), "x");
    // A link to a path that does not exist.
    QFile::link(env.path(QStringLiteral("probe/nowhere")), root + QStringLiteral("/dangling"));

    // FolderExists is false for a missing name inside an existing folder. It is true when the
    // parent itself is missing and for a plain file. The QFileInfo checks show that no probe
    // created anything.
    EXPECT_TRUE(FolderExists(root + QStringLiteral("/there")));
    EXPECT_FALSE(FolderExists(root + QStringLiteral("/missing")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/missing")));
    EXPECT_TRUE(FolderExists(root + QStringLiteral("/no/parent")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/no")));
    EXPECT_TRUE(FolderExists(root + QStringLiteral("/file.txt")));

    // FileExists is true for a folder and for a dangling link, and false for a missing name and
    // for an empty path.
    EXPECT_TRUE(FileExists(root + QStringLiteral("/file.txt")));
    EXPECT_TRUE(FileExists(root + QStringLiteral("/there")));
    EXPECT_TRUE(FileExists(root + QStringLiteral("/dangling")));
    EXPECT_FALSE(FileExists(root + QStringLiteral("/missing")));
    EXPECT_FALSE(FileExists(QString()));
    // LocalFileTime gives 0 for a missing file.
    EXPECT_EQ(LocalFileTime(root + QStringLiteral("/missing")), 0);
}

TEST(ShellCopyFile, CreatesFoldersKeepsTimeAndModeAndReplacesWhole)
{
    twtest::TestEnvironment env;
    const QString source = env.writeFile(QStringLiteral("src/a.bin"), QByteArray(300000, 'a'));
    ::chmod(QFile::encodeName(source).constData(), 0640);
    // Access and modification get the same time with nonzero nanoseconds, so the checks below
    // prove sub-second precision is kept.
    struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0);
    QDir().mkpath(env.path(QStringLiteral("dst")));

    // Only dst exists; the call passing true leaves one/two created beneath it.
    const QString target = env.path(QStringLiteral("dst/one/two/a.bin"));
    qint64 reported = 0;
    // Every progress report carries the source size as the total, and the last done value must
    // reach it.
    EXPECT_TRUE(ShellCopyFile(source, target, true, [&](qint64 done, qint64 total) {
        EXPECT_EQ(total, 300000);
        reported = done;
    }));
    EXPECT_EQ(reported, 300000);
    EXPECT_EQ(twtest::TestEnvironment::readFile(target), QByteArray(300000, 'a'));
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(LocalFileTime(target), LocalFileTime(source));

    // Overwriting goes through a new file: a reader of the old one keeps it whole.
    const QString other = env.writeFile(QStringLiteral("src/b.bin"), "new content");
    // The reader opens the old file before the overwrite and still reads all 300000 bytes after
    // it. The new content therefore replaced the name rather than the old file's data.
    QFile reader(target);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ShellCopyFile(other, target, false));
    EXPECT_EQ(reader.readAll(), QByteArray(300000, 'a'));
    EXPECT_EQ(twtest::TestEnvironment::readFile(target), QByteArray("new content"));
    // Only the target remains under dst, so no temporary was left.
    EXPECT_EQ(filesBelow(env.path(QStringLiteral("dst"))), QStringList{QStringLiteral("one/two/a.bin")});
}

TEST(ShellCopyFile, FailureLeavesTheTargetAsItWasAndNoTemporary)
{
    twtest::TestEnvironment env;
    const QString source = env.writeFile(QStringLiteral("src/a.txt"), "source");
    // A folder sits where the target file should go.
    const QString kept =
        env.writeFile(QStringLiteral("dst/a.txt/inside"), "a folder where the file should go");
    EXPECT_FALSE(ShellCopyFile(source, env.path(QStringLiteral("dst/a.txt")), false));
    EXPECT_EQ(twtest::TestEnvironment::readFile(kept), QByteArray("a folder where the file should go"));
    env.writeFile(QStringLiteral("dst/blocker"), "file, not folder");
    // The path runs through a plain file, so its folders cannot be made.
    EXPECT_FALSE(ShellCopyFile(source, env.path(QStringLiteral("dst/blocker/x/a.txt")), false));
    EXPECT_FALSE(
        ShellCopyFile(env.path(QStringLiteral("src/missing")), env.path(QStringLiteral("dst/m")), false));
    EXPECT_FALSE(
        ShellCopyFile(env.path(QStringLiteral("src")), env.path(QStringLiteral("dst/folder")), false));
    // After four failures dst holds exactly what was there before.
    EXPECT_EQ(filesBelow(env.path(QStringLiteral("dst"))),
              (QStringList{QStringLiteral("a.txt/inside"), QStringLiteral("blocker")}));
}

TEST(ShellCopyFile, ReplacesALinkInsteadOfWritingThroughIt)
{
    twtest::TestEnvironment env;
    const QString outside = env.writeFile(QStringLiteral("outside.txt"), "precious");
    const QString source = env.writeFile(QStringLiteral("src/a.txt"), "new");
    QDir().mkpath(env.path(QStringLiteral("dst")));
    // dst/a.txt is a link to outside.txt. The copy must put a regular file in place of the link
    // and leave the linked file untouched.
    QFile::link(outside, env.path(QStringLiteral("dst/a.txt")));
    EXPECT_TRUE(ShellCopyFile(source, env.path(QStringLiteral("dst/a.txt")), false));
    EXPECT_EQ(twtest::TestEnvironment::readFile(outside), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo(env.path(QStringLiteral("dst/a.txt"))).isSymLink());
}

TEST(RecycleFile, MovesToTheTrashWhereTheUserCanRestoreIt)
{
    twtest::TestEnvironment env;
    // The data folder does not exist yet: the file must still land in the trash.
    QDir(env.dataHome()).removeRecursively();
    const QString file = env.writeFile(QStringLiteral("work/old.txt"), "restore me");
    // With true, the file lands under the data home's Trash/files with a matching .trashinfo
    // record, and work is left empty.
    EXPECT_TRUE(RecycleFile(file, true));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(twtest::TestEnvironment::readFile(env.dataHome() + QStringLiteral("/Trash/files/old.txt")),
              QByteArray("restore me"));
    EXPECT_TRUE(QFileInfo::exists(env.dataHome() + QStringLiteral("/Trash/info/old.txt.trashinfo")));
    EXPECT_TRUE(filesBelow(env.path(QStringLiteral("work"))).isEmpty());

    // A missing file gives false.
    EXPECT_FALSE(RecycleFile(env.path(QStringLiteral("work/missing.txt")), true));
    const QString gone = env.writeFile(QStringLiteral("work/gone.txt"), "x");
    // With false the file still disappears from its place; where it goes is not checked here.
    EXPECT_TRUE(RecycleFile(gone, false));
    EXPECT_FALSE(QFileInfo::exists(gone));
}

TEST(TemporaryFiles, OnlyThoseOfThisHostWhoseWriterIsGoneAreRemoved)
{
    twtest::TestEnvironment env;
    const QString host = TemporaryHostTag();
    // Builds a name of the form .~tw-host-pid-16 hex digits.part under t/.
    const auto name = [](const QString& host, qint64 pid) {
        return QStringLiteral("t/.~tw-%1-%2-00000000deadbeef.part").arg(host).arg(pid);
    };
    const qint64 deadPid = twtest::TestEnvironment::DeadProcessId();
    const QString dead = env.writeFile(name(host, deadPid), "x");
    const QString mine = env.writeFile(name(host, ::getpid()), "x");
    // Three names on this host: a writer that no longer runs, this process, and its parent, which
    // is running.
    const QString running = env.writeFile(name(host, ::getppid()), "x");
    // Another machine's copy in progress in a shared folder: its process ids
    // mean nothing here.
    const QString otherHost = env.writeFile(name(host + QStringLiteral("x"), deadPid), "x");
    // Names a user may well have: never taken for ours.
    const QStringList users = {QStringLiteral(".~tw-4000000-7.part"), QStringLiteral("notes.part"),
                               QStringLiteral(".~tw-%1-%2-xyz.part").arg(host).arg(deadPid),
                               QStringLiteral(".~tw-%1-0-00000000deadbeef.part").arg(host)};
    // Each user-style name is refused as ours, and removal leaves it in place. The refused forms
    // are a missing field, no prefix, a non-hex suffix and pid 0.
    for (const QString& user : users) {
        const QString path = env.writeFile(QStringLiteral("t/") + user, "mine");
        EXPECT_FALSE(IsTransferTemporaryName(user)) << user.toStdString();
        EXPECT_FALSE(RemoveStaleTemporary(path)) << user.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path)) << user.toStdString();
    }
    // New names pass the check, differ from call to call and carry the host tag.
    EXPECT_TRUE(IsTransferTemporaryName(NewTransferTemporaryName()));
    EXPECT_NE(NewTransferTemporaryName(), NewTransferTemporaryName());
    EXPECT_TRUE(NewTransferTemporaryName().contains(host));
    // Removed are the dead writer's file and this process's own file. Kept are a running writer's
    // file and any other host's, even with a dead pid.
    EXPECT_TRUE(RemoveStaleTemporary(dead));
    EXPECT_TRUE(RemoveStaleTemporary(mine));
    EXPECT_FALSE(RemoveStaleTemporary(running));
    EXPECT_FALSE(RemoveStaleTemporary(otherHost));
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_TRUE(QFileInfo::exists(otherHost));
}
