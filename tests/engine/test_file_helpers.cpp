#include "engine/FileHelpers.h"
#include "support/TestEnvironment.h"
#include "support/ZoneGuard.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;

using twtest::ZoneGuard;

namespace {

TimeValue localTime(int y, int mo, int d, int h, int mi, int s = 0)
{
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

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

TEST(MinuteStamp, CountsWholeMinutesOverLocalCalendarFields)
{
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "JST-9"}) {
        SCOPED_TRACE(zone);
        ZoneGuard guard(zone);
        EXPECT_EQ(MinuteStamp(localTime(2000, 1, 1, 0, 0)), 1440);
        EXPECT_EQ(MinuteStamp(localTime(2012, 3, 1, 0, 0)) - MinuteStamp(localTime(2012, 2, 29, 0, 0)), 1440);
        EXPECT_EQ(MinuteStamp(localTime(2012, 3, 1, 0, 0)) - MinuteStamp(localTime(2012, 2, 28, 0, 0)), 2880);
        EXPECT_EQ(MinuteStamp(localTime(2013, 3, 1, 0, 0)) - MinuteStamp(localTime(2013, 2, 28, 0, 0)), 1440);
        EXPECT_EQ(MinuteStamp(localTime(2024, 5, 1, 10, 15, 0)),
                  MinuteStamp(localTime(2024, 5, 1, 10, 15, 59)));
        EXPECT_EQ(MinuteStamp(localTime(2024, 5, 1, 10, 16, 0)) -
                      MinuteStamp(localTime(2024, 5, 1, 10, 15, 59)),
                  1);
    }
}

TEST(MinuteStamp, AMissingFileIsOlderThanAnythingAndOldDatesKeepTheirOrder)
{
    for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "JST-9", "NZST-12"}) {
        SCOPED_TRACE(zone);
        ZoneGuard guard(zone);
        const TimeValue ordered[] = {
            -86400 * 365, // 1969
            localTime(1971, 1, 1, 0, 0),
            localTime(1985, 6, 1, 12, 0),
            localTime(1999, 2, 28, 0, 0),
            localTime(1999, 3, 1, 0, 0),
            localTime(1999, 12, 30, 23, 0),
            localTime(1999, 12, 31, 23, 59),
            localTime(2000, 1, 1, 0, 0),
            localTime(2000, 12, 30, 20, 0),
            localTime(2100, 3, 1, 0, 0),
        };
        for (TimeValue t : ordered)
            EXPECT_LT(MinuteStamp(0), MinuteStamp(t)) << t;
        for (size_t i = 1; i < std::size(ordered); ++i)
            EXPECT_LT(MinuteStamp(ordered[i - 1]), MinuteStamp(ordered[i])) << i;
    }
}

