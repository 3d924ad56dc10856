/*
 * Runs the remote operations (upload, download, time look-up, existence, deletion and folder
 * listing) against local FtpTestServer instances whose options imitate particular servers, and
 * checks both the files on disk and the command lines sent. CommandLog installs the global command
 * observer for its lifetime, so lines sent from any thread are captured. The fixture redirects
 * XDG_CACHE_HOME, creates the server home and a local folder, and lowers time-outs; teardown
 * closes the pooled connections that operations share across calls and restores the rest. Helpers
 * set and read file times to the second, build a remote side at the login folder, and list an
 * entry the way a run does, through ServerSides.
 */
#include "folders/ServerSides.h"
#include "platform/SecretProtection.h"
#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "remote/FtpTime.h"
#include "remote/ServerSettings.h"
#include "support/FtpTestServer.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

using namespace tw;
using twtest::FtpTestServer;

namespace {

qint64 utc(int y, int mo, int d, int h, int mi, int s)
{
    return *UtcSecondsFromCalendar(y, mo, d, h, mi, s);
}

// Sets the modification time to exact seconds; UTIME_NOW puts the access time at the present.
void setModified(const QString& path, qint64 utcSeconds)
{
    struct timespec times[2] = {{0, UTIME_NOW}, {time_t(utcSeconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// Returns the modification time in whole seconds, or -1 when the file cannot be stat-ed.
qint64 modified(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return status.st_mtim.tv_sec;
}

QByteArray contentOf(const QString& path)
{
    return twtest::TestEnvironment::readFile(path);
}

// Every file below folder, relative, sorted.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Records the command lines sent to servers.
class CommandLog
{
public:
    // Lines can arrive from other threads, as in the test that lists in a second thread, so every
    // access goes through the mutex.
    CommandLog()
    {
        SetFtpCommandObserver([this](const QString& line) {
            std::lock_guard lock(m_mutex);
            m_lines << line;
        });
    }
    // The observer captures this, so it must be removed before the log is destroyed.
    ~CommandLog() { SetFtpCommandObserver({}); }
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Counts lines starting with prefix, on a copy taken under the lock.
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& line : lines())
            n += line.startsWith(prefix);
        return n;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

class FtpOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(env.path(QStringLiteral("cache"))));
        QDir().mkpath(home);
        QDir().mkpath(local);
        // Generous for a live local server, short enough that a fault cannot hang the suite.
        SetFtpTimeouts({5000, 5, 5, 5000});
    }
    void TearDown() override
    {
        CloseFtpConnections();
        SetFtpTimeouts(FtpTimeouts());
        if (m_oldCache.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", m_oldCache);
    }

    // Writes content below local and sets its time, so a later upload has a known time to carry.
    QString localFile(const QString& relative, const QByteArray& content, qint64 time)
    {
        const QString path = env.writeFile(QStringLiteral("local/") + relative, content);
        setModified(path, time);
        return path;
    }
    QString serverFile(const QString& relative, const QByteArray& content, qint64 time)
    {
        const QString path = env.writeFile(QStringLiteral("server/") + relative, content);
        setModified(path, time);
        return path;
    }

    twtest::TestEnvironment env;
    const QString home = env.path(QStringLiteral("server"));
    const QString local = env.path(QStringLiteral("local"));
    QByteArray m_oldCache;
};

// Fixed past times, Old before Newer; a server's own write time is later than both.
const qint64 Old = utc(2019, 4, 5, 6, 7, 8);
const qint64 Newer = utc(2021, 5, 6, 7, 8, 9);

// A side at the login folder, as a run makes it: the password in the clear.
RemoteSide at(const QString& server, const QString& user, const QString& password)
{
    return MakeRemoteSide(server, user, password, QString());
}

QStringList levels(const QString& folder)
{
    return FtpFolderLevels(folder);
}

// A file on a server, field by field.
struct FileAt
{
    QString Server, User, Password, Folder, Name;
};

// Asks for the file's time through a fresh side; 0 means no time was found, as for a missing file
// or a folder.
TimeValue timeOf(const FileAt& file)
{
    return RemoteFileTime(at(file.Server, file.User, file.Password), levels(file.Folder), file.Name);
}

struct Listed
{
    QStringList files;  // entry texts, as a run knows them
    QStringList failed; // "server|folder"
};

// Lists an entry as a run does: through the run's server sides, each file
// known by the entry followed by its path.
Listed listRemote(const QString& entry)
{
    // Failures are recorded as host|folder, where folder is the entry's folder followed by the
    // failing subfolder's path; each listed path is appended to the entry text, which is how a run
    // names the file.
    ServerSides sides;
    const ServerEntry server = sides.entry(entry);
    Listed result;
    QStringList below;
    ListRemoteFiles(
        *server.side, below,
        [&result, &server](const QString& folder) {
            result.failed << server.host + '|' + server.folder + folder;
        },
        QString());
    for (const QString& path : below)
        result.files << entry + path;
    return result;
}

} // namespace

// A server without MFMT is asked once which older command sets a file's time
// (MDTM with a time, then SITE UTIME in its two forms); later uploads use
// only the one that worked, or none.
TEST_F(FtpOperationsTest, EachServerIsAskedOnceHowItSetsTimesAndThenOnlyThatWay)
{
    struct Case
    {
        const char* name;
        FtpTestServer::Options options;
        const char* command; // what sets the times from then on; nullptr: nothing can
        const char* ending;
    } cases[] = {
        {"MFMT", {}, "MFMT ", ""},
        {"SITE UTIME, time first", {.plain = true, .siteUtime = QStringLiteral("both")}, "SITE UTIME 20", ""},
        {"SITE UTIME, five arguments",
         {.plain = true, .siteUtime = QStringLiteral("five")},
         "SITE UTIME ",
         " UTC"},
        {"no way at all", {.plain = true}, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, named after the case with commas replaced.
        const QString folder = QString::fromLatin1(c.name).replace(QLatin1Char(','), QLatin1Char('_'));
        FtpTestServer server(home, c.options);
        const QString s = server.server(), u = server.user(), p = server.password();
        CommandLog log;
        // Four uploads, at Old plus 0 to 3 hours; several uploads show whether the probing happens
        // once or again each time.
        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("f %1.txt").arg(i);
            ASSERT_TRUE(UploadFile(localFile(folder + QLatin1Char('/') + name, "x", Old + 3600 * i),
                                   at(s, u, p), levels(folder)));
            // Where a command works, the server's file has exactly the time sent; otherwise it has
            // the server's own write time, later than Newer.
            const qint64 onServer = modified(home + QLatin1Char('/') + folder + QLatin1Char('/') + name);
            if (c.command)
                EXPECT_EQ(onServer, Old + 3600 * i);
            else
                EXPECT_GT(onServer, Newer) << "the server keeps its own time";
        }
        const QString lines = log.lines().join(QLatin1Char('\n'));
        if (!c.command) {
            // With no working form, MDTM with a time and both SITE UTIME forms are each tried once
            // in all, so three probes for four uploads.
            EXPECT_EQ(log.count(QStringLiteral("MDTM 20")) + log.count(QStringLiteral("SITE UTIME")), 3)
                << "each form is tried once: " << lines.toStdString();
        } else {
            // Lines that begin with the working command and end with its ending number exactly one
            // per upload, with at most one MDTM probe overall.
            const QStringList used = log.lines().filter(
                QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(QLatin1String(c.command)) +
                                   QStringLiteral(".*") +
                                   QRegularExpression::escape(QLatin1String(c.ending)) + QLatin1Char('$')));
            EXPECT_EQ(used.size(), 4) << lines.toStdString();
            EXPECT_LE(log.count(QStringLiteral("MDTM 20")), 1) << lines.toStdString();
        }
        // Closed here so each case starts with fresh connections.
        CloseFtpConnections();
    }
}

TEST_F(FtpOperationsTest, UploadAndDownloadCarryContentAndTimeToTheSecond)
{
    FtpTestServer server(home);
    ASSERT_TRUE(server.isRunning());
    struct Case
    {
        QString folder;
        QString name;
    } cases[] = {
        {QString(), QStringLiteral("top.txt")},
        {QStringLiteral("plain"), QStringLiteral("b c.txt")},
        {QStringLiteral("two/levels"),
         QString::fromUtf8("\xc3\x9cml\xc3\xa4ut \xe6\x97\xa5\xe6\x9c\xac.txt")},
        {QStringLiteral("/lead/and trail/"), QStringLiteral("100% #1 ?&=+.bin")},
        {QString::fromUtf8("\xc3\xa9t\xc3\xa9/x"), QStringLiteral("empty")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString() + " | " + c.name.toStdString());
        // Sizes from 70000 bytes upward, one letter per case, and one empty file.
        const QByteArray content =
            c.name == QLatin1String("empty") ? QByteArray() : QByteArray(70000 + n, char('a' + n));
        const QString source = localFile(QStringLiteral("out%1/").arg(n) + c.name, content, Newer + n);
        ASSERT_TRUE(
            UploadFile(source, at(server.server(), server.user(), server.password()), levels(c.folder)));

        // The path is built from the levels, so "/lead/and trail/" lands in lead/and trail.
        const QString onServer = home + QLatin1Char('/') + FtpFolderLevels(c.folder).join(QLatin1Char('/')) +
                                 QLatin1Char('/') + c.name;
        EXPECT_EQ(contentOf(onServer), content);
        EXPECT_EQ(modified(onServer), Newer + n);

        FileAt ref{server.server(), server.user(), server.password(), c.folder, c.name};
        // The look-up agrees with the time set on the server.
        EXPECT_EQ(timeOf(ref), TimeValueFromUtcSeconds(Newer + n));

        const QString into = env.path(QStringLiteral("in%1").arg(n));
        QDir().mkpath(into);
        ASSERT_TRUE(DownloadFile(into, at(server.server(), server.user(), server.password()),
                                 levels(c.folder), c.name));
        EXPECT_EQ(contentOf(into + QLatin1Char('/') + c.name), content);
        EXPECT_EQ(modified(into + QLatin1Char('/') + c.name), Newer + n);
        EXPECT_EQ(filesBelow(into), QStringList{c.name}) << "no temporary file stays behind";
        ++n;
    }
    QStringList expected{QStringLiteral("top.txt"), QStringLiteral("plain/b c.txt"),
                         QStringLiteral("two/levels/") + cases[2].name,
                         QStringLiteral("lead/and trail/100% #1 ?&=+.bin"),
                         cases[4].folder + QStringLiteral("/empty")};
    expected.sort();
    EXPECT_EQ(filesBelow(home), expected) << "every file landed in its folder, no temporary file left";
}

TEST_F(FtpOperationsTest, RepeatedTransfersKeepTheTimesEqual)
{
    FtpTestServer server(home);
    // Uploading the same file twice must leave the server time at the source's time, not at the
    // moment of the second upload.
    const QString source = localFile(QStringLiteral("f.txt"), "one", Newer);
    ASSERT_TRUE(UploadFile(source, at(server.server(), server.user(), server.password()),
                           levels(QStringLiteral("d"))));
    ASSERT_TRUE(UploadFile(source, at(server.server(), server.user(), server.password()),
                           levels(QStringLiteral("d"))));
    FileAt ref{server.server(), server.user(), server.password(), QStringLiteral("d"),
               QStringLiteral("f.txt")};
    EXPECT_EQ(timeOf(ref), TimeValueFromUtcSeconds(modified(source)));

    // Downloading over the source itself: the time a later comparison reads stays the same.
    ASSERT_TRUE(DownloadFile(local, at(server.server(), server.user(), server.password()),
                             levels(QStringLiteral("d")), QStringLiteral("f.txt")));
    // Downloading over the source puts its time back at Newer, so the next comparison sees no
    // change.
    EXPECT_EQ(modified(source), Newer);
    EXPECT_EQ(timeOf(ref), TimeValueFromUtcSeconds(modified(source)));
    EXPECT_EQ(filesBelow(local), QStringList{QStringLiteral("f.txt")});
}

TEST_F(FtpOperationsTest, DownloadReplacesTheTargetAndKeepsItsPermissions)
{
    FtpTestServer server(home);
    serverFile(QStringLiteral("d/script.sh"), "new content", Newer);
    const QString target = localFile(QStringLiteral("script.sh"), "old", Old);
    // Owner read, write and execute; the download replaces content and time but keeps the execute
    // bit.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(DownloadFile(local, at(server.server(), server.user(), server.password()),
                             levels(QStringLiteral("d")), QStringLiteral("script.sh")));
    EXPECT_EQ(contentOf(target), QByteArray("new content"));
    EXPECT_EQ(modified(target), Newer);
    EXPECT_TRUE(QFileInfo(target).permissions() & QFileDevice::ExeOwner);
}

