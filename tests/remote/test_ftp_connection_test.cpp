/*
 * Drives RunFtpConnectionTest against local test servers and checks the messages it reports
 * through its callback. A successful run uploads the program's config.ini under a hidden temporary
 * name, reports Uploaded, downloads it back and cleans up; any other run ends in a failure message
 * that carries the server's or library's reason. The fixture points XDG_CACHE_HOME into the test
 * environment so the transfer folder can be inspected, writes the config file the run uploads, and
 * lowers time-outs; TearDown closes pooled connections and restores both. The run helper collects
 * every message in order and keeps the final report in last, which the tests read for its reason
 * and untrusted key.
 */
#include "platform/SecretProtection.h"
#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "remote/FtpConnectionTest.h"
#include "support/FtpTestServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace tw;
using twtest::FtpTestServer;

namespace {

// Lists every file under folder, hidden and system ones included, as sorted paths relative to it;
// an empty list is how the tests check that nothing was left behind.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

class FtpConnectionTestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old value is kept as a possibly null array so TearDown can tell an unset variable
        // from an empty one and restore exactly that.
        m_oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(env.path(QStringLiteral("cache"))));
        // The server's home must exist before an FtpTestServer is started on it.
        QDir().mkpath(home);
        // The run uploads this file; one test deletes it to force an upload failure.
        env.writeFile(QStringLiteral("program/config.ini"), m_config);
        // Time-outs are lowered for the tests and set back to the defaults in TearDown.
        SetFtpTimeouts({5000, 5, 5, 5000});
    }
    void TearDown() override
    {
        // Closing pooled connections keeps one test's connections from being reused by the next
        // test's servers.
        CloseFtpConnections();
        SetFtpTimeouts(FtpTimeouts());
        if (m_oldCache.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", m_oldCache);
    }

    // Runs the test and returns every message it reported, in order.
    QList<FtpTestMessage> run(const QString& serverText, const FtpTestServer& server, const QString& password,
                              const QString& folder, const std::function<void(FtpTestMessage)>& also = {})
    {
        QList<FtpTestMessage> shown;
        // The callback can fire more than once per run; each message is recorded in order and then
        // passed on to the test's own hook.
        last = RunFtpConnectionTest(serverText, server.user(), password, folder, [&](const FtpTestReport& r) {
            shown << r.message;
            if (also)
                also(r.message);
        });
        // Every run must report at least one message, and the report it returns must match the
        // last one shown, so callers can treat last as the outcome.
        EXPECT_FALSE(shown.isEmpty());
        if (!shown.isEmpty()) {
            EXPECT_EQ(last.message, shown.last());
        }
        return shown;
    }

    FtpTestReport last; // what the last run came to
    twtest::TestEnvironment env;
    // Declared after env, so env is already built when this initializer runs.
    const QString home = env.path(QStringLiteral("server"));
    const QByteArray m_config = "Product ID\r\nTandemweaver\r\n";
    QByteArray m_oldCache;
};

} // namespace

TEST_F(FtpConnectionTestTest, UploadsDownloadsAndCleansUpInTheGivenFolder)
{
    // A file of the user's that happens to share the uploaded file's name stays as it is.
    env.writeFile(QStringLiteral("server/a/b/config.ini"), "the user's own config");
    FtpTestServer server(home);
    // The empty folder means the login folder; a/b already holds a user's file of the same name,
    // and new/level does not exist yet, so the run has to create it.
    for (const QString& folder : {QString(), QStringLiteral("a/b"), QStringLiteral("new/level")}) {
        SCOPED_TRACE(folder.toStdString());
        bool checkedBetween = false;
        const QList<FtpTestMessage> shown =
            run(QStringLiteral("ftp://") + server.server(), server, server.password(), folder,
                [&](FtpTestMessage m) {
                    // Uploaded is the one point between the two transfers at which the server's
                    // copy can be inspected.
                    if (m != FtpTestMessage::Uploaded)
                        return;
                    // Reported between the upload and the download.
                    const QString dir = home + (folder.isEmpty() ? QString() : QLatin1Char('/') + folder);
                    // At that moment the uploaded copy sits in the target folder under a hidden
                    // name starting with .~tw-, and the local transfer folder holds nothing.
                    const QStringList there = QDir(dir).entryList(QDir::Files | QDir::Hidden);
                    EXPECT_TRUE(std::any_of(there.begin(), there.end(), [](const QString& n) {
                        return n.startsWith(QStringLiteral(".~tw-"));
                    }));
                    EXPECT_TRUE(filesBelow(TransferFolder()).isEmpty());
                    checkedBetween = true;
                });
        // A full success reports exactly two messages, Uploaded then DownloadSucceeded, with an
        // empty reason.
        EXPECT_EQ(shown,
                  (QList<FtpTestMessage>{FtpTestMessage::Uploaded, FtpTestMessage::DownloadSucceeded}));
        EXPECT_TRUE(last.reason.isEmpty()) << last.reason.toStdString();
        EXPECT_TRUE(checkedBetween);
        EXPECT_TRUE(filesBelow(TransferFolder()).isEmpty());
    }
    // After all three runs only the user's file is left, with its content untouched, so every test
    // copy was removed, including the one next to it in a/b.
    EXPECT_EQ(filesBelow(home), QStringList{QStringLiteral("a/b/config.ini")});
    EXPECT_EQ(twtest::TestEnvironment::readFile(home + QStringLiteral("/a/b/config.ini")),
              QByteArray("the user's own config"));
    EXPECT_TRUE(QDir(home + QStringLiteral("/new/level")).exists())
        << "the folder is created like any upload's";
}

