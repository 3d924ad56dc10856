/*
 * Tests ServerSides, which turns server entry texts, and file texts built on them, into shared
 * RemoteSide objects holding a parsed log-in, a folder and a problem text. entry() returns the
 * side for the entry's folder plus a log-in side at the log-in folder. file() returns the log-in
 * side with the file's folder and name split off. Log-in sides are cached, so entries on the same
 * server, user and password share one object until clear(), also when threads ask at once. An
 * unusable side carries a fixed reason, which upload, time lookup and folder probe report without
 * connecting.
 */
#include "folders/Entries.h"
#include "folders/ServerSides.h"
#include "platform/SecretProtection.h"
#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QSet>

#include <thread>
#include <vector>

using namespace tw;

namespace {

// The single reason the tests expect for any bad server, user or password. It is compared for
// equality, so a change to its wording must be matched here.
const QString UnusableLogin = QStringLiteral("the server, user name or password of the entry cannot be used");

// Any server operation on the side: it must fail with the side's own problem,
// before a connection is even tried (the port is closed, and a connection
// error would say so).
FileOutcome tryUpload(const twtest::TestEnvironment& env, const RemoteSide& side)
{
    // Writes a real local source, so any failure can only come from the side.
    const QString local = env.writeFile(QStringLiteral("up.txt"), "data");
    return UploadFile(local, side, {QStringLiteral("d")});
}

} // namespace

TEST(ServerSides, AFileTextIsReadIntoItsServerFolderAndName)
{
    twtest::TestEnvironment env;
    // The cases set these rules. An omitted port gives 21. Empty user or password fields give
    // empty strings. Only the first three "@!@" separators split fields, so "a@!@b" stays a folder
    // name. IPv6 brackets are removed. Empty path segments such as in "deep//er" are dropped. The
    // last segment is the file name.
    struct Case
    {
        QString text, host;
        int port;
        QString user, password;
        QStringList folder;
        QString name;
    } cases[] = {
        {QStringLiteral("ftp://host/...@!@u@!@p@!@up/a/b.txt"),
         QStringLiteral("host"),
         21,
         QStringLiteral("u"),
         QStringLiteral("p"),
         {QStringLiteral("up"), QStringLiteral("a")},
         QStringLiteral("b.txt")},
        {QStringLiteral("ftp://host:2121/...@!@u@!@p@!@/x.txt"),
         QStringLiteral("host"),
         2121,
         QStringLiteral("u"),
         QStringLiteral("p"),
         {},
         QStringLiteral("x.txt")},
        {QStringLiteral("ftp://h/...@!@@!@@!@/sub/x y.txt"),
         QStringLiteral("h"),
         21,
         QString(),
         QString(),
         {QStringLiteral("sub")},
         QStringLiteral("x y.txt")},
        {QStringLiteral("ftp://h/...@!@u@!@p@!@a@!@b/c"),
         QStringLiteral("h"),
         21,
         QStringLiteral("u"),
         QStringLiteral("p"),
         {QStringLiteral("a@!@b")},
         QStringLiteral("c")},
        {QStringLiteral("sftp://[::1]:2222/...@!@me@!@@!@deep//er/f"),
         QStringLiteral("::1"),
         2222,
         QStringLiteral("me"),
         QString(),
         {QStringLiteral("deep"), QStringLiteral("er")},
         QStringLiteral("f")},
    };
    ServerSides sides;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const ServerFile file = sides.file(c.text);
        ASSERT_TRUE(file.side);
        EXPECT_TRUE(file.side->usable()) << file.side->problem.toStdString();
        EXPECT_EQ(file.side->login.address.host, c.host);
        EXPECT_EQ(file.side->login.address.port, c.port);
        EXPECT_EQ(file.side->login.user, c.user);
        EXPECT_EQ(file.side->login.password, c.password);
        EXPECT_TRUE(file.side->folder.isEmpty()) << "a file's side is at the login folder";
        EXPECT_EQ(file.folder, c.folder);
        EXPECT_EQ(file.name, c.name);
    }
}