TEST(IsExcepted, MatchesTheFolderAndEverythingBelowExactly)
{
    const QStringList list = {QStringLiteral("/data/..."), QStringLiteral("/home/u/keep out/...")};
    struct Case
    {
        const char* path;
        bool excepted;
    } cases[] = {
        {"/data/a.txt", true},     {"/data/sub/b.txt", true},
        {"/dataOld/a.txt", false}, {"/DATA/a.txt", false},
        {"/data", false},          {"/home/u/keep out/x", true},
        {"/home/u/keep/x", false}, {"ftp://data/...@!@u@!@p@!@/data/a.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsExcepted(QString::fromUtf8(c.path), list), c.excepted) << c.path;
    EXPECT_FALSE(IsExcepted(QStringLiteral("/x"), {}));
}

TEST(FolderAndFileExists, ProbeWithoutLeavingAnythingBehind)
{
    twtest::TestEnvironment env;
    const QString root = env.path(QStringLiteral("probe"));
    QDir().mkpath(root + QStringLiteral("/there"));
    env.writeFile(QStringLiteral("probe/file.txt"), "x");
    QFile::link(env.path(QStringLiteral("probe/nowhere")), root + QStringLiteral("/dangling"));

    EXPECT_TRUE(FolderExists(root + QStringLiteral("/there")));
    EXPECT_FALSE(FolderExists(root + QStringLiteral("/missing")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/missing")));
    EXPECT_TRUE(FolderExists(root + QStringLiteral("/no/parent")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/no")));
    EXPECT_TRUE(FolderExists(root + QStringLiteral("/file.txt")));

    EXPECT_TRUE(FileExists(root + QStringLiteral("/file.txt")));
    EXPECT_TRUE(FileExists(root + QStringLiteral("/there")));
    EXPECT_TRUE(FileExists(root + QStringLiteral("/dangling")));
    EXPECT_FALSE(FileExists(root + QStringLiteral("/missing")));
    EXPECT_FALSE(FileExists(QString()));
    EXPECT_EQ(LocalFileTime(root + QStringLiteral("/missing")), 0);
}

TEST(ShellCopyFile, CreatesFoldersKeepsTimeAndModeAndReplacesWhole)
{
    twtest::TestEnvironment env;
    const QString source = env.writeFile(QStringLiteral("src/a.bin"), QByteArray(300000, 'a'));
    ::chmod(QFile::encodeName(source).constData(), 0640);
    struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0);
    QDir().mkpath(env.path(QStringLiteral("dst")));

    const QString target = env.path(QStringLiteral("dst/one/two/a.bin"));
    qint64 reported = 0;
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
    QFile reader(target);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ShellCopyFile(other, target, false));
    EXPECT_EQ(reader.readAll(), QByteArray(300000, 'a'));
    EXPECT_EQ(twtest::TestEnvironment::readFile(target), QByteArray("new content"));
    EXPECT_EQ(filesBelow(env.path(QStringLiteral("dst"))), QStringList{QStringLiteral("one/two/a.bin")});
}

TEST(ShellCopyFile, FailureLeavesTheTargetAsItWasAndNoTemporary)
{
    twtest::TestEnvironment env;
    const QString source = env.writeFile(QStringLiteral("src/a.txt"), "source");
    const QString kept =
        env.writeFile(QStringLiteral("dst/a.txt/inside"), "a folder where the file should go");
    EXPECT_FALSE(ShellCopyFile(source, env.path(QStringLiteral("dst/a.txt")), false));
    EXPECT_EQ(twtest::TestEnvironment::readFile(kept), QByteArray("a folder where the file should go"));
    env.writeFile(QStringLiteral("dst/blocker"), "file, not folder");
    EXPECT_FALSE(ShellCopyFile(source, env.path(QStringLiteral("dst/blocker/x/a.txt")), false));
    EXPECT_FALSE(
        ShellCopyFile(env.path(QStringLiteral("src/missing")), env.path(QStringLiteral("dst/m")), false));
    EXPECT_FALSE(
        ShellCopyFile(env.path(QStringLiteral("src")), env.path(QStringLiteral("dst/folder")), false));
    EXPECT_EQ(filesBelow(env.path(QStringLiteral("dst"))),
              (QStringList{QStringLiteral("a.txt/inside"), QStringLiteral("blocker")}));
}

TEST(ShellCopyFile, ReplacesALinkInsteadOfWritingThroughIt)
{
    twtest::TestEnvironment env;
    const QString outside = env.writeFile(QStringLiteral("outside.txt"), "precious");
    const QString source = env.writeFile(QStringLiteral("src/a.txt"), "new");
    QDir().mkpath(env.path(QStringLiteral("dst")));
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
    EXPECT_TRUE(RecycleFile(file, true));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(twtest::TestEnvironment::readFile(env.dataHome() + QStringLiteral("/Trash/files/old.txt")),
              QByteArray("restore me"));
    EXPECT_TRUE(QFileInfo::exists(env.dataHome() + QStringLiteral("/Trash/info/old.txt.trashinfo")));
    EXPECT_TRUE(filesBelow(env.path(QStringLiteral("work"))).isEmpty());

    EXPECT_FALSE(RecycleFile(env.path(QStringLiteral("work/missing.txt")), true));
    const QString gone = env.writeFile(QStringLiteral("work/gone.txt"), "x");
    EXPECT_TRUE(RecycleFile(gone, false));
    EXPECT_FALSE(QFileInfo::exists(gone));
}

TEST(TemporaryFiles, OnlyThoseOfThisHostWhoseWriterIsGoneAreRemoved)
{
    twtest::TestEnvironment env;
    const QString host = TemporaryHostTag();
    const auto name = [](const QString& host, qint64 pid) {
        return QStringLiteral("t/.~tw-%1-%2-00000000deadbeef.part").arg(host).arg(pid);
    };
    const qint64 deadPid = twtest::TestEnvironment::DeadProcessId();
    const QString dead = env.writeFile(name(host, deadPid), "x");
    const QString mine = env.writeFile(name(host, ::getpid()), "x");
    const QString running = env.writeFile(name(host, ::getppid()), "x");
    // Another machine's copy in progress in a shared folder: its process ids
    // mean nothing here.
    const QString otherHost = env.writeFile(name(host + QStringLiteral("x"), deadPid), "x");
    // Names a user may well have: never taken for ours.
    const QStringList users = {QStringLiteral(".~tw-4000000-7.part"), QStringLiteral("notes.part"),
                               QStringLiteral(".~tw-%1-%2-xyz.part").arg(host).arg(deadPid),
                               QStringLiteral(".~tw-%1-0-00000000deadbeef.part").arg(host)};
    for (const QString& user : users) {
        const QString path = env.writeFile(QStringLiteral("t/") + user, "mine");
        EXPECT_FALSE(IsTransferTemporaryName(user)) << user.toStdString();
        EXPECT_FALSE(RemoveStaleTemporary(path)) << user.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path)) << user.toStdString();
    }
    EXPECT_TRUE(IsTransferTemporaryName(NewTransferTemporaryName()));
    EXPECT_NE(NewTransferTemporaryName(), NewTransferTemporaryName());
    EXPECT_TRUE(NewTransferTemporaryName().contains(host));
    EXPECT_TRUE(RemoveStaleTemporary(dead));
    EXPECT_TRUE(RemoveStaleTemporary(mine));
    EXPECT_FALSE(RemoveStaleTemporary(running));
    EXPECT_FALSE(RemoveStaleTemporary(otherHost));
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_TRUE(QFileInfo::exists(otherHost));
}
