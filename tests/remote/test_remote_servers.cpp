// The FTP scenarios that every server must pass, run over the table of real
// servers in tests/support/RemoteTestServer.h, and a self-test of the server
// fixtures themselves against independent clients (Debian's curl and sftp).
#include "folders/ServerSides.h"
#include "platform/SecretProtection.h"
#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "remote/FtpTime.h"
#include "remote/ServerSettings.h"
#include "support/EngineFixture.h"
#include "support/FtpTestServer.h"
#include "support/RemoteTestServer.h"
#include "support/SshTestServer.h"
#include "support/TestEnvironment.h"
#include "support/VsftpdTestServer.h"
#include "support/ZoneGuard.h"
#include "versions/RunUndo.h"
#include "versions/VersionStore.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

using namespace tw;
using namespace twtest;

namespace {

using Contents = std::map<QString, QByteArray>;

qint64 utc(int y, int mo, int d, int h, int mi, int s)
{
    return *UtcSecondsFromCalendar(y, mo, d, h, mi, s);
}

// Twenty days ago on a whole hour: recent enough that every listing shows the
// time of day, whatever the current minute.
qint64 recentHour()
{
    return (QDateTime::currentSecsSinceEpoch() - 20 * 86400) / 3600 * 3600;
}

void setModified(const QString& path, qint64 utcSeconds)
{
    struct timespec times[2] = {{0, UTIME_NOW}, {time_t(utcSeconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

Contents readTree(const QString& root)
{
    Contents result;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        result[path.mid(root.size() + 1)] = TestEnvironment::readFile(path);
    }
    return result;
}

// A tree as lines of "path: content", for messages a person can read.
std::string shown(const Contents& tree)
{
    QStringList lines;
    for (const auto& [path, content] : tree)
        lines << path + QStringLiteral(": ") + QString::fromUtf8(content);
    return lines.join(QLatin1Char('\n')).toStdString();
}

QString joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n'));
}

// A server from the table with a temporary world around it: isolated HOME and
// XDG folders, a local folder, an engine, and short time-outs so that a fault
// cannot hang the suite. Its tests reach the server only through entry texts,
// as the program does, so each runs unchanged on every kind of server.
class RemoteServers : public ::testing::TestWithParam<RemoteServerRow>
{
protected:
    void SetUp() override
    {
        m_oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(f.env.path(QStringLiteral("cache"))));
        SetFtpTimeouts({5000, 5, 5, 5000});
        server = StartRemoteTestServer(GetParam().kind);
        ASSERT_TRUE(server && server->isRunning());
        if (auto* ssh = dynamic_cast<SshTestServer*>(server.get())) {
            ASSERT_TRUE(ssh->installClientFiles(f.env.path(QStringLiteral("home"))));
        }
        // The throwaway certificate is trusted the way a user trusts it in
        // the server dialog: its key, for this server only.
        SetRemoteStateFolder(f.env.path(QStringLiteral("state")));
        ASSERT_TRUE(TrustTestServer(*server));
        f.dir(QStringLiteral("local"));
    }

    void TearDown() override
    {
        CloseFtpConnections();
        SetRemoteStateFolder(QString());
        SetFtpTimeouts(FtpTimeouts());
        // Whatever a scenario did over TLS, no password and no file content
        // crossed in clear.
        auto* ftp = dynamic_cast<FtpTestServer*>(server.get());
        if (ftp && ftp->kind() == ServerKind::PyftpdlibTls) {
            const QStringList log = ftp->protectionLog();
            EXPECT_TRUE(log.contains(QStringLiteral("PASS control=protected"))) << joined(log).toStdString();
            for (const QString& line : log)
                EXPECT_TRUE(line.endsWith(QLatin1String("=protected"))) << line.toStdString();
        }
        // On a server that demands it, every data connection resumed the
        // log-in's TLS session: none was refused, and the server describes
        // each one after the log-in as reused.
        if (server->kind() == ServerKind::VsftpdTls) {
            const QStringList log =
                static_cast<VsftpdTestServer*>(server.get())->log().split(QLatin1Char('\n'));
            EXPECT_TRUE(log.filter(QStringLiteral("522 ")).isEmpty())
                << joined(log.filter(QStringLiteral("522 "))).toStdString();
            const QStringList data =
                log.filter(QStringLiteral("] [anonymous] DEBUG")).filter(QStringLiteral("SSL version"));
            EXPECT_FALSE(data.isEmpty());
            for (const QString& line : data)
                EXPECT_TRUE(line.contains(QLatin1String(", reused,"))) << line.toStdString();
            const QStringList logins =
                log.filter(QStringLiteral("FTP command")).filter(QStringLiteral("\"USER "));
            EXPECT_EQ(log.filter(QStringLiteral("\"AUTH TLS\"")).size(), logins.size())
                << "every log-in went over TLS";
        }
        server.reset();
        if (m_oldCache.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", m_oldCache);
    }

    // The password field as the program stores it.
    QString passwordField() const
    {
        return server->password().isEmpty() ? QString() : ProtectSecret(server->password());
    }
    QString entry(const QString& folder) const { return server->entry(folder, passwordField()); }
    // A file below an entry, found as a run finds the listed texts.
    ServerFile ref(const QString& folder, const QString& name) const
    {
        return sides.file(entry(folder) + QLatin1Char('/') + name);
    }
    FileOutcome upload(const QString& localPath, const QString& folder) const
    {
        const ServerFile r = ref(folder, QStringLiteral("x"));
        return UploadFile(localPath, *r.side, r.folder);
    }
    FileOutcome download(const QString& into, const QString& folder, const QString& name) const
    {
        const ServerFile r = ref(folder, name);
        return DownloadFile(into, *r.side, r.folder, r.name);
    }
    RemoteFileState status(const QString& folder, const QString& name) const
    {
        const ServerFile r = ref(folder, name);
        return RemoteFileStatus(*r.side, r.folder, r.name);
    }
    FileOutcome remove(const QString& folder, const QString& name) const
    {
        const ServerFile r = ref(folder, name);
        return DeleteRemoteFile(*r.side, r.folder, r.name);
    }
    TimeValue timeOf(const ServerFile& file) const
    {
        return RemoteFileTime(*file.side, file.folder, file.name);
    }
    // The run's server sides, as a run keeps them.
    mutable ServerSides sides;
    QString localFile(const QString& relative, const QByteArray& content, qint64 utcSeconds) const
    {
        const QString path = f.env.writeFile(QStringLiteral("local/") + relative, content);
        setModified(path, utcSeconds);
        return path;
    }
    QString localEntry() const { return EngineFixture::local(f.env.path(QStringLiteral("local"))); }
    qint64 copied() const { return f.engine->Stats().copied[0] + f.engine->Stats().copied[1]; }
    QString problems() const
    {
        QStringList all = f.host.failures + f.host.skips;
        for (const auto& m : f.host.messages)
            all << m.text;
        return joined(all);
    }

    // A zone away from UTC, with summer time: a time read in the wrong zone
    // is off by hours, not by nothing.
    ZoneGuard zone{"Europe/Berlin"};
    EngineFixture f;
    std::unique_ptr<RemoteTestServer> server;
    QByteArray m_oldCache;
};

std::string rowName(const ::testing::TestParamInfo<RemoteServerRow>& info)
{
    return info.param.name;
}

} // namespace

TEST_P(RemoteServers, UploadThenDownloadGivesTheSameBytes)
{
    QByteArray binary;
    for (int i = 0; i < 300000; ++i)
        binary += char((i * 7 + i / 256) & 0xff);
    struct Case
    {
        QString folder;
        QString name;
        QByteArray content;
    } cases[] = {
        {QString(), QStringLiteral("top.bin"), binary},
        {QString::fromUtf8("a b/\xc3\xbc ber"),
         QString::fromUtf8("\xc3\x9cn\xc3\xaf \xe6\x97\xa5\xe6\x9c\xac x.txt"), "lines\r\nin both\nforms\r"},
        {QStringLiteral("deep/er/est"), QStringLiteral("empty"), QByteArray()},
    };
    const qint64 when = recentHour() + 17;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString() + " | " + c.name.toStdString());
        const QString relative = c.folder.isEmpty() ? c.name : c.folder + QLatin1Char('/') + c.name;
        const QString source = localFile(QStringLiteral("out%1/").arg(n) + c.name, c.content, when);
        ASSERT_TRUE(upload(source, c.folder));
        EXPECT_EQ(server->read(relative), c.content);
        EXPECT_TRUE(QFileInfo(server->path(relative)).isFile());
        EXPECT_EQ(status(c.folder, c.name), RemoteFileState::Present);

        const QString into = f.dir(QStringLiteral("in%1").arg(n));
        ASSERT_TRUE(download(into, c.folder, c.name));
        EXPECT_EQ(TestEnvironment::readFile(into + QLatin1Char('/') + c.name), c.content);
        EXPECT_EQ(QDir(into).entryList(QDir::Files | QDir::Hidden), QStringList{c.name})
            << "no temporary file stays behind";
        ++n;
    }
}

