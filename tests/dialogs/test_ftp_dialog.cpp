#include "dialogs/DialogTestSupport.h"

#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "folders/gui/CAddFtp.h"
#include "platform/SecretProtection.h"
#include "support/FtpTestServer.h"

#include <QDir>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

using namespace tw;
using twtest::FtpTestServer;
using twtest::Press;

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

class FtpDialogTest : public twtest::DialogTest
{
protected:
    FtpDialogTest()
    {
        m_oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(env.path(QStringLiteral("cache"))));
        SetFtpTimeouts({5000, 5, 5, 5000});
        dialog.OnInitDialog();
    }
    ~FtpDialogTest() override
    {
        CloseFtpConnections();
        SetFtpTimeouts(FtpTimeouts());
        if (m_oldCache.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", m_oldCache);
    }

    void fill(const QString& server, const QString& user, const QString& password, const QString& folder)
    {
        dialog.ServerEdit()->setText(server);
        dialog.UserEdit()->setText(user);
        dialog.PasswordEdit()->setText(password);
        dialog.FolderEdit()->setText(folder);
    }
    QStringList fields() const
    {
        return {dialog.ServerEdit()->text(), dialog.UserEdit()->text(), dialog.PasswordEdit()->text(),
                dialog.FolderEdit()->text()};
    }

    QByteArray m_oldCache;
    CAddFtp dialog{prompter};
};

TEST_F(FtpDialogTest, ControlsCarryTheirTextsAndThePasswordIsMasked)
{
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.CheckButton()->text(), text(197));
    EXPECT_EQ(dialog.CancelButton()->text(), text(186));
    EXPECT_EQ(dialog.OkButton()->text(), QStringLiteral("OK"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Quillbrix Tandemweaver"));
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        labels << label->text();
    for (int number : {190, 192, 193, 194, 195, 196})
        EXPECT_TRUE(labels.contains(text(number))) << number;
    EXPECT_EQ(dialog.findChild<QGroupBox*>()->title(), text(188));
}

TEST_F(FtpDialogTest, OkBuildsTheEntryWithTheProtectedPassword)
{
    fill(QStringLiteral("ftp://files.example:2121"), QStringLiteral("anna"), QStringLiteral("top secret"),
         QStringLiteral("up/sub"));
    ASSERT_TRUE(Press(dialog, dialog.OkButton()));
    const FtpEntry entry = ParseFtpEntry(dialog.Entry());
    EXPECT_EQ(entry.Server, QStringLiteral("files.example:2121"));
    EXPECT_EQ(entry.User, QStringLiteral("anna"));
    EXPECT_EQ(entry.Folder, QStringLiteral("up/sub"));
    EXPECT_TRUE(IsProtectedSecret(entry.Password));
    EXPECT_EQ(RevealSecret(entry.Password).text, QStringLiteral("top secret"));
    EXPECT_FALSE(dialog.Entry().contains(QStringLiteral("top secret")));
    EXPECT_TRUE(prompter.messageTexts().isEmpty());

    // Empty user, password and folder are taken as they are.
    fill(QStringLiteral("ftp://h"), QString(), QString(), QString());
    ASSERT_TRUE(Press(dialog, dialog.OkButton()));
    EXPECT_EQ(dialog.Entry(), QStringLiteral("ftp://h/...@!@@!@@!@"));
}

TEST_F(FtpDialogTest, OkRefusesWhatAnEntryCannotCarryAndKeepsTheDialogAsTyped)
{
    const struct
    {
        QStringList fields;
        QString expected; // the message, or a piece of it
    } cases[] = {
        {{QStringLiteral("files.example"), {}, {}, {}}, text(198)},
        {{QStringLiteral("FTP://files.example"), {}, {}, {}}, text(198)},
        {{QStringLiteral("ftp://"), {}, {}, {}}, QStringLiteral("host")},
        {{QStringLiteral("ftp://h*x"), {}, {}, {}}, QStringLiteral("The server contains \"*\"")},
        {{QStringLiteral("ftp://h"), QStringLiteral("a*b"), {}, {}},
         QStringLiteral("The user name contains \"*\"")},
        {{QStringLiteral("ftp://h"), QStringLiteral("a@!@b"), {}, {}},
         QStringLiteral("The user name contains \"@!@\"")},
        {{QStringLiteral("ftp://h"), {}, QStringLiteral("pw*star"), {}},
         QStringLiteral("The password contains \"*\"")},
        {{QStringLiteral("ftp://h"), {}, QStringLiteral("pw@!@sep"), {}},
         QStringLiteral("The password contains \"@!@\"")},
        {{QStringLiteral("ftp://h"), {}, {}, QStringLiteral("a*b")},
         QStringLiteral("The server folder contains \"*\"")},
        {{QStringLiteral("ftp://h"), {}, {}, QStringLiteral("a\nb")}, QStringLiteral("line break")},
        {{QStringLiteral("ftp://h"), QStringLiteral("a\rb"), {}, {}}, QStringLiteral("line break")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.join(QLatin1Char('|')).toStdString());
        prompter.asked.clear();
        fill(c.fields.value(0), c.fields.value(1), c.fields.value(2), c.fields.value(3));
        EXPECT_FALSE(Press(dialog, dialog.OkButton()));
        EXPECT_EQ(fields(),
                  (QStringList{c.fields.value(0), c.fields.value(1), c.fields.value(2), c.fields.value(3)}));
        ASSERT_EQ(prompter.messageTexts().size(), 1);
        EXPECT_TRUE(prompter.messageTexts()[0].contains(c.expected))
            << prompter.messageTexts()[0].toStdString();
        EXPECT_EQ(prompter.asked[0].caption, text(5));
        if (!c.fields.value(2).isEmpty()) {
            EXPECT_FALSE(prompter.messageTexts()[0].contains(c.fields.value(2)));
        }
    }
}

TEST_F(FtpDialogTest, ShownAgainItOpensWithTheValuesOfTheLastOkAndForgetsACancel)
{
    fill(QStringLiteral("ftp://h"), QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("f"));
    ASSERT_TRUE(Press(dialog, dialog.OkButton()));
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(fields(), (QStringList{QStringLiteral("ftp://h"), QStringLiteral("u"), QStringLiteral("p"),
                                     QStringLiteral("f")}));
    fill(QStringLiteral("ftp://other"), QString(), QString(), QString());
    EXPECT_FALSE(Press(dialog, dialog.CancelButton()));
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.ServerEdit()->text(), QStringLiteral("ftp://h"));
}