TEST(ServerSides, AnEntryIsReadOnceAndItsFilesShareItsRevealedLogIn)
{
    twtest::TestEnvironment env;
    const QString stored = ProtectSecret(QStringLiteral("s3cret"));
    // The stored text must differ from the password, so the equality checked further down proves a
    // reveal took place.
    ASSERT_NE(stored, QStringLiteral("s3cret"));
    const QString entry = FormatFtpEntry(QStringLiteral("ftps://example.com:990"), QStringLiteral("ann"),
                                         stored, QStringLiteral("/site/www/"));
    ServerSides sides;
    const ServerEntry side = sides.entry(entry);
    ASSERT_TRUE(side.side && side.login);
    EXPECT_TRUE(side.side->usable());
    EXPECT_TRUE(side.passwordProblem.isEmpty());
    EXPECT_EQ(side.side->login.address.scheme, RemoteScheme::Ftps);
    EXPECT_EQ(side.side->login.password, QStringLiteral("s3cret"));
    // "/site/www/" splits into two segments, with the leading and trailing slashes dropped.
    EXPECT_EQ(side.side->folder, (QStringList{QStringLiteral("site"), QStringLiteral("www")}));
    EXPECT_TRUE(side.login->folder.isEmpty());
    // What journals, records and messages name stays as the entry writes it.
    EXPECT_EQ(side.host, QStringLiteral("example.com:990"));
    EXPECT_EQ(side.server, QStringLiteral("ftps://example.com:990"));
    EXPECT_EQ(side.user, QStringLiteral("ann"));
    EXPECT_EQ(side.folder, QStringLiteral("/site/www/"));

    // Every file of the entry, and another entry on the same log-in, find
    // the log-in made for the first: the password is not revealed again.
    const ServerFile one = sides.file(entry + QStringLiteral("/a.txt"));
    const ServerFile two = sides.file(entry + QStringLiteral("/sub/b.txt"));
    // Pointer equality: both files get the very same shared log-in object, not copies.
    EXPECT_EQ(one.side, side.login);
    EXPECT_EQ(two.side, side.login);
    const QString elsewhere = FormatFtpEntry(QStringLiteral("ftps://example.com:990"), QStringLiteral("ann"),
                                             stored, QStringLiteral("other"));
    EXPECT_EQ(sides.entry(elsewhere).login, side.login);
    const QString otherUser = FormatFtpEntry(QStringLiteral("ftps://example.com:990"), QStringLiteral("bob"),
                                             stored, QStringLiteral("/site/www/"));
    // A different user makes a different log-in, so the side is not shared.
    EXPECT_NE(sides.entry(otherUser).login, side.login);

    // The end of a run forgets what it revealed.
    sides.clear();
    // side still holds the old log-in, so its address cannot be reused. A differing pointer
    // therefore proves a new object was made after clear().
    EXPECT_NE(sides.file(entry + QStringLiteral("/a.txt")).side, side.login);
}