TEST_P(RemoteServers, AListedTreeComesBackComplete)
{
    const qint64 old = utc(2019, 4, 5, 6, 7, 8);
    const QStringList files = {
        QStringLiteral("a.txt"),
        QStringLiteral("with space.txt"),
        QString::fromUtf8("\xc3\x9c"
                          "bergr\xc3\xb6\xc3\x9f"
                          "e \xe6\x97\xa5\xe6\x9c\xac.txt"),
        QStringLiteral("sub/b.txt"),
        QStringLiteral("sub/deeper/c.txt"),
        QStringLiteral("sub/deeper/c2.txt"),
        QString::fromUtf8("\xc3\xbc ber/\xd0\xb4 d.txt"),
        QStringLiteral("only/folders/below/x.bin"),
    };
    for (const QString& file : files)
        server->put(QStringLiteral("tree/") + file, "x", old);
    server->put(QStringLiteral("outside.txt"), "not below the entry", old);

    const QString listed = entry(QStringLiteral("tree"));
    QStringList paths;
    QStringList failed;
    ListRemoteFiles(
        *sides.entry(listed).side, paths, [&failed](const QString& folder) { failed << folder; }, QString());
    EXPECT_TRUE(failed.isEmpty()) << joined(failed).toStdString();
    QStringList relative;
    for (const QString& path : paths) {
        EXPECT_TRUE(path.startsWith(QLatin1Char('/'))) << path.toStdString();
        relative << path.mid(1);
        // Every file a run knows from the listing is found again by the other operations.
        EXPECT_NE(timeOf(sides.file(listed + path)), 0) << path.toStdString();
    }
    relative.sort();
    QStringList expected = files;
    expected.sort();
    EXPECT_EQ(relative, expected);
}

