#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "remote/FtpConnectionTest.h"
#include "platform/SecretProtection.h"
#include "support/FtpTestServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace tw;
using twtest::FtpTestServer;

namespace {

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
        m_oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(env.path(QStringLiteral("cache"))));
        QDir().mkpath(home);
        env.writeFile(QStringLiteral("program/config.ini"), m_config);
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

    // Runs the test and returns every message it reported, in order.
    QList<FtpTestMessage> run(const QString& serverText, const FtpTestServer& server, const QString& password,
                              const QString& folder, const std::function<void(FtpTestMessage)>& also = {})
    {
        QList<FtpTestMessage> shown;
        const FtpTestMessage last =
            RunFtpConnectionTest(serverText, server.user(), password, folder, [&](FtpTestMessage m) {
                shown << m;
                if (also)
                    also(m);
            });
        EXPECT_FALSE(shown.isEmpty());
        if (!shown.isEmpty()) {
            EXPECT_EQ(last, shown.last());
        }
        return shown;
    }

    twtest::TestEnvironment env;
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
    for (const QString& folder : {QString(), QStringLiteral("a/b"), QStringLiteral("new/level")}) {
        SCOPED_TRACE(folder.toStdString());
        bool checkedBetween = false;
        const QList<FtpTestMessage> shown =
            run(QStringLiteral("ftp://") + server.server(), server, server.password(), folder,
                [&](FtpTestMessage m) {
                    if (m != FtpTestMessage::Uploaded)
                        return;
                    // Reported between the upload and the download.
                    const QString dir = home + (folder.isEmpty() ? QString() : QLatin1Char('/') + folder);
                    const QStringList there = QDir(dir).entryList(QDir::Files | QDir::Hidden);
                    EXPECT_TRUE(std::any_of(there.begin(), there.end(), [](const QString& n) {
                        return n.startsWith(QStringLiteral(".~tw-"));
                    }));
                    EXPECT_TRUE(filesBelow(TransferFolder()).isEmpty());
                    checkedBetween = true;
                });
        EXPECT_EQ(shown,
                  (QList<FtpTestMessage>{FtpTestMessage::Uploaded, FtpTestMessage::DownloadSucceeded}));
        EXPECT_TRUE(checkedBetween);
        EXPECT_TRUE(filesBelow(TransferFolder()).isEmpty());
    }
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
    for (const QString& text : {server.server(), QStringLiteral("FTP://") + server.server(),
                                QStringLiteral("ftp:/") + server.server(), QString()})
        EXPECT_EQ(run(text, server, server.password(), QString()),
                  QList<FtpTestMessage>{FtpTestMessage::NotAnFtpAddress})
            << text.toStdString();
    SetFtpCommandObserver({});
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(int(FtpTestMessage::NotAnFtpAddress), 198);
}

TEST_F(FtpConnectionTestTest, FailuresLeadToTheirMessages)
{
    FtpTestServer refusing(home, {.refuseLogin = true});
    EXPECT_EQ(run(QStringLiteral("ftp://") + refusing.server(), refusing, refusing.password(), QString()),
              QList<FtpTestMessage>{FtpTestMessage::UploadFailed});

    FtpTestServer noDownloads(home, {.refuseDownload = true});
    EXPECT_EQ(run(QStringLiteral("ftp://") + noDownloads.server(), noDownloads, noDownloads.password(),
                  QStringLiteral("d")),
              (QList<FtpTestMessage>{FtpTestMessage::Uploaded, FtpTestMessage::DownloadFailed}));
    EXPECT_TRUE(filesBelow(TransferFolder()).isEmpty());
    EXPECT_TRUE(filesBelow(home).isEmpty()) << "the uploaded copy is removed again";

    FtpTestServer server(home);
    EXPECT_EQ(run(QStringLiteral("ftp://") + server.server(), server, QStringLiteral("wrong"), QString()),
              QList<FtpTestMessage>{FtpTestMessage::UploadFailed});
    EXPECT_EQ(run(QStringLiteral("ftp://127.0.0.1:%1").arg(FtpTestServer::closedPort()), server,
                  server.password(), QString()),
              QList<FtpTestMessage>{FtpTestMessage::UploadFailed});

    QFile::remove(env.path(QStringLiteral("program/config.ini")));
    EXPECT_EQ(run(QStringLiteral("ftp://") + server.server(), server, server.password(), QString()),
              QList<FtpTestMessage>{FtpTestMessage::UploadFailed});
    EXPECT_TRUE(filesBelow(home).isEmpty());
}

TEST_F(FtpConnectionTestTest, AcceptsAStoredPassword)
{
    FtpTestServer server(home);
    EXPECT_EQ(run(QStringLiteral("ftp://") + server.server() + QStringLiteral("/"), server,
                  ProtectSecret(server.password()), QString()),
              (QList<FtpTestMessage>{FtpTestMessage::Uploaded, FtpTestMessage::DownloadSucceeded}));
}