TEST_F(FtpConnectionTestTest, AServerTextWithoutTheLowerCasePrefixIsRefusedUntried)
{
    FtpTestServer server(home);
    QStringList sent;
    SetFtpCommandObserver([&sent](const QString& line) { sent << line; });
    // No prefix, an upper-case prefix, a single slash and an empty text are each refused with
    // NotAnFtpAddress alone.
    for (const QString& text : {server.server(), QStringLiteral("FTP://") + server.server(),
                                QStringLiteral("ftp:/") + server.server(), QString()})
        EXPECT_EQ(run(text, server, server.password(), QString()),
                  QList<FtpTestMessage>{FtpTestMessage::NotAnFtpAddress})
            << text.toStdString();
    SetFtpCommandObserver({});
    // Not one command line reached a server, so the refusal happens before anything is sent.
    EXPECT_TRUE(sent.isEmpty());
    // Pins the enumerator's numeric value, so renumbering the enum fails here.
    EXPECT_EQ(int(FtpTestMessage::NotAnFtpAddress), 198);
}

TEST_F(FtpConnectionTestTest, FailuresLeadToTheirMessages)
{
    // Each failure carries its cause as the server or the library gave it.
    FtpTestServer refusing(home, {.refuseLogin = true});
    // A refused log-in ends the run at the upload step; the reason starts with the server's 530
    // reply code, and no key is given because the refusal is not about trust.
    EXPECT_EQ(run(QStringLiteral("ftp://") + refusing.server(), refusing, refusing.password(), QString()),
              QList<FtpTestMessage>{FtpTestMessage::UploadFailed});
    EXPECT_TRUE(last.reason.startsWith(QStringLiteral("530"))) << last.reason.toStdString();
    EXPECT_TRUE(last.untrustedKey.isEmpty());

    // With downloads refused the upload succeeds first, so two messages come out, and the reason
    // is the server's reply word for word.
    FtpTestServer noDownloads(home, {.refuseDownload = true});
    EXPECT_EQ(run(QStringLiteral("ftp://") + noDownloads.server(), noDownloads, noDownloads.password(),
                  QStringLiteral("d")),
              (QList<FtpTestMessage>{FtpTestMessage::Uploaded, FtpTestMessage::DownloadFailed}));
    EXPECT_EQ(last.reason, QStringLiteral("550 Downloads are switched off.")) << last.reason.toStdString();
    EXPECT_TRUE(filesBelow(TransferFolder()).isEmpty());
    // The hidden uploaded copy is deleted even though the download failed.
    EXPECT_TRUE(filesBelow(home).isEmpty()) << "the uploaded copy is removed again";

    FtpTestServer server(home);
    // The server refuses this password, and the reason must not echo it.
    const QString wrong = QStringLiteral("wrong-pass-7");
    EXPECT_EQ(run(QStringLiteral("ftp://") + server.server(), server, wrong, QString()),
              QList<FtpTestMessage>{FtpTestMessage::UploadFailed});
    EXPECT_TRUE(last.reason.startsWith(QStringLiteral("530"))) << last.reason.toStdString();
    EXPECT_FALSE(last.reason.contains(wrong));
    // A port nobody listens on gives a library error instead of a reply; the reason still must not
    // be empty or carry the password.
    EXPECT_EQ(run(QStringLiteral("ftp://127.0.0.1:%1").arg(FtpTestServer::closedPort()), server,
                  server.password(), QString()),
              QList<FtpTestMessage>{FtpTestMessage::UploadFailed});
    EXPECT_FALSE(last.reason.isEmpty());
    EXPECT_FALSE(last.reason.contains(server.password()));

    // Without the local file to upload, the run fails before creating anything on the server and
    // names the missing file.
    QFile::remove(env.path(QStringLiteral("program/config.ini")));
    EXPECT_EQ(run(QStringLiteral("ftp://") + server.server(), server, server.password(), QString()),
              QList<FtpTestMessage>{FtpTestMessage::UploadFailed});
    EXPECT_TRUE(last.reason.contains(QStringLiteral("config.ini"))) << last.reason.toStdString();
    EXPECT_TRUE(filesBelow(home).isEmpty());
}