TEST_P(RemoteServers, AnUploadedFileHasItsLocalTimeOnTheServerToTheMinute)
{
    const struct Case
    {
        const char* name;
        qint64 time;
    } cases[] = {
        {"recent", recentHour() + 25 * 60 + 37},
        {"older than six months", utc(2019, 4, 5, 6, 7, 8)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QStringLiteral("t%1").arg(n++);
        const QString relative = folder + QStringLiteral("/f.txt");
        ASSERT_TRUE(upload(localFile(relative, "data", c.time), folder));
        // A server on which no client can set a time keeps its own; the file
        // still counts as carrying the time that was sent, as long as the
        // server shows the time it gave it.
        if (GetParam().timesSettable) {
            EXPECT_EQ(server->modified(relative) / 60, c.time / 60) << "the server holds the file's own time";
        }
        EXPECT_EQ(timeOf(ref(folder, QStringLiteral("f.txt"))) / 60, TimeValueFromUtcSeconds(c.time) / 60);
        CloseFtpConnections(); // a new run reads the time afresh
        EXPECT_EQ(timeOf(ref(folder, QStringLiteral("f.txt"))) / 60, TimeValueFromUtcSeconds(c.time) / 60)
            << "read again in a new run";
    }
}

TEST_P(RemoteServers, DeletingRemovesTheFileAndAMissingFileIsMissing)
{
    const qint64 when = recentHour();
    server->put(QStringLiteral("d/gone.txt"), "gone", when);
    server->put(QStringLiteral("d/stays.txt"), "stays", when);
    const QString folder = QStringLiteral("d");
    EXPECT_EQ(status(folder, QStringLiteral("gone.txt")), RemoteFileState::Present);
    EXPECT_TRUE(remove(folder, QStringLiteral("gone.txt")));
    EXPECT_FALSE(QFileInfo::exists(server->path(QStringLiteral("d/gone.txt"))));
    EXPECT_EQ(status(folder, QStringLiteral("gone.txt")), RemoteFileState::Missing);
    EXPECT_EQ(status(folder, QStringLiteral("never.txt")), RemoteFileState::Missing);
    const ServerFile never = ref(folder, QStringLiteral("never.txt"));
    EXPECT_FALSE(RemoteFileExists(*never.side, never.folder, never.name));
    EXPECT_FALSE(remove(folder, QStringLiteral("gone.txt")));
    EXPECT_EQ(server->read(QStringLiteral("d/stays.txt")), QByteArray("stays"));
    EXPECT_EQ(status(folder, QStringLiteral("stays.txt")), RemoteFileState::Present);
}

TEST_P(RemoteServers, ASyncRunBothWaysIsFollowedByARunThatCopiesNothing)
{
    const qint64 base = recentHour();
    const auto at = [base](int minutes) { return base + minutes * 60; };
    localFile(QStringLiteral("a.txt"), "local a", at(3) + 11);
    localFile(QStringLiteral("deep/er/b.txt"), "local b", at(4) + 22);
    localFile(QStringLiteral("both.txt"), "local newer", at(9) + 33);
    localFile(QStringLiteral("other.txt"), "local older", at(4) + 44);
    server->put(QStringLiteral("up/both.txt"), "remote older", at(5));
    server->put(QStringLiteral("up/other.txt"), "remote newer", at(8));
    server->put(QStringLiteral("up/r/c.txt"), "remote c", at(6));
    server->put(QString::fromUtf8("up/\xc3\xbc ber/\xd0\xb4 d.txt"), "remote d", at(7));
    f.addPair(localEntry(), entry(QStringLiteral("up")));

    f.engine->StartSynchronization();
    EXPECT_TRUE(problems().isEmpty()) << problems().toStdString();
    const Contents expected = {
        {"a.txt", "local a"},        {"deep/er/b.txt", "local b"},
        {"both.txt", "local newer"}, {"other.txt", "remote newer"},
        {"r/c.txt", "remote c"},     {QString::fromUtf8("\xc3\xbc ber/\xd0\xb4 d.txt"), "remote d"}};
    EXPECT_EQ(readTree(f.env.path(QStringLiteral("local"))), expected);
    EXPECT_EQ(readTree(server->path(QStringLiteral("up"))), expected);
    // Each file moves once where the client can give an upload its time;
    // elsewhere the server stamps uploads with its own clock, and the second
    // pass may fetch them back.
    if (GetParam().timesSettable)
        EXPECT_EQ(copied(), 6);
    else
        EXPECT_GE(copied(), 6);

    f.engine->StartSynchronization();
    EXPECT_EQ(copied(), 0) << "both sides agree after the first run";
    EXPECT_EQ(readTree(f.env.path(QStringLiteral("local"))), expected);
    EXPECT_EQ(readTree(server->path(QStringLiteral("up"))), expected);
}

// A pair with a side on a server remembers its last run as the server lists
// it: an edit in the minute of the last run is carried, edits on both sides
// are a conflict whose older copy is kept beside, and deletions follow.
TEST_P(RemoteServers, ThePairsRecordCatchesSameMinuteEditsConflictsAndDeletions)
{
    const qint64 base = recentHour();
    const auto at = [base](int minutes, int seconds = 0) { return base + minutes * 60 + seconds; };
    for (const char* name :
         {"keep.txt", "edit here.txt", "edit there.txt", "both.txt", "gone here.txt", "gone there.txt"})
        localFile(QLatin1String(name), QByteArray("first ") + name, at(2));
    f.state.m_configuration = f.env.path(QStringLiteral("config.ini"));
    f.state.m_options = QStringLiteral("0001010010"); // deletions follow in both directions
    f.addPair(localEntry(), entry(QStringLiteral("up")));
    f.engine->StartSynchronization();
    ASSERT_TRUE(problems().isEmpty()) << problems().toStdString();
    ASSERT_EQ(readTree(server->path(QStringLiteral("up"))), readTree(f.env.path(QStringLiteral("local"))));
    f.engine->StartSynchronization();
    ASSERT_EQ(copied(), 0) << "the first run left both sides alike";

    // The local edit keeps the minute its file had: only the record tells it apart.
    const QString local = f.env.path(QStringLiteral("local/"));
    const qint64 editedHere =
        QFileInfo(local + QStringLiteral("edit here.txt")).lastModified().toSecsSinceEpoch();
    localFile(QStringLiteral("edit here.txt"), "second, longer edit here", editedHere / 60 * 60 + 59);
    server->put(QStringLiteral("up/edit there.txt"), "second edit there", at(20));
    server->put(QStringLiteral("up/both.txt"), "both, the server's edit", at(25));
    localFile(QStringLiteral("both.txt"), "both, the later local edit", at(30, 5));
    QFile::remove(local + QStringLiteral("gone here.txt"));
    ASSERT_TRUE(QFile::remove(server->path(QStringLiteral("up/gone there.txt"))));

    f.engine->StartSynchronization();
    EXPECT_TRUE(problems().isEmpty()) << problems().toStdString();
    const QString keptAs =
        QStringLiteral("both (conflict %1).txt")
            .arg(QDateTime::fromSecsSinceEpoch(at(25)).toString(QStringLiteral("yyyy-MM-dd hhmm")));
    const Contents expected = {
        {QStringLiteral("keep.txt"), "first keep.txt"},
        {QStringLiteral("edit here.txt"), "second, longer edit here"},
        {QStringLiteral("edit there.txt"), "second edit there"},
        {QStringLiteral("both.txt"), "both, the later local edit"},
        {keptAs, "both, the server's edit"},
    };
    EXPECT_EQ(shown(readTree(f.env.path(QStringLiteral("local")))), shown(expected));
    EXPECT_EQ(shown(readTree(server->path(QStringLiteral("up")))), shown(expected));
    EXPECT_EQ(f.engine->Stats().conflicts, 1);
    EXPECT_EQ(f.engine->Stats().deletedFollowing, 2);

    f.engine->StartSynchronization();
    EXPECT_TRUE(problems().isEmpty()) << problems().toStdString();
    EXPECT_EQ(copied(), 0) << "the run after copies nothing";
    EXPECT_EQ(f.engine->Stats().conflicts + f.engine->Stats().deletedFollowing, 0);
    EXPECT_EQ(shown(readTree(f.env.path(QStringLiteral("local")))), shown(expected));
    EXPECT_EQ(shown(readTree(server->path(QStringLiteral("up")))), shown(expected));
}

TEST_P(RemoteServers, AFileListedWithoutTimeOfDayIsNotOverwrittenByAnOlderLocalFile)
{
    // Listings show files older than six months with a date and no time of
    // day. The server's report is from 15:30; the local one from 15:00 the
    // same day is older, though newer than that day's midnight. The other
    // files' times of day are asked for together and each lands on its own
    // file: the local notes are the newer ones.
    server->put(QStringLiteral("up/report.txt"), "remote, newer", utc(2020, 3, 12, 15, 30, 0));
    localFile(QStringLiteral("report.txt"), "local, older", utc(2020, 3, 12, 15, 0, 0));
    server->put(QStringLiteral("up/notes.txt"), "remote, older", utc(2020, 3, 12, 10, 0, 0));
    localFile(QStringLiteral("notes.txt"), "local, newer", utc(2020, 3, 12, 11, 0, 0));
    server->put(QStringLiteral("up/plan.txt"), "remote, a minute newer", utc(2020, 3, 12, 9, 0, 0));
    localFile(QStringLiteral("plan.txt"), "local, a minute older", utc(2020, 3, 12, 8, 59, 0));
    f.addPair(localEntry(), entry(QStringLiteral("up")));
    f.engine->StartSynchronization();
    EXPECT_EQ(server->read(QStringLiteral("up/report.txt")), QByteArray("remote, newer"));
    EXPECT_EQ(server->modified(QStringLiteral("up/report.txt")), utc(2020, 3, 12, 15, 30, 0));
    EXPECT_EQ(server->read(QStringLiteral("up/plan.txt")), QByteArray("remote, a minute newer"));
    // A server that tells no file's time of day (it sets none either) leaves
    // the run unable to say which of the same day is newer: its file stays.
    EXPECT_EQ(server->read(QStringLiteral("up/notes.txt")),
              GetParam().timesSettable ? QByteArray("local, newer") : QByteArray("remote, older"));
}

// A listing that overlapped uploads into its folder once took their expected
// times without finding the files: on a server that cannot set times the
// next pass fetched the uploads back with the upload time, and elsewhere the
// journal held no after-state, so undo refused them. Repeated, since the race
// shows in some runs only: new pairs uploaded four files at a time, each run
// again, and undone where the server keeps times.
TEST_P(RemoteServers, NewPairsUploadedFourAtATimeNeverComeBackAndAreUndoneEveryTime)
{
    constexpr int Repeats = 20;
    constexpr int Files = 12;
    const qint64 base = recentHour();
    f.state.m_keepVersions = QStringLiteral("30");
    f.state.m_options = QStringLiteral("0001010000"); // history on, four transfers at a time
    for (int rep = 0; rep < Repeats; ++rep) {
        SCOPED_TRACE(rep);
        const QString local = QStringLiteral("local%1").arg(rep);
        const QString remote = QStringLiteral("up%1").arg(rep);
        std::map<QString, qint64> times;
        for (int i = 0; i < Files; ++i) {
            const QString name = QStringLiteral("%1/f%2.txt").arg(QChar(u'a' + i % 3)).arg(i);
            times[name] = base - i * 3600 - i * 7;
            setModified(f.env.writeFile(local + QLatin1Char('/') + name, "file " + QByteArray::number(i)),
                        times[name]);
        }
        const Contents tree = readTree(f.env.path(local));
        server->makeFolder(remote);
        f.state.m_folders1.clear();
        f.state.m_folders2.clear();
        f.addPair(EngineFixture::local(f.env.path(local)), entry(remote));

        const auto unchanged = [&] {
            EXPECT_EQ(shown(readTree(f.env.path(local))), shown(tree));
            for (const auto& [name, time] : times)
                EXPECT_EQ(
                    QFileInfo(f.env.path(local + QLatin1Char('/') + name)).lastModified().toSecsSinceEpoch(),
                    time)
                    << name.toStdString();
        };
        f.engine->StartSynchronization();
        ASSERT_TRUE(problems().isEmpty()) << problems().toStdString();
        EXPECT_EQ(f.engine->Stats().copied[0], Files);
        EXPECT_EQ(f.engine->Stats().copied[1], 0) << "an upload came back";
        EXPECT_EQ(shown(readTree(server->path(remote))), shown(tree));
        unchanged();

        f.engine->StartSynchronization();
        ASSERT_TRUE(problems().isEmpty()) << problems().toStdString();
        EXPECT_EQ(copied(), 0) << "the run again moved a file";
        unchanged();

        if (!GetParam().timesSettable)
            continue;
        const UndoOutcome undone = UndoRun(f.historyFolder, LastUndoableRun(f.historyFolder),
                                           {f.state.m_folders1.at(0), f.state.m_folders2.at(0)},
                                           f.state.m_configuration, false, f.translation.get());
        CloseFtpConnections();
        EXPECT_TRUE(undone.error.isEmpty()) << undone.error.toStdString();
        EXPECT_EQ(undone.undone(), Files);
        EXPECT_EQ(undone.count(UndoStep::Kind::LeftAlone) + undone.count(UndoStep::Kind::Failed), 0);
        Contents left = readTree(server->path(remote));
        std::erase_if(left, [](const auto& file) { return file.first.startsWith(VersionsFolderName); });
        EXPECT_EQ(shown(left), "") << "the undone uploads are gone from the server";
        unchanged();
    }
}

// The run names the protocol in use when a server folder cannot be listed.
TEST_P(RemoteServers, AFolderThatCannotBeListedIsReportedWithItsProtocol)
{
    // The program's own texts, in English.
    const QString languageFile = f.env.programFolder() + QStringLiteral("/Tandemweavertrl.ini");
    QFile::remove(languageFile);
    ASSERT_TRUE(
        QFile::copy(qEnvironmentVariable("TW_SOURCE_DIR") + QStringLiteral("/resources/Tandemweavertrl.ini"),
                    languageFile));
    f.translation->LoadLanguage();
    server->makeFolder(QStringLiteral("empty"));
    f.addPair(localEntry(), entry(QStringLiteral("empty")));
    f.engine->StartSynchronization();
    const QString protocol =
        server->entry(QString(), QString()).section(QStringLiteral("://"), 0, 0).toUpper();
    QStringList said;
    for (const auto& message : f.host.messages)
        said << message.text;
    EXPECT_EQ(said.filter(QStringLiteral("on the %1 server").arg(protocol)).size(), 1)
        << joined(said).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteServers, ::testing::ValuesIn(AllRemoteServers()), rowName);

// ---------------------------------------------------------------------------
// The fixtures themselves, every kind including those the client cannot reach
// yet, checked with Debian's own clients.

namespace {

struct ToolResult
{
    int code = -1;
    QByteArray output;
};

ToolResult runTool(const QString& program, const QStringList& arguments,
                   const QByteArray& input = QByteArray())
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    ToolResult result;
    if (!p.waitForStarted(10000))
        return result;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    result.output = p.readAll();
    if (p.exitStatus() == QProcess::NormalExit)
        result.code = p.exitCode();
    return result;
}

// curl for an FTP server of the table. The log-in goes in through a config on
// standard input, never on the command line.
struct Curl
{
    const RemoteTestServer& server;

    // relative is below home(); "" or a trailing "/" names a folder.
    QString url(const QString& relative) const
    {
        const QString path = server.kind() == ServerKind::Vsftpd || server.kind() == ServerKind::VsftpdTls
                                 ? VsftpdTestServer::remoteFolder(relative)
                                 : relative;
        QStringList levels;
        for (const QString& level : path.split(QLatin1Char('/')))
            levels << QString::fromLatin1(QUrl::toPercentEncoding(level));
        QString result = QStringLiteral("ftp://%1/%2").arg(server.server(), levels.join(QLatin1Char('/')));
        if ((relative.isEmpty() || relative.endsWith(QLatin1Char('/'))) && !result.endsWith(QLatin1Char('/')))
            result += QLatin1Char('/');
        return result;
    }
    ToolResult run(QStringList arguments, const QString& pin = QString()) const
    {
        QStringList base{
            QStringLiteral("-q"),         QStringLiteral("--silent"), QStringLiteral("--show-error"),
            QStringLiteral("--max-time"), QStringLiteral("30"),       QStringLiteral("--config"),
            QStringLiteral("-")};
        if (const auto* ftp = dynamic_cast<const FtpTestServer*>(&server);
            ftp && ftp->kind() == ServerKind::PyftpdlibTls)
            base << QStringLiteral("--ftp-ssl-reqd") << QStringLiteral("--cacert") << ftp->certificatePath()
                 << QStringLiteral("--pinnedpubkey") << (pin.isEmpty() ? ftp->publicKeyPin() : pin);
        else if (!server.trustedKey().isEmpty())
            // Not signed by anyone: the pin alone says it is the server's.
            base << QStringLiteral("--ftp-ssl-reqd") << QStringLiteral("--insecure")
                 << QStringLiteral("--pinnedpubkey") << (pin.isEmpty() ? server.trustedKey() : pin);
        QByteArray config;
        if (!server.user().isEmpty())
            config = "user = \"" + server.user().toUtf8() + ':' + server.password().toUtf8() + "\"\n";
        return runTool(QStringLiteral("/usr/bin/curl"), base + arguments, config);
    }
};

// sftp in batch mode against an SSH server of the table, trusting only its
// known_hosts line and offering only its key; nothing from the real home.
ToolResult runSftp(const SshTestServer& server, const QString& knownHosts, const QByteArray& batch)
{
    return runTool(QStringLiteral("/usr/bin/sftp"),
                   {QStringLiteral("-b"),
                    QStringLiteral("-"),
                    QStringLiteral("-F"),
                    QStringLiteral("/dev/null"),
                    QStringLiteral("-i"),
                    server.privateKeyPath(),
                    QStringLiteral("-o"),
                    QStringLiteral("IdentitiesOnly=yes"),
                    QStringLiteral("-o"),
                    QStringLiteral("IdentityAgent=none"),
                    QStringLiteral("-o"),
                    QStringLiteral("UserKnownHostsFile=") + knownHosts,
                    QStringLiteral("-o"),
                    QStringLiteral("GlobalKnownHostsFile=/dev/null"),
                    QStringLiteral("-o"),
                    QStringLiteral("StrictHostKeyChecking=yes"),
                    QStringLiteral("-o"),
                    QStringLiteral("BatchMode=yes"),
                    QStringLiteral("-o"),
                    QStringLiteral("ConnectTimeout=20"),
                    QStringLiteral("-P"),
                    QString::number(server.port()),
                    server.user() + QStringLiteral("@127.0.0.1")},
                   batch);
}

// Sends one command line on a fresh plain connection and returns the reply
// code, for what no well-behaved client would send.
QByteArray sendOneCommand(int port, const QByteArray& command)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    timeval wait = {10, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    QByteArray received;
    const auto readLine = [&]() {
        QByteArray line;
        char c = 0;
        while (::recv(s, &c, 1, 0) == 1 && c != '\n')
            line += c;
        return line;
    };
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        readLine(); // the greeting
        const QByteArray line = command + "\r\n";
        if (::send(s, line.constData(), size_t(line.size()), MSG_NOSIGNAL) == line.size())
            received = readLine().left(3);
    }
    ::close(s);
    return received;
}