TEST_F(FtpDialogTest, ConnectionTestAgainstARealServer)
{
    const QString home = env.path(QStringLiteral("server"));
    QDir().mkpath(home);
    FtpTestServer server(home);
    ASSERT_TRUE(server.isRunning());
    const QString serverText = QStringLiteral("ftp://") + server.server();

    // A good server: uploaded, then downloaded again; nothing stays behind.
    for (const QString& folder : {QString(), QStringLiteral("new/level")}) {
        SCOPED_TRACE(folder.toStdString());
        prompter.asked.clear();
        fill(serverText, server.user(), server.password(), folder);
        dialog.CheckButton()->click();
        EXPECT_EQ(prompter.messageTexts(), (QStringList{text(187), text(189)}));
        EXPECT_EQ(dialog.result(), QDialog::Rejected); // the dialog stays open
        EXPECT_EQ(fields(), (QStringList{serverText, server.user(), server.password(), folder}));
        EXPECT_EQ(filesBelow(TransferFolder()), QStringList());
    }
    EXPECT_EQ(filesBelow(home), QStringList());

    // A wrong password fails the upload; no prefix fails at once.
    prompter.asked.clear();
    fill(serverText, server.user(), QStringLiteral("wrong"), QString());
    dialog.CheckButton()->click();
    EXPECT_EQ(prompter.messageTexts(), QStringList{text(199)});

    prompter.asked.clear();
    fill(server.server(), server.user(), server.password(), QString());
    dialog.CheckButton()->click();
    EXPECT_EQ(prompter.messageTexts(), QStringList{text(198)});
    for (const auto& asked : prompter.asked)
        EXPECT_FALSE(asked.text.contains(server.password()));
}

TEST_F(FtpDialogTest, ConnectionTestReportsAFailedDownload)
{
    const QString home = env.path(QStringLiteral("server"));
    QDir().mkpath(home);
    FtpTestServer::Options options;
    options.refuseDownload = true;
    FtpTestServer server(home, options);
    ASSERT_TRUE(server.isRunning());
    fill(QStringLiteral("ftp://") + server.server(), server.user(), server.password(), QString());
    dialog.CheckButton()->click();
    EXPECT_EQ(prompter.messageTexts(), (QStringList{text(187), text(191)}));
}

} // namespace