TEST_F(FtpOperationsTest, TimeLookupFindsNothingInAMissingFolderAndCreatesNothing)
{
    FtpTestServer server(home);
    FileAt ref{server.server(), server.user(), server.password(), QStringLiteral("x/y"), QStringLiteral("f")};
    // 0 for a file in a folder that does not exist.
    EXPECT_EQ(timeOf(ref), 0);
    // A look-up is a read: it must never change the server.
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/x")));

    // Changed behind our back: seen in the next run.
    serverFile(QStringLiteral("x/y/f"), "data", Old);
    serverFile(QStringLiteral("x/y/folder/inner"), "data", Old);
    CloseFtpConnections();
    EXPECT_EQ(timeOf(ref), TimeValueFromUtcSeconds(Old));
    ref.Name = QStringLiteral("folder");
    EXPECT_EQ(timeOf(ref), 0) << "a folder has no file time";
    ref.Name = QStringLiteral("F");
    EXPECT_EQ(timeOf(ref), 0) << "names are compared exactly";
}

TEST_F(FtpOperationsTest, TimesReadDuringARunFollowOurOwnChanges)
{
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "LIST" : "MLSD");
        FtpTestServer server(home, {.plain = plain});
        const QString s = server.server(), u = server.user(), p = server.password();
        const QString folder = plain ? QStringLiteral("plain") : QStringLiteral("mlsd");
        // Recent enough for LIST to show hours and minutes.
        const qint64 recent = (QDateTime::currentSecsSinceEpoch() - 10 * 86400) / 60 * 60 + 8;
        // recent is rounded down to a whole minute and given 8 seconds, so MLSD shows it exactly
        // while LIST, showing minutes only, shows 8 seconds less: 1000000123 becomes 1000000080,
        // plus 8 is 1000000088, and LIST reads 1000000080.
        serverFile(folder + QStringLiteral("/other.txt"), "x", recent);
        FileAt ref{s, u, p, folder, QStringLiteral("f.txt")};
        FileAt other{s, u, p, folder, QStringLiteral("other.txt")};
        EXPECT_EQ(timeOf(ref), 0);
        const QString source = localFile(QStringLiteral("f.txt"), "data", Newer);
        ASSERT_TRUE(UploadFile(source, at(s, u, p), levels(folder)));
        const qint64 onServer = modified(home + QLatin1Char('/') + folder + QStringLiteral("/f.txt"));
        EXPECT_EQ(onServer, plain ? onServer : Newer) << "without MFMT the server sets the time";
        // A server that would not take the time keeps its own, and the file
        // counts as carrying the time we sent as long as it shows that one.
        EXPECT_EQ(timeOf(ref) / 60, TimeValueFromUtcSeconds(Newer) / 60);
        // The other file shows recent minus 8 through LIST and recent exactly through MLSD.
        EXPECT_EQ(timeOf(other), TimeValueFromUtcSeconds(plain ? recent - 8 : recent));
        // After the deletion the file has no time while its neighbour keeps one.
        ASSERT_TRUE(DeleteRemoteFile(at(s, u, p), levels(folder), QStringLiteral("f.txt")));
        EXPECT_EQ(timeOf(ref), 0);
        EXPECT_NE(timeOf(other), 0);
        CloseFtpConnections();
    }
}