class RemoteServerFixtures : public ::testing::TestWithParam<RemoteServerRow>
{
protected:
    TestEnvironment env;
};

} // namespace

TEST_P(RemoteServerFixtures, StartsAndServesItsFolderToAnIndependentClient)
{
    std::unique_ptr<RemoteTestServer> server = StartRemoteTestServer(GetParam().kind);
    ASSERT_TRUE(server && server->isRunning());
    EXPECT_EQ(server->kind(), GetParam().kind);
    EXPECT_GT(server->port(), 0);
    EXPECT_EQ(server->server(), QStringLiteral("127.0.0.1:%1").arg(server->port()));
    ASSERT_TRUE(QFileInfo(server->home()).isDir());
    EXPECT_TRUE(QDir(server->home()).isEmpty());
    server->put(QStringLiteral("check/hello.txt"), "hello from the server", utc(2021, 5, 6, 7, 8, 9));
    EXPECT_EQ(server->modified(QStringLiteral("check/hello.txt")), utc(2021, 5, 6, 7, 8, 9));
    const QString upload = env.writeFile(QStringLiteral("up.txt"), "hello from the client");
    const QString fetched = env.path(QStringLiteral("fetched.txt"));

    if (GetParam().kind == ServerKind::Sshd) {
        const auto& ssh = dynamic_cast<const SshTestServer&>(*server);
        EXPECT_TRUE(ssh.entry(QStringLiteral("f"), QStringLiteral("ignored"))
                        .startsWith(QStringLiteral("sftp://127.0.0.1:%1/...@!@").arg(ssh.port())));
        const QString knownHosts =
            env.writeFile(QStringLiteral("known_hosts"), ssh.knownHostsLine().toLatin1());
        const ToolResult r = runSftp(ssh, knownHosts,
                                     "pwd\nget check/hello.txt " + QFile::encodeName(fetched) + "\nput " +
                                         QFile::encodeName(upload) + " check/up.txt\nls check\n");
        ASSERT_EQ(r.code, 0) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains("Remote working directory: " + QFile::encodeName(ssh.home())))
            << r.output.toStdString();
        EXPECT_TRUE(r.output.contains("check/hello.txt")) << r.output.toStdString();
    } else {
        const Curl curl{*server};
        EXPECT_TRUE(
            server->entry(QStringLiteral("f"), QStringLiteral("pw"))
                .startsWith((GetParam().secure ? QStringLiteral("ftps://") : QStringLiteral("ftp://")) +
                            server->server() + QStringLiteral("/...@!@")));
        ToolResult r = curl.run({curl.url(QStringLiteral("check/")), QStringLiteral("--list-only")});
        ASSERT_EQ(r.code, 0) << r.output.toStdString();
        EXPECT_EQ(r.output.trimmed(), QByteArray("hello.txt"));
        r = curl.run({curl.url(QStringLiteral("check/hello.txt")), QStringLiteral("-o"), fetched});
        ASSERT_EQ(r.code, 0) << r.output.toStdString();
        r = curl.run({QStringLiteral("-T"), upload, curl.url(QStringLiteral("check/up.txt"))});
        ASSERT_EQ(r.code, 0) << r.output.toStdString();
    }
    EXPECT_EQ(TestEnvironment::readFile(fetched), QByteArray("hello from the server"));
    EXPECT_EQ(server->read(QStringLiteral("check/up.txt")), QByteArray("hello from the client"));
}