TEST(ServerSides, APasswordThatCannotBeRevealedMakesTheSideUnusableWithOneClearReason)
{
    twtest::TestEnvironment env;
    // A protected password whose key is not this user's.
    const QString foreign =
        QStringLiteral("$tw1$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    // Precondition: this protected text must fail to reveal in the test environment.
    ASSERT_FALSE(RevealSecret(foreign).ok);
    const QString entry = FormatFtpEntry(QStringLiteral("ftp://127.0.0.1:1"), QStringLiteral("me"), foreign,
                                         QStringLiteral("up"));
    ServerSides sides;
    const ServerEntry side = sides.entry(entry);
    EXPECT_FALSE(side.passwordProblem.isEmpty());
    // The problem text must not echo the stored protected text.
    EXPECT_FALSE(side.passwordProblem.contains(foreign));
    ASSERT_TRUE(side.side);
    EXPECT_FALSE(side.side->usable());
    EXPECT_EQ(side.side->problem, UnusableLogin);
    EXPECT_TRUE(side.side->login.password.isEmpty()) << "never the stored text as a password";

    // Its files fail with that reason without a connection being tried; the
    // reveal was made once, for the entry.
    const ServerFile file = sides.file(entry + QStringLiteral("/f.txt"));
    EXPECT_EQ(file.side, side.login);
    const FileOutcome uploaded = tryUpload(env, *file.side);
    EXPECT_FALSE(uploaded);
    EXPECT_EQ(uploaded.reason(), UnusableLogin);
    // With an unusable side the lookup gives Unknown, with the same reason, rather than a
    // connection error.
    const RemoteTime time = LookUpRemoteFileTime(*file.side, file.folder, file.name, RemoteTimeUse::Target);
    EXPECT_EQ(time.state, RemoteFileState::Unknown);
    EXPECT_EQ(time.reason, UnusableLogin);
    EXPECT_EQ(ProbeRemoteFolder(*side.side), RemoteFolderState::Unlisted);
    // Called at the end so no connection state carries into later tests.
    CloseFtpConnections();
}

TEST(ServerSides, GarbageTextIsRefusedWithAClearReasonAndNoCrash)
{
    twtest::TestEnvironment env;
    // Each of these gives the log-in reason: no text, a scheme alone, no fields, an empty host,
    // bare separators, a space in the host, a port above 65535, and a CR or LF in the user or
    // password. A CRLF in the folder gives the separate command-characters reason instead.
    const struct
    {
        QString text;
        QString problem;
    } cases[] = {
        {QString(), UnusableLogin},
        {QStringLiteral("ftp://"), UnusableLogin},
        {QStringLiteral("sftp://"), UnusableLogin},
        {QStringLiteral("ftp://h"), UnusableLogin},
        {QStringLiteral("ftp:///...@!@u@!@p@!@f"), UnusableLogin},
        {QStringLiteral("@!@@!@@!@"), UnusableLogin},
        {QStringLiteral("ftp://ho st/...@!@u@!@p@!@f"), UnusableLogin},
        {QStringLiteral("ftp://h:99999/...@!@u@!@p@!@f"), UnusableLogin},
        {QStringLiteral("ftps://h/...@!@u\r\nDELE x@!@p@!@f"), UnusableLogin},
        {QStringLiteral("ftp://h/...@!@u@!@p\n@!@f"), UnusableLogin},
        {QStringLiteral("ftp://127.0.0.1:1/...@!@u@!@p@!@f\r\nDELE x"),
         QStringLiteral("the name or folder holds characters a server command cannot carry")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A fresh ServerSides per case, so no case reuses a log-in cached by an earlier case.
        ServerSides sides;
        const ServerEntry entry = sides.entry(c.text);
        ASSERT_TRUE(entry.side && entry.login);
        EXPECT_FALSE(entry.side->usable());
        EXPECT_EQ(entry.side->problem, c.problem);
        const FileOutcome uploaded = tryUpload(env, *entry.side);
        EXPECT_FALSE(uploaded);
        EXPECT_EQ(uploaded.reason(), c.problem);
        // A file text built on the bad entry must fail too.
        const ServerFile file = sides.file(c.text + QStringLiteral("/f.txt"));
        ASSERT_TRUE(file.side);
        EXPECT_FALSE(tryUpload(env, *file.side));
    }
    CloseFtpConnections();
}

// Transfers ask for their files from several threads at once: all of them
// get the one log-in, whichever thread read the entry first.
TEST(ServerSides, ThreadsAskingAtOnceShareOneLogIn)
{
    twtest::TestEnvironment env;
    const QString entry = FormatFtpEntry(QStringLiteral("ftp://example.com"), QStringLiteral("u"),
                                         ProtectSecret(QStringLiteral("pw")), QStringLiteral("f"));
    ServerSides sides;
    // Eight threads times 50 files makes 400 lookups racing on one entry.
    constexpr int Threads = 8;
    std::vector<std::vector<const RemoteSide*>> seen(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                seen[size_t(t)].push_back(
                    sides.file(entry + QStringLiteral("/%1/%2.txt").arg(t).arg(i)).side.get());
        });
    for (std::thread& thread : threads)
        thread.join();
    QSet<const RemoteSide*> distinct;
    for (const auto& list : seen)
        for (const RemoteSide* side : list)
            distinct.insert(side);
    // Exactly one distinct address across all 400 lookups means a single log-in object was made.
    ASSERT_EQ(distinct.size(), 1);
    // The shared log-in holds the revealed password, not the stored text.
    EXPECT_EQ((*distinct.begin())->login.password, QStringLiteral("pw"));
}