// Another connection's upload or deletion that ends while a listing of its
// folder is on the way is not in that listing; what the run knows of the
// file afterwards must still be what it did. The server reads each listing
// at once and sends it late, so the change always falls inside.
TEST_F(FtpOperationsTest, ChangesMadeWhileAFolderIsListedAreNotLostWithTheListing)
{
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "LIST only" : "MLSD and MFMT");
        // The server reads each listing at once and sends it 600 ms late.
        FtpTestServer server(home, {.plain = plain, .lateListingsMs = 600});
        const QString s = server.server(), u = server.user(), p = server.password();
        const QString folder = plain ? QStringLiteral("plain") : QStringLiteral("mlsd");
        // Whole minutes, so both listing forms give the same time.
        const qint64 recent = (QDateTime::currentSecsSinceEpoch() - 10 * 86400) / 60 * 60;
        serverFile(folder + QStringLiteral("/gone.txt"), "x", recent);
        const auto ref = [&](const char* name) { return FileAt{s, u, p, folder, QLatin1String(name)}; };
        ASSERT_TRUE(
            UploadFile(localFile(QStringLiteral("first.txt"), "1", Newer), at(s, u, p), levels(folder)));
        // The first upload's time is read back by the folder's next listing.
        std::thread lister(
            [&] { EXPECT_EQ(timeOf(ref("first.txt")) / 60, TimeValueFromUtcSeconds(Newer) / 60); });
        // 200 ms lets the lister begin its listing, well inside the 600 ms delay, before the
        // upload and the deletion happen.
        QThread::msleep(200);
        ASSERT_TRUE(UploadFile(localFile(QStringLiteral("second.txt"), "2", Newer + 60), at(s, u, p),
                               levels(folder)));
        ASSERT_TRUE(DeleteRemoteFile(at(s, u, p), levels(folder), QStringLiteral("gone.txt")));
        lister.join();
        // After the late listing has arrived, the file uploaded during it is still present with
        // its sent time and the deleted one still missing: the stale listing must not outweigh
        // what this run did.
        EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(folder), QStringLiteral("second.txt")),
                  RemoteFileState::Present);
        EXPECT_EQ(timeOf(ref("second.txt")) / 60, TimeValueFromUtcSeconds(Newer + 60) / 60)
            << "the time sent counts for as long as the server shows what it made of it";
        EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(folder), QStringLiteral("gone.txt")),
                  RemoteFileState::Missing);
        CloseFtpConnections();
    }
}

TEST_F(FtpOperationsTest, ExistenceAndDeletionActInTheFilesFolder)
{
    FtpTestServer server(home);
    serverFile(QStringLiteral("a/f.txt"), "data", Old);
    serverFile(QStringLiteral("a/sub/inner"), "data", Old);
    const QString s = server.server(), u = server.user(), p = server.password();
    // A subfolder counts as present for the status query, though deletion below refuses it.
    EXPECT_TRUE(RemoteFileExists(at(s, u, p), levels(QStringLiteral("a")), QStringLiteral("f.txt")));
    EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(QStringLiteral("a")), QStringLiteral("sub")),
              RemoteFileState::Present);
    EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(QStringLiteral("a")), QStringLiteral("g.txt")),
              RemoteFileState::Missing);
    EXPECT_FALSE(RemoteFileExists(at(s, u, p), levels(QStringLiteral("a")), QStringLiteral("g.txt")));

    EXPECT_TRUE(DeleteRemoteFile(at(s, u, p), levels(QStringLiteral("a")), QStringLiteral("f.txt")));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/a/f.txt")));
    EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(QStringLiteral("a")), QStringLiteral("f.txt")),
              RemoteFileState::Missing);
    // Deleting a file already gone fails, and deleting a folder fails and keeps its content.
    EXPECT_FALSE(DeleteRemoteFile(at(s, u, p), levels(QStringLiteral("a")), QStringLiteral("f.txt")));
    EXPECT_FALSE(DeleteRemoteFile(at(s, u, p), levels(QStringLiteral("a")), QStringLiteral("sub")));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/a/sub/inner")));
}

TEST_F(FtpOperationsTest, AFolderThatCannotBeEnteredIsNeverReplacedByTheLoginFolder)
{
    FtpTestServer server(home);
    serverFile(QStringLiteral("same.txt"), "login folder copy", Old);
    serverFile(QStringLiteral("blocker"), "a file where a folder should be", Old);
    const QString s = server.server(), u = server.user(), p = server.password();
    const QString missing = QStringLiteral("missing");

    // A download from a missing folder fails rather than taking the login folder's file of the
    // same name.
    EXPECT_FALSE(DownloadFile(local, at(s, u, p), levels(missing), QStringLiteral("same.txt")));
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/same.txt")));
    // The login folder was listed and has no such folder: the file is missing there.
    EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(missing), QStringLiteral("same.txt")),
              RemoteFileState::Missing);
    // A deeper path below the missing folder is missing too.
    EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(missing + QStringLiteral("/deeper")),
                               QStringLiteral("same.txt")),
              RemoteFileState::Missing);
    // A folder that is there in some form but cannot be entered says nothing.
    EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(QStringLiteral("blocker")), QStringLiteral("same.txt")),
              RemoteFileState::Unknown);
    EXPECT_TRUE(RemoteFileExists(at(s, u, p), levels(QStringLiteral("blocker")), QStringLiteral("same.txt")))
        << "unknown never reads as missing";
    // Deletion in the missing folder leaves the login folder's copy alone.
    EXPECT_FALSE(DeleteRemoteFile(at(s, u, p), levels(missing), QStringLiteral("same.txt")));
    EXPECT_EQ(contentOf(home + QStringLiteral("/same.txt")), QByteArray("login folder copy"));
    EXPECT_FALSE(QFileInfo::exists(home + QLatin1Char('/') + missing)) << "only uploads create";

    // A folder that can be neither entered nor created: nothing lands anywhere.
    const QString source = localFile(QStringLiteral("same.txt"), "new", Newer);
    // blocker is a file, so blocker/sub can be neither entered nor created and the upload fails.
    EXPECT_FALSE(UploadFile(source, at(s, u, p), levels(QStringLiteral("blocker/sub"))));
    FileAt ref{s, u, p, QStringLiteral("blocker/sub"), QStringLiteral("same.txt")};
    EXPECT_EQ(timeOf(ref), 0);
    EXPECT_EQ(contentOf(home + QStringLiteral("/same.txt")), QByteArray("login folder copy"));
    EXPECT_EQ(filesBelow(home), (QStringList{QStringLiteral("blocker"), QStringLiteral("same.txt")}));
}