TEST_F(FtpConnectionTestTest, AcceptsAStoredPassword)
{
    FtpTestServer server(home);
    // A protected password is revealed before log-in, and a trailing slash after the server is
    // accepted.
    EXPECT_EQ(run(QStringLiteral("ftp://") + server.server() + QStringLiteral("/"), server,
                  ProtectSecret(server.password()), QString()),
              (QList<FtpTestMessage>{FtpTestMessage::Uploaded, FtpTestMessage::DownloadSucceeded}));
}

TEST_F(FtpConnectionTestTest, EachProtocolLogsInFirstAndARefusalComesBackWithItsKey)
{
    // The log-in step sees the server as each protocol reaches it, with the
    // password revealed; a refusal ends the test before anything is sent.
    const QString password = QStringLiteral("pw of the dialog");
    // Each case gives the server text and the scheme, host and port the log-in step should be
    // handed: ports default to 21 for ftp and 22 for sftp, ftps names 990 explicitly, and an IPv6
    // host loses its brackets.
    const struct
    {
        QString serverText;
        RemoteScheme scheme;
        QString host;
        int port;
        QString refusal;      // what the log-in step says
        QString untrustedKey; // and the key it refused, if any
    } cases[] = {
        {QStringLiteral("ftp://files.example"), RemoteScheme::Ftp, QStringLiteral("files.example"), 21,
         QStringLiteral("530 Login incorrect."), QString()},
        {QStringLiteral("ftps://files.example:990"), RemoteScheme::Ftps, QStringLiteral("files.example"), 990,
         QStringLiteral("the certificate of files.example is not trusted"),
         QStringLiteral("sha256//K8hb0yXo1kZ1Vw3n8sXzS5bq3Ikq4fJx5Q7o2c1u9aE=")},
        {QStringLiteral("sftp://[::1]:2222/"), RemoteScheme::Sftp, QStringLiteral("::1"), 2222,
         QStringLiteral("the host key of ::1 is not known"),
         QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s")},
        // A server that echoes what it was sent must not carry the password into the report.
        {QStringLiteral("sftp://files.example"), RemoteScheme::Sftp, QStringLiteral("files.example"), 22,
         QStringLiteral("denied: ") + password, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverText.toStdString());
        QList<FtpLogin> logins;
        QList<FtpTestReport> shown;
        // The second callback takes the place of the real log-in: it records what it was handed
        // and answers with a refusal carrying the case's text and key.
        const FtpTestReport report = RunFtpConnectionTest(
            c.serverText, QStringLiteral("anna"), ProtectSecret(password), QString(),
            [&](const FtpTestReport& r) { shown << r; },
            [&](const FtpLogin& login) {
                logins << login;
                return FtpTestLogin{false, c.refusal, c.untrustedKey};
            });
        // Exactly one log-in per run, since the refusal ends it, and the password it sees is the
        // revealed one, not the protected form passed in.
        ASSERT_EQ(logins.size(), 1);
        EXPECT_EQ(logins[0].address.scheme, c.scheme);
        EXPECT_EQ(logins[0].address.host, c.host);
        EXPECT_EQ(logins[0].address.port, c.port);
        EXPECT_EQ(logins[0].user, QStringLiteral("anna"));
        EXPECT_EQ(logins[0].password, password);
        // The refusal yields a single UploadFailed report, the same through the callback and the
        // return value, carrying the refused key unchanged.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(report.message, FtpTestMessage::UploadFailed);
        EXPECT_EQ(shown[0].message, FtpTestMessage::UploadFailed);
        EXPECT_EQ(report.untrustedKey, c.untrustedKey);
        EXPECT_EQ(shown[0].untrustedKey, c.untrustedKey);
        // The reason may never contain the password; only where the refusal text itself lacks it
        // must the reason equal that text, so the echoing case necessarily reads differently.
        EXPECT_FALSE(report.reason.contains(password)) << report.reason.toStdString();
        if (!c.refusal.contains(password)) {
            EXPECT_EQ(report.reason, c.refusal);
        }
        // Nothing is written to the transfer folder when the run stops at log-in.
        EXPECT_TRUE(filesBelow(TransferFolder()).isEmpty());
    }
}