using FtpServerFixtures = RemoteServerFixtures;

TEST_P(FtpServerFixtures, OffersTheCommandsItsRowStandsFor)
{
    std::unique_ptr<RemoteTestServer> server = StartRemoteTestServer(GetParam().kind);
    ASSERT_TRUE(server && server->isRunning());
    const Curl curl{*server};
    const ToolResult r =
        curl.run({QStringLiteral("-v"), QStringLiteral("-Q"), QStringLiteral("FEAT"), curl.url(QString())});
    QStringList features;
    for (const QByteArray& line : r.output.split('\n'))
        if (line.startsWith("<  "))
            features << QString::fromLatin1(line.mid(3).trimmed().split(' ').value(0));
    ASSERT_FALSE(features.isEmpty()) << r.output.toStdString();
    const bool modern = GetParam().kind == ServerKind::Pyftpdlib ||
                        GetParam().kind == ServerKind::PyftpdlibTls ||
                        GetParam().kind == ServerKind::PyftpdlibShipped;
    EXPECT_EQ(features.contains(QStringLiteral("MLST")), modern) << joined(features).toStdString();
    EXPECT_EQ(features.contains(QStringLiteral("MFMT")), modern) << joined(features).toStdString();
    EXPECT_EQ(features.contains(QStringLiteral("MDTM")), GetParam().kind != ServerKind::PyftpdlibPlain)
        << joined(features).toStdString();
}