TEST_F(FtpOperationsTest, EveryRequestStartsFromTheLoginFolderOnAReusedConnection)
{
    // At the server's root, as most servers log in, and below it, as servers
    // that show users the whole file system do.
    for (const QString& login : {QString(), QStringLiteral("home/user")}) {
        SCOPED_TRACE(login.toStdString());
        const QString inLogin = login.isEmpty() ? QString() : login + QLatin1Char('/');
        FtpTestServer server(home, {.loginFolder = login});
        serverFile(inLogin + QStringLiteral("same.txt"), "top", Old);
        serverFile(inLogin + QStringLiteral("sub/same.txt"), "below", Newer);
        serverFile(inLogin + QStringLiteral("sub/deeper/same.txt"), "deepest", Newer);
        if (!login.isEmpty())
            serverFile(QStringLiteral("sub/same.txt"), "at the root, not ours", Newer);
        const QString s = server.server(), u = server.user(), p = server.password();
        CommandLog log;
        // The folders alternate between deep, login and middle levels, so a request that started
        // from wherever the previous one left the connection would find a different file or none.
        const QString folders[] = {QStringLiteral("sub/deeper"), QString(),
                                   QStringLiteral("sub"),        QString(),
                                   QStringLiteral("sub/deeper"), QStringLiteral("sub")};
        const QByteArray expected[] = {"deepest", "top", "below", "top", "deepest", "below"};
        for (int i = 0; i < 6; ++i) {
            // login.size(), 0 or 9, keeps each pass's download folders apart.
            const QString into = env.path(QStringLiteral("in%1-%2").arg(login.size()).arg(i));
            QDir().mkpath(into);
            ASSERT_TRUE(DownloadFile(into, at(s, u, p), levels(folders[i]), QStringLiteral("same.txt")));
            EXPECT_EQ(contentOf(into + QStringLiteral("/same.txt")), expected[i]) << i;
            EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(folders[i]), QStringLiteral("same.txt")),
                      RemoteFileState::Present);
        }
        // Uploads into folders old and new land below the login folder too.
        for (const QString& folder :
             {QStringLiteral("sub"), QStringLiteral("made/new"), QStringLiteral("sub")}) {
            ASSERT_TRUE(UploadFile(localFile(QStringLiteral("up.txt"), folder.toUtf8(), Newer), at(s, u, p),
                                   levels(folder)));
            EXPECT_EQ(contentOf(home + QLatin1Char('/') + inLogin + folder + QStringLiteral("/up.txt")),
                      folder.toUtf8());
        }
        EXPECT_EQ(log.count(QStringLiteral("USER ")), 2)
            << "one log-in serves every operation, one more the commands that end the uploads";
        // Folder changes use absolute paths, shown by at least four "CWD /" lines.
        EXPECT_GE(log.count(QStringLiteral("CWD /")), 4) << log.lines().join(QLatin1Char('\n')).toStdString();

        CloseFtpConnections();
        EXPECT_EQ(timeOf(FileAt{s, u, p, QString(), QStringLiteral("same.txt")}),
                  TimeValueFromUtcSeconds(Old));
        EXPECT_EQ(log.count(QStringLiteral("USER ")), 3) << "closing the connections ends the reuse";
        CloseFtpConnections();
    }
}

// After the data is confirmed, an upload's time and rename go out in one
// flight on a control connection of their own, shared by the uploads to the
// server, and name the files by their whole path.
TEST_F(FtpOperationsTest, AnUploadsTimeAndRenameGoOutTogetherOnAConnectionOfTheirOwn)
{
    FtpTestServer server(home, {.loginFolder = QStringLiteral("in")});
    const QString s = server.server(), u = server.user(), p = server.password();
    CommandLog log;
    // Times one minute apart check that each MFMT reached its own file.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(UploadFile(localFile(QStringLiteral("f%1.txt").arg(i), "x", Old + 60 * i), at(s, u, p),
                               levels(QStringLiteral("a b"))));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(modified(home + QStringLiteral("/in/a b/f%1.txt").arg(i)), Old + 60 * i);
    const QStringList lines = log.lines();
    const QString all = lines.join(QLatin1Char('\n'));
    EXPECT_EQ(log.count(QStringLiteral("USER ")), 2) << "one session, one pipeline: " << all.toStdString();
    for (int i = 0; i < 3; ++i) {
        // Commands name the file by its whole path, /in included, even though the session starts
        // in the login folder in.
        const qsizetype rnto = lines.indexOf(QStringLiteral("RNTO /in/a b/f%1.txt").arg(i));
        // At least two lines before RNTO keep both lookbacks in range.
        ASSERT_GE(rnto, 2) << all.toStdString();
        EXPECT_TRUE(lines.at(rnto - 1).startsWith(QStringLiteral("RNFR /in/a b/"))) << all.toStdString();
        EXPECT_TRUE(lines.at(rnto - 2).startsWith(QStringLiteral("MFMT "))) << all.toStdString();
        // mid(5) drops "RNFR ", so MFMT must end with the temporary name renamed next.
        EXPECT_TRUE(lines.at(rnto - 2).endsWith(lines.at(rnto - 1).mid(5))) << "the time goes on the temporary";
    }
    EXPECT_EQ(filesBelow(home + QStringLiteral("/in/a b")),
              (QStringList{QStringLiteral("f0.txt"), QStringLiteral("f1.txt"), QStringLiteral("f2.txt")}))
        << "no temporary is left";
    CloseFtpConnections();
}

TEST_F(FtpOperationsTest, PooledConnectionSurvivesTheServerClosingIt)
{
    FtpTestServer server(home);
    serverFile(QStringLiteral("f.txt"), "data", Old);
    const QString s = server.server(), u = server.user(), p = server.password();
    FileAt ref{s, u, p, QString(), QStringLiteral("f.txt")};
    EXPECT_EQ(timeOf(ref), TimeValueFromUtcSeconds(Old));
    // Two rounds, each operation after the server drops every control connection: the pooled
    // connection must be replaced, not reported as a failure.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(server.dropControlConnections());
        EXPECT_EQ(timeOf(ref), TimeValueFromUtcSeconds(Old));
        ASSERT_TRUE(server.dropControlConnections());
        EXPECT_TRUE(DownloadFile(local, at(s, u, p), levels(QString()), QStringLiteral("f.txt")));
        ASSERT_TRUE(server.dropControlConnections());
        EXPECT_TRUE(
            UploadFile(local + QStringLiteral("/f.txt"), at(s, u, p), levels(QStringLiteral("copy"))));
    }
    EXPECT_EQ(contentOf(home + QStringLiteral("/copy/f.txt")), QByteArray("data"));
}

TEST_F(FtpOperationsTest, LineBreaksInNamesOrFoldersAreRefusedBeforeAnythingIsSent)
{
    FtpTestServer server(home);
    serverFile(QStringLiteral("victim"), "keep me", Old);
    const QString s = server.server(), u = server.user(), p = server.password();
    CommandLog log;
    // CR LF, LF and CR could each carry a DELE into the command stream; a tab is refused as well.
    const QString injected[] = {QStringLiteral("x\r\nDELE victim"), QStringLiteral("x\nDELE victim"),
                                QStringLiteral("x\rDELE victim"), QStringLiteral("tab\there")};
    for (const QString& bad : injected) {
        SCOPED_TRACE(bad.toStdString());
        // A local file with the bad name tests a name taken from the source path.
        const QString source = localFile(QStringLiteral("src/") + bad, "data", Newer);
        EXPECT_FALSE(UploadFile(source, at(s, u, p), levels(QString())));
        EXPECT_FALSE(UploadFile(localFile(QStringLiteral("ok.txt"), "d", Newer), at(s, u, p), levels(bad)));
        EXPECT_FALSE(DownloadFile(local, at(s, u, p), levels(QString()), bad));
        EXPECT_FALSE(DownloadFile(local, at(s, u, p), levels(bad), QStringLiteral("victim")));
        EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(bad), QStringLiteral("victim")),
                  RemoteFileState::Unknown);
        // The bad name makes existence unknown, which reads as present.
        EXPECT_TRUE(RemoteFileExists(at(s, u, p), levels(QString()), bad));
        EXPECT_FALSE(DeleteRemoteFile(at(s, u, p), levels(QString()), bad));
        EXPECT_FALSE(DeleteRemoteFile(at(s, u, p), levels(bad), QStringLiteral("victim")));
        EXPECT_EQ(timeOf(FileAt{s, u, p, bad, QStringLiteral("victim")}), 0);
        EXPECT_EQ(timeOf(FileAt{s, u, p, QString(), bad}), 0);
        // The same characters in the user, the password or the server text also stop the request.
        EXPECT_FALSE(
            UploadFile(localFile(QStringLiteral("ok.txt"), "d", Newer), at(s, bad, p), levels(QString())));
        EXPECT_FALSE(
            UploadFile(localFile(QStringLiteral("ok.txt"), "d", Newer), at(s, u, bad), levels(QString())));
        EXPECT_FALSE(
            UploadFile(localFile(QStringLiteral("ok.txt"), "d", Newer), at(bad, u, p), levels(QString())));
    }
    // Not one command line went out for any of these.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(contentOf(home + QStringLiteral("/victim")), QByteArray("keep me"));
}

TEST_F(FtpOperationsTest, ThePasswordNeverAppearsInAnyTextAndAProtectedOneIsRevealed)
{
    FtpTestServer server(home);
    // The protected form must differ from the plain password, or nothing here would show that it
    // is revealed.
    const QString stored = ProtectSecret(server.password());
    ASSERT_NE(stored, server.password());
    const QString s = server.server(), u = server.user();
    CommandLog log;
    const QString source = localFile(QStringLiteral("f.txt"), "data", Newer);
    // A run reveals an entry's stored password once, through its server sides.
    ServerSides sides;
    // The entry carries the protected password; ServerSides reveals it when it builds the side.
    const ServerFile file = sides.file(server.entry(QStringLiteral("d"), stored) + QStringLiteral("/f.txt"));
    EXPECT_TRUE(UploadFile(source, *file.side, file.folder, file.name));
    EXPECT_EQ(RemoteFileTime(*file.side, file.folder, file.name), TimeValueFromUtcSeconds(Newer));
    EXPECT_FALSE(DownloadFile(local, at(s, u, QStringLiteral("wrong password")), levels(QStringLiteral("d")),
                              QStringLiteral("f.txt")));
    const Listed listed = listRemote(server.entry(QStringLiteral("nowhere"), stored));
    ASSERT_FALSE(listed.failed.isEmpty());
    QStringList texts = log.lines() + listed.failed;
    // Each PASS line is logged masked, at least two of them.
    EXPECT_GE(log.count(QStringLiteral("PASS ****")), 2);
    // Neither command lines nor listing failures carry the plain password.
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(server.password())) << text.toStdString();

    // A stored secret that cannot be opened is not sent as it stands.
    log.clear();
    // The marker makes the text look protected, but what follows it cannot be opened.
    const QString damaged = ProtectedSecretMarker + QStringLiteral("AAAAdamaged");
    const ServerFile unreadable =
        ServerSides().file(server.entry(QStringLiteral("d"), damaged) + QStringLiteral("/f.txt"));
    EXPECT_FALSE(UploadFile(source, *unreadable.side, unreadable.folder, unreadable.name));
    EXPECT_EQ(RemoteFileTime(*unreadable.side, unreadable.folder, unreadable.name), 0);
    // Nothing was sent, so the damaged secret never reached a server.
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(FtpOperationsTest, RefusedLoginAbsentAndSilentServersFailEveryOperation)
{
    serverFile(QStringLiteral("f.txt"), "data", Old);
    FtpTestServer refusing(home, {.refuseLogin = true});
    FtpTestServer silent(home, {.silent = true});
    ASSERT_TRUE(refusing.isRunning());
    ASSERT_TRUE(silent.isRunning());
    // Shorter time-outs, so the silent server fails quickly.
    SetFtpTimeouts({1000, 1, 1, 1000});
    // Each failure says why, as the server or the library put it.
    const struct
    {
        QString server;
        QString reason;
    } servers[] = {
        {refusing.server(), QStringLiteral("530")},
        // The greeting's time-out and the connection's run out at
        // the same second; libcurl words them "timeout" and "timed out".
        {silent.server(), QStringLiteral("time")},
        {QStringLiteral("127.0.0.1:%1").arg(FtpTestServer::closedPort()), QStringLiteral("onnect")}};
    // "onnect" matches the closed port's error with or without a capital; the refusing server's
    // user and password are used for all three servers.
    const QString u = refusing.user(), p = refusing.password();
    for (const auto& [s, reason] : servers) {
        SCOPED_TRACE(s.toStdString());
        const QString source = localFile(QStringLiteral("up.txt"), "data", Newer);
        const FileOutcome uploaded = UploadFile(source, at(s, u, p), levels(QStringLiteral("d")));
        EXPECT_FALSE(uploaded);
        EXPECT_TRUE(uploaded.reason().contains(reason)) << uploaded.reason().toStdString();
        EXPECT_FALSE(uploaded.reason().contains(p));
        const FileOutcome downloaded =
            DownloadFile(local, at(s, u, p), levels(QString()), QStringLiteral("f.txt"));
        EXPECT_FALSE(downloaded);
        EXPECT_TRUE(downloaded.reason().contains(reason)) << downloaded.reason().toStdString();
        EXPECT_TRUE(RemoteFileExists(at(s, u, p), levels(QString()), QStringLiteral("f.txt")))
            << "not known to be missing";
        EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(QString()), QStringLiteral("f.txt")),
                  RemoteFileState::Unknown);
        EXPECT_FALSE(DeleteRemoteFile(at(s, u, p), levels(QString()), QStringLiteral("f.txt")));
        EXPECT_EQ(timeOf(FileAt{s, u, p, QString(), QStringLiteral("f.txt")}), 0);
        const Listed listed = listRemote(QStringLiteral("ftp://%1/...@!@%2@!@%3@!@d").arg(s, u, p));
        EXPECT_TRUE(listed.files.isEmpty());
        // A failed listing is reported once, as the server text and the entry folder d.
        EXPECT_EQ(listed.failed, QStringList{s + QStringLiteral("|d")});
        // Failed downloads leave nothing beside the source file.
        EXPECT_EQ(filesBelow(local), QStringList{QStringLiteral("up.txt")});
    }
    EXPECT_EQ(filesBelow(home), QStringList{QStringLiteral("f.txt")});
    // Port 99999 is out of range, so the upload fails.
    EXPECT_FALSE(UploadFile(localFile(QStringLiteral("up.txt"), "data", Newer),
                            at(QStringLiteral("127.0.0.1:99999"), QStringLiteral("u"), QStringLiteral("p")),
                            levels(QString())));
}