INSTANTIATE_TEST_SUITE_P(AllServers, RemoteServerFixtures, ::testing::ValuesIn(AllRemoteServers()), rowName);

namespace {

std::vector<RemoteServerRow> ftpRows()
{
    std::vector<RemoteServerRow> rows;
    for (const RemoteServerRow& row : AllRemoteServers())
        if (row.kind != ServerKind::Sshd)
            rows.push_back(row);
    return rows;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(AllFtpServers, FtpServerFixtures, ::testing::ValuesIn(ftpRows()), rowName);

TEST(RemoteServerFixture, TlsServerAnswersToItsPinAndRecordsWhatCrossedProtected)
{
    TestEnvironment env;
    FtpTestServer server(QString(), {.tls = true});
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(server.kind(), ServerKind::PyftpdlibTls);
    EXPECT_TRUE(server.publicKeyPin().startsWith(QLatin1String("sha256//")));
    EXPECT_EQ(QByteArray::fromBase64(server.publicKeyPin().mid(8).toLatin1()).size(), 32);
    EXPECT_TRUE(
        TestEnvironment::readFile(server.certificatePath()).startsWith("-----BEGIN CERTIFICATE-----"));
    server.put(QStringLiteral("d/f.txt"), "secret content", utc(2021, 5, 6, 7, 8, 9));
    const Curl curl{server};

    // curl checks the certificate for 127.0.0.1 against the file and the pin.
    const QString upload = env.writeFile(QStringLiteral("up.txt"), "more");
    ASSERT_EQ(curl.run({QStringLiteral("-T"), upload, curl.url(QStringLiteral("d/up.txt"))}).code, 0);
    ASSERT_EQ(curl.run({curl.url(QStringLiteral("d/"))}).code, 0);
    const ToolResult got = curl.run({curl.url(QStringLiteral("d/f.txt"))});
    ASSERT_EQ(got.code, 0) << got.output.toStdString();
    EXPECT_EQ(got.output, QByteArray("secret content"));
    EXPECT_EQ(server.protectionLog(),
              (QStringList{QStringLiteral("PASS control=protected"), QStringLiteral("STOR data=protected"),
                           QStringLiteral("PASS control=protected"), QStringLiteral("LIST data=protected"),
                           QStringLiteral("PASS control=protected"), QStringLiteral("RETR data=protected")}));

    // Another key behind the same name is refused (CURLE_SSL_PINNEDPUBKEYNOTMATCH).
    EXPECT_EQ(curl.run({curl.url(QStringLiteral("d/f.txt"))},
                       QStringLiteral("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="))
                  .code,
              90);
    // A client without TLS is not let in.
    const ToolResult refused =
        runTool(QStringLiteral("/usr/bin/curl"),
                {QStringLiteral("-q"), QStringLiteral("-sS"), QStringLiteral("--config"), QStringLiteral("-"),
                 curl.url(QStringLiteral("d/f.txt"))},
                "user = \"tester:wrong\"\n");
    EXPECT_NE(refused.code, 0);
    EXPECT_FALSE(refused.output.contains("secret content"));
    // A password sent in clear shows in the log, which is what makes the log
    // a proof; the password itself never does.
    const QByteArray reply = sendOneCommand(server.port(), "PASS not-the-real-one");
    EXPECT_TRUE(reply.startsWith('5')) << reply.toStdString();
    const QStringList log = server.protectionLog();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.back(), QStringLiteral("PASS control=clear"));
    EXPECT_EQ(TestEnvironment::readFile(server.certificatePath()).contains("PRIVATE"), false);
    for (const QString& line : log)
        EXPECT_FALSE(line.contains(QLatin1String("not-the-real-one")) || line.contains(server.password()));
}

// A certificate nobody trusted ends the connection right after the
// handshake: no log-in of any kind, no second connection, and the refusal
// says why and names the key to trust.
TEST(RemoteServerFixture, AnUntrustedCertificateEndsTheConnectionBeforeAnyLogIn)
{
    TestEnvironment env;
    SetRemoteStateFolder(env.path(QStringLiteral("state")));
    SetFtpTimeouts({5000, 5, 5, 5000});
    VsftpdTestServer server(true);
    ASSERT_TRUE(server.isRunning());
    const QString local = env.writeFile(QStringLiteral("up.txt"), "data");
    ServerSides sides;
    const ServerFile ref =
        sides.file(server.entry(QStringLiteral("d"), QString()) + QStringLiteral("/up.txt"));
    const FileOutcome outcome = UploadFile(local, *ref.side, ref.folder);
    CloseFtpConnections();
    SetFtpTimeouts(FtpTimeouts());
    SetRemoteStateFolder(QString());
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.reason().contains(QStringLiteral("not signed by an authority")))
        << outcome.reason().toStdString();
    EXPECT_TRUE(outcome.reason().contains(server.trustedKey())) << outcome.reason().toStdString();
    const QStringList log = server.log().split(QLatin1Char('\n'));
    EXPECT_EQ(log.filter(QStringLiteral("\"AUTH TLS\"")).size(), 1)
        << "one connection: " << server.log().toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("\"USER")).isEmpty()) << server.log().toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("\"PASS")).isEmpty()) << server.log().toStdString();
}

TEST(CertificateRefusal, SaysWhyInWordsAUserCanActOn)
{
    const struct
    {
        const char* library;
        const char* reason;
    } cases[] = {
        {"SSL certificate problem: certificate has expired", "it has expired"},
        {"SSL certificate problem: certificate is not yet valid", "it is not valid yet"},
        {"SSL: no alternative certificate subject name matches target host name 'files.example'",
         "it is made for another host name"},
        {"SSL: certificate subject name 'a.example' does not match target host name 'b.example'",
         "it is made for another host name"},
        {"SSL certificate problem: self-signed certificate",
         "it is not signed by an authority this system trusts"},
        {"SSL certificate problem: unable to get local issuer certificate",
         "it is not signed by an authority this system trusts"},
        {"", "it is not signed by an authority this system trusts"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CertificateRefusalReason(QString::fromLatin1(c.library)), QString::fromLatin1(c.reason))
            << c.library;
}

TEST(RemoteServerFixture, SshServerTrustsItsKnownHostsLineAndNamesItsFingerprint)
{
    TestEnvironment env;
    SshTestServer server;
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(server.password(), QString());
    EXPECT_TRUE(server.knownHostsLine().startsWith(
        QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 AAAA").arg(server.port())))
        << server.knownHostsLine().toStdString();
    EXPECT_TRUE(
        TestEnvironment::readFile(server.privateKeyPath()).startsWith("-----BEGIN OPENSSH PRIVATE KEY-----"));
    EXPECT_TRUE(TestEnvironment::readFile(server.publicKeyPath()).startsWith("ssh-ed25519 AAAA"));

    // The fingerprint is that of the key the server shows.
    const ToolResult scanned =
        runTool(QStringLiteral("/usr/bin/ssh-keyscan"),
                {QStringLiteral("-p"), QString::number(server.port()), QStringLiteral("-t"),
                 QStringLiteral("ed25519"), QStringLiteral("127.0.0.1")});
    ASSERT_EQ(scanned.code, 0) << scanned.output.toStdString();
    QByteArray keyLine;
    for (const QByteArray& line : scanned.output.split('\n'))
        if (line.startsWith('['))
            keyLine = line;
    EXPECT_EQ(keyLine, server.knownHostsLine().toLatin1());
    const QString scannedFile = env.writeFile(QStringLiteral("scanned"), keyLine + '\n');
    const ToolResult print = runTool(QStringLiteral("/usr/bin/ssh-keygen"),
                                     {QStringLiteral("-l"), QStringLiteral("-f"), scannedFile});
    ASSERT_EQ(print.code, 0) << print.output.toStdString();
    EXPECT_EQ(print.output.split(' ').value(1), server.hostKeyFingerprint().toLatin1());

    // A client that trusts another host key does not connect.
    SshTestServer other;
    ASSERT_TRUE(other.isRunning());
    const QString wrong =
        env.writeFile(QStringLiteral("wrong_known_hosts"),
                      other.knownHostsLine()
                          .replace(QString::number(other.port()), QString::number(server.port()))
                          .toLatin1());
    EXPECT_NE(runSftp(server, wrong, "pwd\n").code, 0);

    // The client files land in the test's own HOME, and only there.
    const QString home = env.path(QStringLiteral("home"));
    ASSERT_TRUE(server.installClientFiles(home));
    EXPECT_EQ(TestEnvironment::readFile(home + QStringLiteral("/.ssh/id_ed25519")),
              TestEnvironment::readFile(server.privateKeyPath()));
    EXPECT_EQ(TestEnvironment::readFile(home + QStringLiteral("/.ssh/known_hosts")).trimmed(),
              server.knownHostsLine().toLatin1());
    EXPECT_EQ(QFileInfo(home + QStringLiteral("/.ssh/id_ed25519")).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              0);
    EXPECT_EQ(runSftp(server, home + QStringLiteral("/.ssh/known_hosts"), "pwd\n").code, 0);
}

TEST(RemoteServerFixture, VsftpdSetsTimesThroughMdtmAndListsOldFilesWithoutTimeOfDay)
{
    TestEnvironment env;
    VsftpdTestServer server;
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(server.entry(QStringLiteral("a/b"), QStringLiteral("ignored")),
              QStringLiteral("ftp://%1/...@!@@!@@!@pub/a/b").arg(server.server()));
    EXPECT_EQ(server.entry(QString(), QString()),
              QStringLiteral("ftp://%1/...@!@@!@@!@pub").arg(server.server()));
    server.put(QStringLiteral("d/old.txt"), "old", utc(2020, 3, 12, 15, 30, 0));
    server.put(QStringLiteral("d/set.txt"), "set", utc(2021, 5, 6, 7, 8, 9));
    const Curl curl{server};

    ToolResult r = curl.run({curl.url(QStringLiteral("d/"))});
    ASSERT_EQ(r.code, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("Mar 12  2020 old.txt")) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains("15:30")) << r.output.toStdString();

    r = curl.run(
        {QStringLiteral("-Q"),
         QStringLiteral("MDTM 20190405060708 ") + VsftpdTestServer::remoteFolder(QStringLiteral("d/set.txt")),
         curl.url(QString())});
    ASSERT_EQ(r.code, 0) << r.output.toStdString();
    EXPECT_EQ(server.modified(QStringLiteral("d/set.txt")), utc(2019, 4, 5, 6, 7, 8));

    // What an anonymous session wrote is the server account's, and a
    // file the test put there can be renamed and deleted by it.
    const QString upload = env.writeFile(QStringLiteral("up.txt"), "up");
    ASSERT_EQ(curl.run({QStringLiteral("-T"), upload, curl.url(QStringLiteral("d/new/up.txt")),
                        QStringLiteral("--ftp-create-dirs")})
                  .code,
              0);
    EXPECT_EQ(server.read(QStringLiteral("d/new/up.txt")), QByteArray("up"));
    r = curl.run({QStringLiteral("-Q"),
                  QStringLiteral("DELE ") + VsftpdTestServer::remoteFolder(QStringLiteral("d/old.txt")),
                  curl.url(QString())});
    ASSERT_EQ(r.code, 0) << r.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(server.path(QStringLiteral("d/old.txt"))));
}