TEST_F(FtpOperationsTest, AServersRefusalReachesTheCaller)
{
    serverFile(QStringLiteral("f.txt"), "data", Old);
    FtpTestServer server(home, {.refuseDownload = true});
    const FileOutcome downloaded = DownloadFile(local, at(server.server(), server.user(), server.password()),
                                                levels(QString()), QStringLiteral("f.txt"));
    EXPECT_FALSE(downloaded);
    // The server's reply is handed on word for word.
    EXPECT_EQ(downloaded.reason(), QStringLiteral("550 Downloads are switched off."));
    EXPECT_TRUE(filesBelow(local).isEmpty());
}

// A stop asked for while a request waits for a silent server, or while a
// listing trickles in, ends the request at once instead of when the server
// gives up.
TEST_F(FtpOperationsTest, AStopEndsARequestThatWaitsOrTrickles)
{
    QDir().mkpath(home + QStringLiteral("/d"));
    FtpTestServer silent(home, {.silent = true});
    FtpTestServer trickling(home, {.trickle = true});
    ASSERT_TRUE(silent.isRunning() && trickling.isRunning());
    // Nothing but the stop may end these requests within the test.
    SetFtpTimeouts({60000, 60, 60, 60000, 1});
    QElapsedTimer clock;
    // The check answers yes once 500 ms have passed since the clock was last started; the scope
    // guard removes it however the test ends.
    SetRemoteAbortCheck([&clock] { return clock.elapsed() > 500; });
    const auto endCheck = qScopeGuard([] { SetRemoteAbortCheck({}); });

    clock.start();
    const FileOutcome uploaded =
        UploadFile(localFile(QStringLiteral("up.txt"), "data", Newer),
                   at(silent.server(), silent.user(), silent.password()), levels(QStringLiteral("d")));
    EXPECT_FALSE(uploaded);
    // Far under the minute-long time-outs, so the stop ended the request.
    EXPECT_LT(clock.elapsed(), 20000);

    clock.start();
    const Listed listed = listRemote(trickling.entry(QStringLiteral("d"), trickling.password()));
    const bool failed = !listed.failed.isEmpty();
    const QStringList& files = listed.files;
    EXPECT_TRUE(failed);
    EXPECT_TRUE(files.isEmpty());
    EXPECT_GE(clock.elapsed(), 500) << "the listing itself must have begun";
    EXPECT_LT(clock.elapsed(), 20000);
}

TEST_F(FtpOperationsTest, AListingSlowerThanTheMinimumRateIsGivenUp)
{
    QDir().mkpath(home + QStringLiteral("/d"));
    FtpTestServer trickling(home, {.trickle = true});
    // These settings, with 1024 as the fifth value, are the only thing that can end the trickling
    // listing.
    SetFtpTimeouts({5000, 5, 2, 5000, 1024});
    QElapsedTimer clock;
    clock.start();
    const Listed listed = listRemote(trickling.entry(QStringLiteral("d"), trickling.password()));
    const bool failed = !listed.failed.isEmpty();
    const QStringList& files = listed.files;
    // Reaching this line at all is the point: the listing never ends by itself.
    EXPECT_TRUE(failed);
    EXPECT_TRUE(files.isEmpty());
    EXPECT_GE(clock.elapsed(), 2000) << "given up by the rate rule, not refused";
}

// Behind NAT the server cannot connect back: the first failed active data
// connection switches that server to passive mode for the rest of the run,
// and the run is told once. A user may choose passive mode from the start.
TEST_F(FtpOperationsTest, DataConnectionsFallBackToPassiveOrArePassiveByChoice)
{
    serverFile(QStringLiteral("d/f.txt"), "remote", Old);
    FtpTestServer server(home, {.refusePort = true});
    const QString s = server.server(), u = server.user(), p = server.password();
    // Drains notices from earlier tests, so the count below is this test's alone.
    TakeRemoteNotices();
    for (bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "passive chosen" : "fallback");
        const std::optional<FtpAddress> address = ParseFtpServer(s);
        ASSERT_TRUE(address);
        // The first settings value picks passive mode from the start; false leaves the fallback to
        // find it.
        ASSERT_TRUE(SaveServerSettings(ServerKey(*address), ServerSettings{chosen, QString()}));
        CommandLog log;
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("up%1.txt").arg(i);
            ASSERT_TRUE(UploadFile(localFile(name, "data", Newer), at(s, u, p), levels(QStringLiteral("d"))));
            EXPECT_EQ(TimeValueFromUtcSeconds(modified(home + QStringLiteral("/d/") + name)) / 60,
                      TimeValueFromUtcSeconds(Newer) / 60);
        }
        ASSERT_TRUE(DownloadFile(local, at(s, u, p), levels(QStringLiteral("d")), QStringLiteral("f.txt")));
        EXPECT_EQ(twtest::TestEnvironment::readFile(local + QStringLiteral("/f.txt")), "remote");
        // Active mode is tried once at most, before any passive connection.
        const QStringList lines = log.lines();
        // Tracks the last PORT or EPRT and the first EPSV or PASV; with passive chosen, lastActive
        // stays -1, which still compares below firstPassive.
        qsizetype lastActive = -1;
        qsizetype firstPassive = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith(QLatin1String("PORT")) || lines[i].startsWith(QLatin1String("EPRT")))
                lastActive = i;
            if (firstPassive < 0 &&
                (lines[i].startsWith(QLatin1String("EPSV")) || lines[i].startsWith(QLatin1String("PASV"))))
                firstPassive = i;
        }
        EXPECT_EQ(lastActive >= 0, !chosen);
        EXPECT_LT(lastActive, firstPassive);
        // Three uploads and one download each need a passive data connection.
        EXPECT_GE(log.count(QStringLiteral("EPSV")) + log.count(QStringLiteral("PASV")), 4);
        // The fallback tells the run once; a chosen passive mode tells nothing.
        EXPECT_EQ(TakeRemoteNotices().size(), chosen ? 0 : 1);
        CloseFtpConnections();
    }
}

TEST_F(FtpOperationsTest, ADroppedTransferLeavesNoTruncatedFileWithANewerTime)
{
    // 300000 bytes, three times the 100000 after which the server drops the data.
    const QByteArray big(300000, 'n');
    serverFile(QStringLiteral("d/big.bin"), QByteArray(300000, 'o'), Old);
    FtpTestServer server(home, {.dropAfterBytes = 100000});
    const QString s = server.server(), u = server.user(), p = server.password();

    // Upload: the server's copy stays as it was; the partial upload is removed.
    const QString source = localFile(QStringLiteral("big.bin"), big, Newer);
    EXPECT_FALSE(UploadFile(source, at(s, u, p), levels(QStringLiteral("d"))));
    EXPECT_EQ(contentOf(home + QStringLiteral("/d/big.bin")), QByteArray(300000, 'o'));
    EXPECT_EQ(modified(home + QStringLiteral("/d/big.bin")), Old);
    EXPECT_EQ(filesBelow(home), QStringList{QStringLiteral("d/big.bin")});

    // Download: the local copy stays as it was; the partial download is removed.
    setModified(source, Old);
    serverFile(QStringLiteral("d/big.bin"), big, Newer);
    EXPECT_FALSE(DownloadFile(local, at(s, u, p), levels(QStringLiteral("d")), QStringLiteral("big.bin")));
    EXPECT_EQ(contentOf(source), big);
    EXPECT_EQ(modified(source), Old);
    EXPECT_EQ(filesBelow(local), QStringList{QStringLiteral("big.bin")});

    // Small files pass the same server whole.
    serverFile(QStringLiteral("d/small.txt"), "small", Newer);
    // Below the drop limit, a small file passes whole.
    EXPECT_TRUE(DownloadFile(local, at(s, u, p), levels(QStringLiteral("d")), QStringLiteral("small.txt")));
    EXPECT_EQ(contentOf(local + QStringLiteral("/small.txt")), QByteArray("small"));
}

TEST_F(FtpOperationsTest, UploadReplacesAFileOnAServerThatWillNotRenameOverIt)
{
    serverFile(QStringLiteral("d/f.txt"), "old", Old);
    serverFile(QStringLiteral("d/dir/inner"), "keep", Old);
    FtpTestServer server(home, {.noRenameOver = true});
    const QString s = server.server(), u = server.user(), p = server.password();
    // The server will not rename onto an existing file, yet the upload still replaces it with the
    // new content and time.
    ASSERT_TRUE(UploadFile(localFile(QStringLiteral("f.txt"), "new", Newer), at(s, u, p),
                           levels(QStringLiteral("d"))));
    EXPECT_EQ(contentOf(home + QStringLiteral("/d/f.txt")), QByteArray("new"));
    EXPECT_EQ(modified(home + QStringLiteral("/d/f.txt")), Newer);

    // A folder in the file's place is neither replaced nor moved aside.
    EXPECT_FALSE(UploadFile(localFile(QStringLiteral("dir"), "file", Newer), at(s, u, p),
                            levels(QStringLiteral("d"))));
    // d/dir keeps its content and f.txt keeps the new upload; no temporary is left.
    EXPECT_EQ(filesBelow(home), (QStringList{QStringLiteral("d/dir/inner"), QStringLiteral("d/f.txt")}));
}

TEST_F(FtpOperationsTest, ServerWithListOnlyStillGivesTimesToTheMinute)
{
    // LIST shows hours and minutes for recent files only.
    const qint64 recent = (QDateTime::currentSecsSinceEpoch() - 10 * 86400) / 60 * 60;
    // 42 seconds past a whole minute; LIST shows the minute only, so the time read is recent
    // itself.
    serverFile(QStringLiteral("d/f.txt"), "data", recent + 42);
    FtpTestServer server(home, {.plain = true});
    const QString s = server.server(), u = server.user(), p = server.password();
    FileAt ref{s, u, p, QStringLiteral("d"), QStringLiteral("f.txt")};
    const TimeValue listed = timeOf(ref);
    EXPECT_EQ(listed, TimeValueFromUtcSeconds(recent));
    EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(QStringLiteral("d")), QStringLiteral("f.txt")),
              RemoteFileState::Present);
    EXPECT_EQ(RemoteFileStatus(at(s, u, p), levels(QStringLiteral("d")), QStringLiteral("g.txt")),
              RemoteFileState::Missing);
    ASSERT_TRUE(DownloadFile(local, at(s, u, p), levels(QStringLiteral("d")), QStringLiteral("f.txt")));
    // The downloaded copy takes the listed, minute-precise time, not the server's exact one.
    EXPECT_EQ(TimeValueFromUtcSeconds(modified(local + QStringLiteral("/f.txt"))), listed);
    // Uploading into e/f creates both levels.
    ASSERT_TRUE(UploadFile(local + QStringLiteral("/f.txt"), at(s, u, p), levels(QStringLiteral("e/f"))));
    EXPECT_EQ(contentOf(home + QStringLiteral("/e/f/f.txt")), QByteArray("data"));
    // A look-up in a missing folder gives 0 and creates nothing.
    EXPECT_EQ(timeOf(FileAt{s, u, p, QStringLiteral("x/y"), QStringLiteral("f.txt")}), 0);
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/x/y")));
}

TEST_F(FtpOperationsTest, ServerTextsAreReadWithOrWithoutAPort)
{
    // The port defaults to 21, a trailing slash is allowed, brackets around an IPv6 address are
    // removed, a bare IPv6 address takes the default port, and a non-ASCII host is kept as
    // written.
    struct Case
    {
        QString text;
        QString host;
        int port;
    } good[] = {
        {QStringLiteral("example.com"), QStringLiteral("example.com"), 21},
        {QStringLiteral("example.com:2121"), QStringLiteral("example.com"), 2121},
        {QStringLiteral("127.0.0.1:21/"), QStringLiteral("127.0.0.1"), 21},
        {QStringLiteral("[::1]:2121"), QStringLiteral("::1"), 2121},
        {QStringLiteral("::1"), QStringLiteral("::1"), 21},
        {QString::fromUtf8("b\xc3\xbc"
                           "cher.example"),
         QString::fromUtf8("b\xc3\xbc"
                           "cher.example"),
         21},
    };
    for (const Case& c : good) {
        const std::optional<FtpAddress> a = ParseFtpServer(c.text);
        ASSERT_TRUE(a.has_value()) << c.text.toStdString();
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
    }
    // Refused: no host, an empty, zero, too large, non-numeric or signed port, user info, a path,
    // blanks, a line end, broken brackets, a query and a bracketed non-address.
    for (const char* bad : {"", ":21", "host:", "host:0", "host:65536", "host:x", "host:+21", "user@host",
                            "host/path", "ho st", "host\r\n", "[::1", "[::1]x", "host?x", "[zz]"})
        EXPECT_FALSE(ParseFtpServer(QString::fromUtf8(bad)).has_value()) << bad;
}

TEST_F(FtpOperationsTest, TransferFolderIsPerUserAndCreatedOnDemand)
{
    const QString folder = TransferFolder();
    // The folder lies under the XDG_CACHE_HOME set in SetUp.
    EXPECT_EQ(folder, env.path(QStringLiteral("cache/Qbrix/transfer")));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Others may neither read nor write it.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
}

namespace {

// The texts below entry, in listing order.
QStringList relativeTo(const QString& entry, const QStringList& files)
{
    // Each text must start with the entry and a slash; the slash is kept, giving paths such as
    // /sub1/b.txt.
    QStringList relative;
    for (const QString& f : files) {
        EXPECT_TRUE(f.startsWith(entry + QLatin1Char('/'))) << f.toStdString();
        relative << f.mid(entry.size());
    }
    return relative;
}

// Depth first in listing order: a folder's own files come before the files of
// its subfolders, and each subfolder's files stand together.
void expectDepthFirst(const QStringList& relative)
{
    // Folders come from section(..., 0, -2), so "/a.txt" has folder "" and "/sub1/b.txt" has
    // "/sub1"; with "/sub1/b.txt" before "/a.txt", folderI "/sub1" starts with folderJ "" plus "/"
    // and the first check fails.
    for (qsizetype i = 0; i < relative.size(); ++i) {
        for (qsizetype j = i + 1; j < relative.size(); ++j) {
            const QString folderI = relative[i].section(QLatin1Char('/'), 0, -2);
            const QString folderJ = relative[j].section(QLatin1Char('/'), 0, -2);
            EXPECT_FALSE(folderJ != folderI && folderI.startsWith(folderJ + QLatin1Char('/')))
                << "files of " << folderJ.toStdString() << " come after files below it";
            // Once the walk has left a folder's subtree it never comes back.
            if (folderJ != folderI)
                continue;
            // For two files of one folder, every file between them must lie below that folder:
            // "/sub1/b.txt", "/sub3/only/x.txt", "/sub1/z.txt" fails, since the middle one is not
            // below /sub1.
            for (qsizetype k = i + 1; k < j; ++k)
                EXPECT_TRUE(relative[k].startsWith(folderI + QLatin1Char('/')))
                    << relative[k].toStdString() << " between files of " << folderI.toStdString();
        }
    }
}

} // namespace

TEST_F(FtpOperationsTest, ListsNestedFoldersDepthFirstAndReportsEmptyOnes)
{
    const QString nonAscii = QString::fromUtf8("\xc3\x9cn\xc3\xaf \xe6\x97\xa5.txt");
    // Only the safe names in tree may come back; top.txt lies outside the entry.
    for (const QString& relative :
         {QStringLiteral("tree/a.txt"), QStringLiteral("tree/d e.txt"), QStringLiteral("tree/") + nonAscii,
          QStringLiteral("tree/sub1/b.txt"), QStringLiteral("tree/sub1/deeper/c.txt"),
          QStringLiteral("tree/sub1/deeper/c2.txt"), QStringLiteral("tree/sub1/z.txt"),
          QStringLiteral("tree/sub3/only/x.txt"),
          // Names that cannot stand for one item of a folder are never handed on.
          QStringLiteral("tree/back\\slash.txt"), QStringLiteral("tree/line\nbreak.txt"),
          QStringLiteral("tree/ctl\x01.txt"), QStringLiteral("tree/sub1/cr\r.txt"),
          // Unfinished transfers are not files of the user's.
          QStringLiteral("tree/.~tw-%1-123-0123456789abcdef.part").arg(TemporaryHostTag()),
          QStringLiteral("tree/sub1/.~tw-otherhost-9-fedcba9876543210.part"), QStringLiteral("top.txt")})
        serverFile(relative, "x", Old);
    // sub2 and sub3/only/emptier hold no files and are expected as failed folders; sub3/only has a
    // file, so only its empty child is reported.
    QDir().mkpath(home + QStringLiteral("/tree/sub2"));
    QDir().mkpath(home + QStringLiteral("/tree/sub3/only/emptier"));
    // A folder with a backslash in its name is left out together with the file inside it.
    QDir().mkpath(home + QStringLiteral("/tree/back\\slash dir"));
    serverFile(QStringLiteral("tree/back\\slash dir/hidden.txt"), "x", Old);

    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "LIST" : "MLSD");
        FtpTestServer server(home, {.plain = plain});
        const QString entry = server.entry(QStringLiteral("tree"), server.password());
        const Listed listed = listRemote(entry);
        const QStringList relative = relativeTo(entry, listed.files);
        QStringList sorted = relative;
        sorted.sort();
        QStringList expected{QStringLiteral("/a.txt"),
                             QStringLiteral("/d e.txt"),
                             QStringLiteral("/") + nonAscii,
                             QStringLiteral("/sub1/b.txt"),
                             QStringLiteral("/sub1/z.txt"),
                             QStringLiteral("/sub1/deeper/c.txt"),
                             QStringLiteral("/sub1/deeper/c2.txt"),
                             QStringLiteral("/sub3/only/x.txt")};
        expected.sort();
        // Compared sorted for the set of files, while the order of the listing itself is checked
        // for depth first.
        EXPECT_EQ(sorted, expected);
        expectDepthFirst(relative);
        QStringList failed = listed.failed;
        failed.sort();
        EXPECT_EQ(failed, (QStringList{server.server() + QStringLiteral("|tree/sub2"),
                                       server.server() + QStringLiteral("|tree/sub3/only/emptier")}));
        CloseFtpConnections();
    }
}

TEST_F(FtpOperationsTest, ListingAnEntryWithoutFolderExtendsTheFolderFieldOnly)
{
    serverFile(QStringLiteral("x.txt"), "x", Old);
    serverFile(QStringLiteral("sub/y.txt"), "y", Old);
    QDir().mkpath(home + QStringLiteral("/empty"));
    FtpTestServer server(home);
    const QString entry = server.entry(QString(), server.password());
    const Listed listed = listRemote(entry);
    QStringList files = listed.files;
    files.sort();
    EXPECT_EQ(files, (QStringList{entry + QStringLiteral("/sub/y.txt"), entry + QStringLiteral("/x.txt")}));
    // With no entry folder the failure reads /empty, the subpath appended to the empty folder
    // field.
    EXPECT_EQ(listed.failed, QStringList{server.server() + QStringLiteral("|/empty")});

    // Every listed text names a file the other operations find again.
    ServerSides sides;
    // Each listed text, turned back into a side, folder and name, finds its file again.
    for (const QString& text : listed.files) {
        const ServerFile file = sides.file(text);
        EXPECT_EQ(RemoteFileTime(*file.side, file.folder, file.name), TimeValueFromUtcSeconds(Old))
            << text.toStdString();
    }
}

TEST_F(FtpOperationsTest, AnEntryFolderThatCannotBeListedIsReportedNotReplaced)
{
    serverFile(QStringLiteral("login-folder-file.txt"), "x", Old);
    QDir().mkpath(home + QStringLiteral("/empty"));
    FtpTestServer server(home);
    for (const QString& folder :
         {QStringLiteral("missing"), QStringLiteral("empty"), QStringLiteral("missing/deeper")}) {
        const Listed listed = listRemote(server.entry(folder, server.password()));
        EXPECT_TRUE(listed.files.isEmpty()) << folder.toStdString();
        // An entry folder that is missing, empty or below a missing one is reported as failed
        // under its own text, and nothing from the login folder is listed in its place.
        EXPECT_EQ(listed.failed, QStringList{server.server() + '|' + folder});
    }
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/missing"))) << "listing creates nothing";
}

TEST_F(FtpOperationsTest, AFolderLinkedIntoItselfEndsTheWalk)
{
    serverFile(QStringLiteral("tree/a.txt"), "x", Old);
    // tree/loop points at tree itself, so a walk that follows it has no end of its own.
    ASSERT_TRUE(QFile::link(QStringLiteral("."), home + QStringLiteral("/tree/loop")));
    FtpTestServer server(home);
    const QString entry = server.entry(QStringLiteral("tree"), server.password());
    const Listed listed = listRemote(entry);
    EXPECT_TRUE(listed.files.contains(entry + QStringLiteral("/a.txt")));
    // At most 70 texts are allowed, so a.txt may appear again through the loop, but the walk must
    // stop.
    EXPECT_LE(listed.files.size(), 70);
}
