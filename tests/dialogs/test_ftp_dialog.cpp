#include "dialogs/DialogTestSupport.h"

#include "folders/gui/CAddFtp.h"
#include "platform/SecretProtection.h"
#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "remote/ServerSettings.h"
#include "support/EnvironmentGuard.h"
#include "support/FtpTestServer.h"
#include "window/ScheduleMath.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFocusEvent>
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
        // Passwords are protected with the key file of the test's own
        // configuration, never in a keyring the machine may offer.
        m_secrets.set("TW_KEYRING", "off");
        m_secrets.set("TW_SECRET_KEY_FILE", QByteArray());
        m_oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(env.path(QStringLiteral("cache"))));
        SetRemoteStateFolder(stateFolder);
        SetFtpTimeouts({5000, 5, 5, 5000});
        dialog.OnInitDialog();
    }
    ~FtpDialogTest() override
    {
        CloseFtpConnections();
        SetRemoteStateFolder(QString());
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

    static int index(RemoteScheme scheme) { return int(scheme); }
    // Types text into a field one character at a time, as a user does.
    static void type(QLineEdit* edit, const QString& text)
    {
        for (QChar c : text)
            edit->insert(QString(c));
    }
    // Moves the focus away from a field, as a user does when done with it.
    static void leave(QLineEdit* edit)
    {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(edit, &out);
    }

    // The connection check's result as the dialog shows it.
    QString checkResult() const
    {
        const QLabel* result = dialog.findChild<QLabel*>(QStringLiteral("checkResult"));
        return result && !result->isHidden() ? result->text() : QStringLiteral("<no result shown>");
    }

    twtest::EnvironmentGuard m_secrets;
    QByteArray m_oldCache;
    const QString stateFolder = env.path(QStringLiteral("state"));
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
    for (int number : {190, 192, 193, 194, 195, 196, 1030})
        EXPECT_TRUE(labels.contains(text(number))) << number;
    EXPECT_EQ(dialog.findChild<QGroupBox*>()->title(), text(188));

    // The server example names a host only: the protocol list gives the prefix.
    EXPECT_FALSE(text(192).contains(QStringLiteral("://"))) << text(192).toStdString();
    QLineEdit* port = dialog.findChild<QLineEdit*>(QStringLiteral("port"));
    ASSERT_EQ(port, dialog.PortEdit());
    ASSERT_NE(port->validator(), nullptr);
    for (const auto& [typed, acceptable] : {std::pair{"1", true},
                                            {"21", true},
                                            {"65535", true},
                                            {"0", false},
                                            {"65536", false},
                                            {"-1", false},
                                            {"2x", false}}) {
        QString input = QString::fromLatin1(typed);
        int at = 0;
        EXPECT_EQ(port->validator()->validate(input, at) == QValidator::Acceptable, acceptable) << typed;
    }
    // An empty check result takes no room; once shown it wraps and can be copied.
    QLabel* result = dialog.findChild<QLabel*>(QStringLiteral("checkResult"));
    ASSERT_EQ(result, dialog.CheckResult());
    EXPECT_TRUE(result->isHidden());
    EXPECT_TRUE(result->wordWrap());
    EXPECT_TRUE(result->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_EQ(result->textFormat(), Qt::PlainText);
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
        RemoteScheme scheme;
        QStringList fields;
        QString expected; // the message, or a piece of it
    } cases[] = {
        // No host: what an empty server name always got, whatever the protocol.
        {RemoteScheme::Ftp, {QString(), {}, {}, {}}, text(198)},
        {RemoteScheme::Ftps, {QStringLiteral("  "), QStringLiteral("anna"), {}, {}}, text(198)},
        {RemoteScheme::Sftp, {QString(), {}, {}, QStringLiteral("up")}, text(198)},
        // Addresses the dialog cannot read stay as typed, and are refused as before.
        {RemoteScheme::Ftp, {QStringLiteral("sftps://files.example"), {}, {}, {}}, text(198)},
        {RemoteScheme::Sftp, {QStringLiteral("http://files.example"), {}, {}, {}}, text(198)},
        {RemoteScheme::Ftp, {QStringLiteral("h*x"), {}, {}, {}}, QStringLiteral("The server contains \"*\"")},
        {RemoteScheme::Ftps,
         {QStringLiteral("h@!@x"), {}, {}, {}},
         QStringLiteral("The server contains \"@!@\"")},
        {RemoteScheme::Ftp,
         {QStringLiteral("h"), QStringLiteral("a*b"), {}, {}},
         QStringLiteral("The user name contains \"*\"")},
        {RemoteScheme::Ftp,
         {QStringLiteral("h"), QStringLiteral("a@!@b"), {}, {}},
         QStringLiteral("The user name contains \"@!@\"")},
        {RemoteScheme::Ftp,
         {QStringLiteral("h"), {}, QStringLiteral("pw*star"), {}},
         QStringLiteral("The password contains \"*\"")},
        {RemoteScheme::Sftp,
         {QStringLiteral("h"), {}, QStringLiteral("pw@!@sep"), {}},
         QStringLiteral("The password contains \"@!@\"")},
        {RemoteScheme::Ftp,
         {QStringLiteral("h"), {}, {}, QStringLiteral("a*b")},
         QStringLiteral("The server folder contains \"*\"")},
        {RemoteScheme::Ftp,
         {QStringLiteral("h"), {}, {}, QStringLiteral("a\nb")},
         QStringLiteral("line break")},
        {RemoteScheme::Ftp,
         {QStringLiteral("h"), QStringLiteral("a\rb"), {}, {}},
         QStringLiteral("line break")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.join(QLatin1Char('|')).toStdString());
        prompter.asked.clear();
        dialog.ProtocolBox()->setCurrentIndex(index(c.scheme));
        fill(c.fields.value(0), c.fields.value(1), c.fields.value(2), c.fields.value(3));
        EXPECT_FALSE(Press(dialog, dialog.OkButton()));
        EXPECT_EQ(fields(),
                  (QStringList{c.fields.value(0), c.fields.value(1), c.fields.value(2), c.fields.value(3)}));
        EXPECT_EQ(dialog.ProtocolBox()->currentIndex(), index(c.scheme));
        ASSERT_EQ(prompter.messageTexts().size(), 1);
        EXPECT_TRUE(prompter.messageTexts()[0].contains(c.expected))
            << prompter.messageTexts()[0].toStdString();
        EXPECT_EQ(prompter.asked[0].caption, text(5));
        if (!c.fields.value(2).isEmpty()) {
            EXPECT_FALSE(prompter.messageTexts()[0].contains(c.fields.value(2)));
        }
    }

    // A prefix alone, pasted or typed, chooses the protocol and leaves no host.
    for (const QString& prefix :
         {QStringLiteral("ftp://"), QStringLiteral("ftps://"), QStringLiteral("sftp://")}) {
        SCOPED_TRACE(prefix.toStdString());
        prompter.asked.clear();
        fill(prefix, QStringLiteral("anna"), QString(), QString());
        EXPECT_FALSE(Press(dialog, dialog.OkButton()));
        EXPECT_EQ(fields(), (QStringList{QString(), QStringLiteral("anna"), QString(), QString()}));
        EXPECT_EQ(prompter.messageTexts(), QStringList{text(198)});
    }
}

TEST_F(FtpDialogTest, ShownAgainItOpensWithTheValuesOfTheLastOkAndForgetsACancel)
{
    fill(QStringLiteral("ftp://h"), QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("f"));
    ASSERT_TRUE(Press(dialog, dialog.OkButton()));
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(fields(), (QStringList{QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("p"),
                                     QStringLiteral("f")}));
    EXPECT_EQ(dialog.Server(), QStringLiteral("ftp://h"));
    fill(QStringLiteral("ftp://other"), QString(), QString(), QString());
    dialog.PortEdit()->setText(QStringLiteral("2121"));
    EXPECT_FALSE(Press(dialog, dialog.CancelButton()));
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.ServerEdit()->text(), QStringLiteral("h"));
    EXPECT_EQ(dialog.PortEdit()->text(), QString());
}

TEST_F(FtpDialogTest, ConnectionTestAgainstARealServer)
{
    const QString home = env.path(QStringLiteral("server"));
    QDir().mkpath(home);
    FtpTestServer server(home);
    ASSERT_TRUE(server.isRunning());
    const QString host = server.server().section(QLatin1Char(':'), 0, 0);
    const QString port = server.server().section(QLatin1Char(':'), 1);
    // Every step shows in the dialog; the prompter fails the test on any box.
    const QString works = text(187) + QStringLiteral("\n") + FormatText(text(1020), QStringLiteral("FTP"));

    // A good server, its address pasted or typed into the fields: uploaded,
    // then downloaded again; nothing stays behind.
    for (const QString& folder : {QString(), QStringLiteral("new/level")}) {
        for (bool pasted : {true, false}) {
            SCOPED_TRACE(folder.toStdString() + (pasted ? " pasted" : " typed"));
            prompter.asked.clear();
            if (pasted) {
                fill(QStringLiteral("ftp://") + server.server(), server.user(), server.password(), folder);
            } else {
                dialog.ProtocolBox()->setCurrentIndex(index(RemoteScheme::Ftp));
                fill(host, server.user(), server.password(), folder);
                dialog.PortEdit()->setText(port);
            }
            dialog.CheckButton()->click();
            EXPECT_EQ(checkResult(), works);
            EXPECT_TRUE(prompter.asked.empty());
            EXPECT_EQ(dialog.result(), QDialog::Rejected); // the dialog stays open
            EXPECT_EQ(fields(), (QStringList{host, server.user(), server.password(), folder}));
            EXPECT_EQ(dialog.PortEdit()->text(), port);
            EXPECT_EQ(filesBelow(TransferFolder()), QStringList());
        }
    }
    EXPECT_EQ(filesBelow(home), QStringList());

    // Changing a field puts the result away: it no longer speaks for the server.
    dialog.UserEdit()->insert(QStringLiteral("x"));
    EXPECT_TRUE(dialog.CheckResult()->isHidden());
    EXPECT_TRUE(dialog.CheckResult()->text().isEmpty());

    // A wrong password fails the upload, and the result gives the server's
    // reply, without the password.
    const QString wrong = QStringLiteral("wrong-pass-7");
    fill(QStringLiteral("ftp://") + server.server(), server.user(), wrong, QString());
    dialog.CheckButton()->click();
    const QString refused = checkResult();
    EXPECT_TRUE(refused.startsWith(text(199))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(FormatText(text(961), QStringLiteral("530")))) << refused.toStdString();
    EXPECT_FALSE(refused.contains(wrong)) << refused.toStdString();
    EXPECT_TRUE(prompter.asked.empty());

    // Without a host, or with an address the dialog cannot read, it fails at
    // once with what OK says; a new check replaces the last one's result.
    for (const QString& unusable : {QString(), QStringLiteral("http://") + server.server()}) {
        SCOPED_TRACE(unusable.toStdString());
        fill(unusable, server.user(), server.password(), QString());
        dialog.CheckButton()->click();
        EXPECT_EQ(checkResult(), text(198));
        EXPECT_TRUE(prompter.asked.empty());
        EXPECT_EQ(dialog.ServerEdit()->text(), unusable);
    }
    EXPECT_FALSE(checkResult().contains(server.password()));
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
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_EQ(checkResult(), text(187) + QStringLiteral("\n") + text(191) + QStringLiteral("\n\n") +
                                 FormatText(text(961), QStringLiteral("550 Downloads are switched off.")));
}

TEST_F(FtpDialogTest, ProtocolChoiceShowsItsTextsAndControls)
{
    QComboBox* protocol = dialog.ProtocolBox();
    QCheckBox* passive = dialog.PassiveBox();
    ASSERT_EQ(protocol->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(protocol->itemText(i), text(951 + i));
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(text(950)));
    EXPECT_EQ(passive->text(), text(954));
    EXPECT_EQ(protocol->currentIndex(), index(RemoteScheme::Ftp)) << "a new dialog starts with plain FTP";
    EXPECT_EQ(dialog.PortEdit()->placeholderText(), QStringLiteral("21"));
    EXPECT_TRUE(dialog.PortEdit()->text().isEmpty());

    // Plain FTP keeps the user's choice while FTPS shows its own.
    const struct
    {
        RemoteScheme scheme;
        bool clickPassive; // in plain FTP, before the step's protocol is chosen
        bool shown, enabled, checked;
        int toolTip; // 0: none expected
        QString placeholder;
        QString defaultPort; // the port field's placeholder
    } steps[] = {
        {RemoteScheme::Ftp, false, true, true, true, 955, QString(),
         QStringLiteral("21")}, // a new server starts passive
        {RemoteScheme::Ftps, true, true, false, true, 956, QString(), QStringLiteral("21")},
        {RemoteScheme::Ftp, false, true, true, false, 955, QString(), QStringLiteral("21")},
        {RemoteScheme::Sftp, true, false, false, false, 0, text(957), QStringLiteral("22")},
        {RemoteScheme::Ftp, false, true, true, true, 955, QString(), QStringLiteral("21")},
        {RemoteScheme::Sftp, false, false, false, false, 0, text(957), QStringLiteral("22")},
        {RemoteScheme::Ftps, false, true, false, true, 956, QString(), QStringLiteral("21")},
    };
    dialog.ServerEdit()->setText(QStringLiteral("ftp://files.example"));
    for (const auto& step : steps) {
        SCOPED_TRACE(index(step.scheme));
        if (step.clickPassive)
            passive->click();
        protocol->setCurrentIndex(index(step.scheme));
        EXPECT_EQ(!passive->isHidden(), step.shown);
        if (step.shown) {
            EXPECT_EQ(passive->isEnabled(), step.enabled);
            EXPECT_EQ(passive->isChecked(), step.checked);
            EXPECT_EQ(passive->toolTip(), text(step.toolTip));
        }
        EXPECT_EQ(dialog.PasswordEdit()->placeholderText(), step.placeholder);
        EXPECT_EQ(dialog.PortEdit()->placeholderText(), step.defaultPort);
        EXPECT_TRUE(dialog.PortEdit()->text().isEmpty()) << "the default stays a placeholder";
        EXPECT_EQ(dialog.ServerEdit()->text(), QStringLiteral("files.example"));
    }
}

TEST_F(FtpDialogTest, ChoosingAProtocolLeavesTheHostAndGivesTheServerItsPrefix)
{
    const struct
    {
        QString host;
        QString port;
        RemoteScheme chosen;
        QString server;
    } cases[] = {
        {QString(), QString(), RemoteScheme::Sftp, QStringLiteral("sftp://")},
        {QStringLiteral("files.example"), QStringLiteral("2121"), RemoteScheme::Ftps,
         QStringLiteral("ftps://files.example:2121")},
        {QStringLiteral("files.example"), QString(), RemoteScheme::Sftp,
         QStringLiteral("sftp://files.example")},
        {QStringLiteral(" files.example "), QStringLiteral("21"), RemoteScheme::Ftp,
         QStringLiteral("ftp://files.example:21")},
        // An IPv6 address gets its brackets where a port follows it.
        {QStringLiteral("::1"), QStringLiteral("990"), RemoteScheme::Sftp,
         QStringLiteral("sftp://[::1]:990")},
        {QStringLiteral("[::1]"), QStringLiteral("990"), RemoteScheme::Ftps,
         QStringLiteral("ftps://[::1]:990")},
        {QStringLiteral("fe80::2"), QString(), RemoteScheme::Ftp, QStringLiteral("ftp://fe80::2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.toStdString() + " " + c.port.toStdString());
        CAddFtp fresh(prompter);
        fresh.OnInitDialog();
        fresh.ServerEdit()->setText(c.host);
        fresh.PortEdit()->setText(c.port);
        fresh.ProtocolBox()->setCurrentIndex(index(c.chosen));
        EXPECT_EQ(fresh.ServerEdit()->text(), c.host);
        EXPECT_EQ(fresh.PortEdit()->text(), c.port);
        EXPECT_EQ(fresh.ProtocolBox()->currentIndex(), index(c.chosen));
        fresh.ControlsToMembers();
        EXPECT_EQ(fresh.Server(), c.server);
    }
}

TEST_F(FtpDialogTest, APastedOrTypedAddressFillsTheFields)
{
    // What the fields hold before; an address fills only what it names.
    const QString user = QStringLiteral("kept-user");
    const QString password = QStringLiteral("kept-secret");
    const QString folder = QStringLiteral("kept/folder");
    const QString port = QStringLiteral("4021");
    const struct
    {
        bool typed; // else pasted at once
        QString text;
        RemoteScheme scheme;
        QString host, port, user, folder, password;
    } cases[] = {
        {false,
         QStringLiteral("sftp://files.example"),
         RemoteScheme::Sftp,
         QStringLiteral("files.example"),
         {},
         user,
         folder,
         password},
        {true, QStringLiteral("ftps://files.example:990"), RemoteScheme::Ftps,
         QStringLiteral("files.example"), QStringLiteral("990"), user, folder, password},
        {false,
         QStringLiteral("FTP://Files.Example"),
         RemoteScheme::Ftp,
         QStringLiteral("Files.Example"),
         {},
         user,
         folder,
         password},
        {false, QStringLiteral("SFTP://anna@files.example:2222/up/sub"), RemoteScheme::Sftp,
         QStringLiteral("files.example"), QStringLiteral("2222"), QStringLiteral("anna"),
         QStringLiteral("up/sub"), password},
        {true,
         QStringLiteral("fTpS://bert@h.example/deep/er/"),
         RemoteScheme::Ftps,
         QStringLiteral("h.example"),
         {},
         QStringLiteral("bert"),
         QStringLiteral("deep/er/"),
         password},
        // A user name that is a mail address, percent-encoded or not.
        {false,
         QStringLiteral("ftp://anna@mail.example@files.example/"),
         RemoteScheme::Ftp,
         QStringLiteral("files.example"),
         {},
         QStringLiteral("anna@mail.example"),
         folder,
         password},
        {false,
         QStringLiteral("ftps://anna%40mail.example@files.example/my%20folder"),
         RemoteScheme::Ftps,
         QStringLiteral("files.example"),
         {},
         QStringLiteral("anna@mail.example"),
         QStringLiteral("my folder"),
         password},
        // A password in the address goes into the masked field, not the user's.
        {false,
         QStringLiteral("sftp://anna:s3cret@files.example"),
         RemoteScheme::Sftp,
         QStringLiteral("files.example"),
         {},
         QStringLiteral("anna"),
         folder,
         QStringLiteral("s3cret")},
        {false, QStringLiteral("  ftp://files.example:21  "), RemoteScheme::Ftp,
         QStringLiteral("files.example"), QStringLiteral("21"), user, folder, password},
        // IPv6 addresses, in brackets with or without a port, or bare without one.
        {false, QStringLiteral("ftp://[::1]:2121/x"), RemoteScheme::Ftp, QStringLiteral("[::1]"),
         QStringLiteral("2121"), user, QStringLiteral("x"), password},
        {true,
         QStringLiteral("sftp://carl@[2001:db8::7]"),
         RemoteScheme::Sftp,
         QStringLiteral("[2001:db8::7]"),
         {},
         QStringLiteral("carl"),
         folder,
         password},
        {false,
         QStringLiteral("ftps://fe80::1"),
         RemoteScheme::Ftps,
         QStringLiteral("fe80::1"),
         {},
         user,
         folder,
         password},
        // The prefix alone chooses the protocol; the host comes next.
        {true, QStringLiteral("sftp://"), RemoteScheme::Sftp, QString(), {}, user, folder, password},
        {true, QStringLiteral("ftp://h"), RemoteScheme::Ftp, QStringLiteral("h"), {}, user, folder, password},
        // Anything else stays as typed, and so do the other fields; the
        // protocol follows a prefix it begins with.
        {true, QStringLiteral("files.example"), RemoteScheme::Ftps, QStringLiteral("files.example"), port,
         user, folder, password},
        {false, QStringLiteral("HTTP://files.example"), RemoteScheme::Ftps,
         QStringLiteral("HTTP://files.example"), port, user, folder, password},
        {false, QStringLiteral("ftp://files.example:99999/up"), RemoteScheme::Ftp,
         QStringLiteral("ftp://files.example:99999/up"), port, user, folder, password},
        {false, QStringLiteral("ftp://files.example:0"), RemoteScheme::Ftp,
         QStringLiteral("ftp://files.example:0"), port, user, folder, password},
        {false, QStringLiteral("sftp://files.example:"), RemoteScheme::Sftp,
         QStringLiteral("sftp://files.example:"), port, user, folder, password},
        {false, QStringLiteral("ftp://[::1"), RemoteScheme::Ftp, QStringLiteral("ftp://[::1"), port, user,
         folder, password},
        {false, QStringLiteral("ftp://[::1]x:21"), RemoteScheme::Ftp, QStringLiteral("ftp://[::1]x:21"), port,
         user, folder, password},
        {false, QStringLiteral("ftp://anna@/up"), RemoteScheme::Ftp, QStringLiteral("ftp://anna@/up"), port,
         user, folder, password},
        {false, QStringLiteral("ftp:///up"), RemoteScheme::Ftp, QStringLiteral("ftp:///up"), port, user,
         folder, password},
        {true, QStringLiteral("ftp://a b"), RemoteScheme::Ftp, QStringLiteral("ftp://a b"), port, user,
         folder, password},
        {false, QStringLiteral("ftp:/files.example"), RemoteScheme::Ftps,
         QStringLiteral("ftp:/files.example"), port, user, folder, password},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.typed ? "typed " : "pasted ") + c.text.toStdString());
        CAddFtp fresh(prompter);
        fresh.OnInitDialog();
        fresh.ProtocolBox()->setCurrentIndex(index(RemoteScheme::Ftps));
        fresh.PortEdit()->setText(port);
        fresh.UserEdit()->setText(user);
        fresh.PasswordEdit()->setText(password);
        fresh.FolderEdit()->setText(folder);
        if (c.typed) {
            type(fresh.ServerEdit(), c.text);
            // While the user types, only the protocol follows the prefix; the
            // address is spread when the user leaves the field.
            EXPECT_EQ(fresh.ServerEdit()->text(), c.text);
            EXPECT_EQ(fresh.ProtocolBox()->currentIndex(), index(c.scheme));
            EXPECT_EQ(fresh.PortEdit()->text(), port);
            leave(fresh.ServerEdit());
        } else {
            fresh.ServerEdit()->setText(c.text);
        }
        EXPECT_EQ(fresh.ProtocolBox()->currentIndex(), index(c.scheme));
        EXPECT_EQ(fresh.ServerEdit()->text(), c.host);
        EXPECT_EQ(fresh.PortEdit()->text(), c.port);
        EXPECT_EQ(fresh.UserEdit()->text(), c.user);
        EXPECT_EQ(fresh.FolderEdit()->text(), c.folder);
        EXPECT_EQ(fresh.PasswordEdit()->text(), c.password);
        EXPECT_EQ(fresh.PortEdit()->placeholderText(),
                  QString::number(c.scheme == RemoteScheme::Sftp ? 22 : 21));
    }

    // An address typed and not yet left counts as the fields it fills when OK is pressed.
    fill(QString(), QString(), QStringLiteral("pw"), QString());
    type(dialog.ServerEdit(), QStringLiteral("SFTP://anna@files.example:2222/up"));
    ASSERT_TRUE(Press(dialog, dialog.OkButton()));
    EXPECT_EQ(dialog.Server(), QStringLiteral("sftp://files.example:2222"));
    EXPECT_EQ(dialog.User(), QStringLiteral("anna"));
    EXPECT_EQ(dialog.Folder(), QStringLiteral("up"));
    EXPECT_EQ(fields(), (QStringList{QStringLiteral("files.example"), QStringLiteral("anna"),
                                     QStringLiteral("pw"), QStringLiteral("up")}));

    // Whatever is pasted, the dialog stays whole and the other fields keep what was typed.
    const QString huge = QStringLiteral("ftp://") + QString(70000, QLatin1Char('['));
    const QString odd = QStringLiteral("sftp://") + QChar(0x200b) + QChar(0xd800) + QStringLiteral("@[");
    for (const QString& garbage : {huge, odd, QStringLiteral("sftp://@@@:::///"), QStringLiteral("ftp://]:["),
                                   QStringLiteral("ftps://[]:21"), QStringLiteral("ftp://h:+21"),
                                   QStringLiteral("ftp://h:21:21:x"), QStringLiteral("ftp://%zz@h%/%")}) {
        SCOPED_TRACE(garbage.left(40).toStdString());
        fill(QString(), user, password, folder);
        dialog.ServerEdit()->setText(garbage);
        EXPECT_EQ(fields().mid(1), (QStringList{user, password, folder}));
    }
}

TEST_F(FtpDialogTest, OkTakesEachProtocolAndPortAndTheDialogReopensWithThem)
{
    const struct
    {
        RemoteScheme scheme;
        QString host;
        QString port;
        QString password;
        QString server; // Server(): the text an entry holds
        QString entryServer;
    } cases[] = {
        {RemoteScheme::Ftp, QStringLiteral("files.example"), QStringLiteral("2121"), QStringLiteral("pw one"),
         QStringLiteral("ftp://files.example:2121"), QStringLiteral("files.example:2121")},
        {RemoteScheme::Ftps, QStringLiteral("files.example"), QString(), QStringLiteral("pw two"),
         QStringLiteral("ftps://files.example"), QStringLiteral("files.example")},
        // SFTP with the user's SSH key: no password at all.
        {RemoteScheme::Sftp, QStringLiteral("files.example"), QStringLiteral("2222"), QString(),
         QStringLiteral("sftp://files.example:2222"), QStringLiteral("files.example:2222")},
        // A port given as the default's number stays given.
        {RemoteScheme::Sftp, QStringLiteral("files.example"), QStringLiteral("22"),
         QStringLiteral("pw three"), QStringLiteral("sftp://files.example:22"),
         QStringLiteral("files.example:22")},
        {RemoteScheme::Ftps, QStringLiteral("::1"), QStringLiteral("990"), QStringLiteral("pw four"),
         QStringLiteral("ftps://[::1]:990"), QStringLiteral("[::1]:990")},
        {RemoteScheme::Ftp, QStringLiteral("fe80::2"), QString(), QStringLiteral("pw five"),
         QStringLiteral("ftp://fe80::2"), QStringLiteral("fe80::2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server.toStdString());
        dialog.ProtocolBox()->setCurrentIndex(index(c.scheme));
        fill(c.host, QStringLiteral("anna"), c.password, QStringLiteral("up"));
        dialog.PortEdit()->setText(c.port);
        ASSERT_TRUE(Press(dialog, dialog.OkButton()));
        EXPECT_TRUE(prompter.messageTexts().isEmpty());
        EXPECT_EQ(dialog.Server(), c.server);
        EXPECT_TRUE(dialog.Entry().startsWith(c.server + QStringLiteral("/...@!@")))
            << dialog.Entry().toStdString();
        const FtpEntry entry = ParseFtpEntry(dialog.Entry());
        EXPECT_EQ(entry.Scheme, c.scheme);
        EXPECT_EQ(entry.Server, c.entryServer);
        EXPECT_EQ(entry.User, QStringLiteral("anna"));
        EXPECT_EQ(entry.Folder, QStringLiteral("up"));
        EXPECT_EQ(RevealSecret(entry.Password).text, c.password);
        EXPECT_EQ(entry.Password.isEmpty(), c.password.isEmpty());

        // Another protocol and port chosen and cancelled are forgotten; the kept
        // server is split into protocol, host and port again.
        dialog.OnInitDialog();
        dialog.ProtocolBox()->setCurrentIndex((index(c.scheme) + 1) % 3);
        dialog.PortEdit()->setText(QStringLiteral("4444"));
        EXPECT_FALSE(Press(dialog, dialog.CancelButton()));
        dialog.OnInitDialog();
        const QString shownHost = c.server.contains(QStringLiteral("[")) ? QStringLiteral("[::1]") : c.host;
        EXPECT_EQ(fields(),
                  (QStringList{shownHost, QStringLiteral("anna"), c.password, QStringLiteral("up")}));
        EXPECT_EQ(dialog.PortEdit()->text(), c.port);
        EXPECT_EQ(dialog.ProtocolBox()->currentIndex(), index(c.scheme));
        EXPECT_EQ(dialog.PortEdit()->placeholderText(),
                  QString::number(c.scheme == RemoteScheme::Sftp ? 22 : 21));
        EXPECT_EQ(dialog.PassiveBox()->isHidden(), c.scheme == RemoteScheme::Sftp);
        // OK again gives the same server text.
        ASSERT_TRUE(Press(dialog, dialog.OkButton()));
        EXPECT_EQ(dialog.Server(), c.server);
    }
}

TEST_F(FtpDialogTest, PassiveChoiceIsStoredPerServerAndShownForIt)
{
    const QString a = QStringLiteral("ftp://a.example");
    const QString aKey = QStringLiteral("ftp://a.example:21");
    // What else is remembered about the server stays as it is.
    ASSERT_TRUE(SaveServerSettings(aKey, ServerSettings{false, QStringLiteral("sha256//kept=")}).ok());
    ASSERT_TRUE(
        SaveServerSettings(QStringLiteral("ftp://b.example:21"), ServerSettings{false, QString()}).ok());

    // A server nobody chose for is passive, as today's clients default to.
    fill(QStringLiteral("ftp://new.example"), QStringLiteral("u"), QStringLiteral("p"), QString());
    EXPECT_TRUE(dialog.PassiveBox()->isChecked());
    fill(a, QStringLiteral("u"), QStringLiteral("p"), QString());
    EXPECT_FALSE(dialog.PassiveBox()->isChecked());
    dialog.PassiveBox()->click();
    ASSERT_TRUE(Press(dialog, dialog.OkButton()));
    EXPECT_TRUE(LoadServerSettings(aKey).passive);
    EXPECT_EQ(LoadServerSettings(aKey).trustedKey, QStringLiteral("sha256//kept="));
    EXPECT_TRUE(QFileInfo::exists(stateFolder + QStringLiteral("/servers.txt")));

    // Another server has its own setting; a's is not touched.
    dialog.OnInitDialog();
    EXPECT_TRUE(dialog.PassiveBox()->isChecked());
    fill(QStringLiteral("ftp://b.example"), QStringLiteral("u"), QStringLiteral("p"), QString());
    EXPECT_FALSE(dialog.PassiveBox()->isChecked()) << "shown for the server in the field";
    ASSERT_TRUE(Press(dialog, dialog.OkButton()));
    EXPECT_FALSE(LoadServerSettings(QStringLiteral("ftp://b.example:21")).passive);
    EXPECT_TRUE(LoadServerSettings(aKey).passive);

    // A new dialog shows each server's setting as its name is typed.
    CAddFtp fresh(prompter);
    fresh.OnInitDialog();
    type(fresh.ServerEdit(), a);
    EXPECT_TRUE(fresh.PassiveBox()->isChecked());
    fresh.ServerEdit()->setText(QStringLiteral("ftp://b.example"));
    EXPECT_FALSE(fresh.PassiveBox()->isChecked());
    // The setting belongs to the host and the port: another port is another server.
    type(fresh.PortEdit(), QStringLiteral("2121"));
    EXPECT_TRUE(fresh.PassiveBox()->isChecked());
    fresh.PortEdit()->setText(QStringLiteral("21"));
    EXPECT_FALSE(fresh.PassiveBox()->isChecked());
    fresh.PortEdit()->clear();

    // Once the user has chosen, editing the server keeps the choice, and OK stores it.
    fresh.ServerEdit()->setText(a);
    fresh.PassiveBox()->click();
    type(fresh.PortEdit(), QStringLiteral("21"));
    EXPECT_FALSE(fresh.PassiveBox()->isChecked());
    ASSERT_TRUE(Press(fresh, fresh.OkButton()));
    EXPECT_FALSE(LoadServerSettings(aKey).passive);
    EXPECT_EQ(LoadServerSettings(aKey).trustedKey, QStringLiteral("sha256//kept="));

    // FTPS is always passive: its box is no choice and stores nothing.
    fresh.OnInitDialog();
    fresh.ServerEdit()->setText(QStringLiteral("ftps://a.example"));
    EXPECT_TRUE(fresh.PassiveBox()->isChecked());
    ASSERT_TRUE(Press(fresh, fresh.OkButton()));
    EXPECT_FALSE(LoadServerSettings(aKey).passive);
    QFile stored(stateFolder + QStringLiteral("/servers.txt"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_FALSE(stored.readAll().contains("ftps://")) << "nothing is stored for FTPS";
}

TEST_F(FtpDialogTest, APassiveChoiceThatCannotBeStoredKeepsTheDialogOpen)
{
    // The state folder would have to be made below a file.
    SetRemoteStateFolder(env.writeFile(QStringLiteral("blocker"), "x") + QStringLiteral("/state"));
    fill(QStringLiteral("ftp://files.example"), QStringLiteral("u"), QStringLiteral("secret-pw"), QString());
    dialog.PassiveBox()->click();
    EXPECT_FALSE(Press(dialog, dialog.OkButton()));
    ASSERT_EQ(prompter.messageTexts().size(), 1);
    const QString message = prompter.messageTexts()[0];
    EXPECT_TRUE(message.startsWith(text(962).section(QStringLiteral("%s"), 0, 0))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("secret-pw")));
    EXPECT_FALSE(dialog.PassiveBox()->isChecked()) << "the choice of active stays";
}

// The secure servers' certificates and host keys are refused by the log-in
// step the dialog is given; what follows is the dialog's own.
class FtpTrustTest : public FtpDialogTest
{
protected:
    // Refuses key until it is stored as trusted for the server; then refuses
    // the log-in with afterTrust, or key once more when afterTrust is empty.
    void refuseUntilTrusted(const QString& key, const QString& refusal, const QString& afterTrust)
    {
        dialog.SetConnectionStep([=, this](const FtpLogin& login) {
            const QString trusted = LoadServerSettings(ServerKey(login.address)).trustedKey;
            trustedAtLogIn << trusted;
            if (trusted == key && !afterTrust.isEmpty())
                return FtpTestLogin{false, afterTrust, QString()};
            return FtpTestLogin{false, refusal, key};
        });
    }

    QStringList trustedAtLogIn; // the trusted key each log-in found stored
};

TEST_F(FtpTrustTest, AnUntrustedKeyIsAskedAboutAndYesStoresItForTheNextTest)
{
    const QString password = QStringLiteral("typed-secret");
    const struct
    {
        QString server;
        QString serverKey;
        QString key;
        int question; // its first part, which names the kind of key
        Prompter::Answer answer;
    } cases[] = {
        {QStringLiteral("ftps://files.example:990"), QStringLiteral("ftps://files.example:990"),
         QStringLiteral("sha256//K8hb0yXo1kZ1Vw3n8sXzS5bq3Ikq4fJx5Q7o2c1u9aE="), 958, Prompter::Answer::Yes},
        {QStringLiteral("sftp://files.example"), QStringLiteral("sftp://files.example:22"),
         QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s"), 959, Prompter::Answer::Yes},
        {QStringLiteral("ftps://other.example"), QStringLiteral("ftps://other.example:21"),
         QStringLiteral("sha256//AAAAbbbbCCCCddddEEEEffffGGGGhhhhIIIIjjjjKKK="), 958, Prompter::Answer::No},
        {QStringLiteral("sftp://other.example:2222"), QStringLiteral("sftp://other.example:2222"),
         QStringLiteral("SHA256:zzzzYYYYxxxxWWWWvvvvUUUUttttSSSSrrrrQQQQppp"), 959, Prompter::Answer::No},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server.toStdString());
        const bool yes = c.answer == Prompter::Answer::Yes;
        prompter.asked.clear();
        trustedAtLogIn.clear();
        const QString refusal = QStringLiteral("the key of files.example is not trusted (%1)").arg(c.key);
        refuseUntilTrusted(c.key, refusal, QStringLiteral("530 Login incorrect."));
        prompter.answers.push_back(c.answer);
        fill(c.server, QStringLiteral("anna"), password, QString());
        dialog.CheckButton()->click();

        // The trust question is the check's only box.
        ASSERT_EQ(prompter.asked.size(), 1u);
        const auto& question = prompter.asked[0];
        EXPECT_EQ(question.buttons, Prompter::Buttons::YesNoDefaultNo);
        EXPECT_TRUE(question.text.startsWith(FormatText(text(c.question), c.serverKey)))
            << question.text.toStdString();
        EXPECT_TRUE(question.text.contains(QStringLiteral("\n") + c.key + QStringLiteral("\n")))
            << "the fingerprint in full, on a line of its own: " << question.text.toStdString();
        EXPECT_TRUE(question.text.endsWith(text(960)));

        // Yes: stored for the server, and the test runs again with it; No: the
        // failure that led to the question.
        EXPECT_EQ(LoadServerSettings(c.serverKey).trustedKey, yes ? c.key : QString());
        EXPECT_EQ(trustedAtLogIn, yes ? (QStringList{QString(), c.key}) : QStringList{QString()});
        EXPECT_EQ(checkResult(),
                  text(199) + QStringLiteral("\n\n") +
                      FormatText(text(961), yes ? QStringLiteral("530 Login incorrect.") : refusal));
        for (const auto& asked : prompter.asked)
            EXPECT_FALSE(asked.text.contains(password));
        EXPECT_FALSE(checkResult().contains(password));
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

TEST_F(FtpTrustTest, AKeyThatTrustDoesNotLetInIsAskedAboutOnceAndNotKept)
{
    // Like an SSH host key that contradicts known_hosts: refused whatever is trusted.
    const QString key = QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s");
    const QString serverKey = QStringLiteral("sftp://files.example:22");
    ASSERT_TRUE(SaveServerSettings(serverKey, ServerSettings{false, QStringLiteral("SHA256:earlier")}).ok());
    const QString refusal = QStringLiteral("the host key of files.example is not the one known_hosts holds");
    refuseUntilTrusted(key, refusal, QString());
    prompter.answers.push_back(Prompter::Answer::Yes);
    fill(QStringLiteral("sftp://files.example"), QStringLiteral("anna"), QString(), QString());
    dialog.CheckButton()->click();

    EXPECT_EQ(trustedAtLogIn, (QStringList{QStringLiteral("SHA256:earlier"), key}));
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].buttons, Prompter::Buttons::YesNoDefaultNo);
    EXPECT_EQ(checkResult(), text(199) + QStringLiteral("\n\n") + FormatText(text(961), refusal));
    EXPECT_EQ(LoadServerSettings(serverKey).trustedKey, QStringLiteral("SHA256:earlier"));
}

TEST_F(FtpTrustTest, ATrustedKeyThatCannotBeStoredIsSaidInTheResult)
{
    const QString key = QStringLiteral("sha256//K8hb0yXo1kZ1Vw3n8sXzS5bq3Ikq4fJx5Q7o2c1u9aE=");
    const QString refusal = QStringLiteral("the certificate of files.example is not trusted");
    refuseUntilTrusted(key, refusal, QStringLiteral("530 Login incorrect."));
    // The state folder would have to be made below a file.
    SetRemoteStateFolder(env.writeFile(QStringLiteral("blocker"), "x") + QStringLiteral("/state"));
    prompter.answers.push_back(Prompter::Answer::Yes);
    fill(QStringLiteral("ftps://files.example"), QStringLiteral("anna"), QStringLiteral("typed-secret"),
         QString());
    dialog.CheckButton()->click();

    ASSERT_EQ(prompter.asked.size(), 1u) << "no box but the question";
    EXPECT_EQ(trustedAtLogIn, QStringList{QString()});
    const QStringList shown = checkResult().split(QLatin1Char('\n'));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown[0].startsWith(text(962).section(QStringLiteral("%s"), 0, 0))) << shown[0].toStdString();
    EXPECT_TRUE(checkResult().endsWith(text(199) + QStringLiteral("\n\n") + FormatText(text(961), refusal)))
        << checkResult().toStdString();
    EXPECT_FALSE(checkResult().contains(QStringLiteral("typed-secret")));
}

TEST_F(FtpDialogTest, ALoadedEntryFillsTheDialogAndOkGivesItBack)
{
    // This plain FTP server chose active data connections; the others have no choice stored.
    ASSERT_TRUE(
        SaveServerSettings(QStringLiteral("ftp://files.example:2121"), ServerSettings{false, {}}).ok());
    const struct
    {
        QString server; // as the entry holds it
        QString user, password, folder;
        bool protect; // else stored as plain text, as older configurations hold it
        RemoteScheme scheme;
        QString host, port;
        bool passive;
    } cases[] = {
        {QStringLiteral("ftp://files.example:2121"), QStringLiteral("anna"), QStringLiteral("top secret"),
         QStringLiteral("up/sub"), true, RemoteScheme::Ftp, QStringLiteral("files.example"),
         QStringLiteral("2121"), false},
        {QStringLiteral("ftp://other.example"), QStringLiteral("bert"), QStringLiteral("old plain"),
         QString(), false, RemoteScheme::Ftp, QStringLiteral("other.example"), QString(), true},
        {QStringLiteral("ftps://[::1]:990"), QStringLiteral("carl"), QString::fromUtf8("s3cret \xc3\xbc"),
         QStringLiteral("a/b"), true, RemoteScheme::Ftps, QStringLiteral("[::1]"), QStringLiteral("990"),
         true},
        // SFTP with the user's SSH key: no password at all.
        {QStringLiteral("sftp://files.example"), QStringLiteral("dora"), QString(), QStringLiteral("deep/er"),
         true, RemoteScheme::Sftp, QStringLiteral("files.example"), QString(), false},
        {QStringLiteral("sftp://fe80::2"), QString(), QStringLiteral("pw"), QString(), true,
         RemoteScheme::Sftp, QStringLiteral("fe80::2"), QString(), false},
    };
    for (const auto& c : cases) {
        const QString stored = c.protect && !c.password.isEmpty() ? ProtectSecret(c.password) : c.password;
        const QString entry = FormatFtpEntry(c.server, c.user, stored, c.folder);
        // The master marker of a pair's side is passed over; loaded before or
        // after the dialog is set up, the fields show the entry.
        for (const auto& [master, loadFirst] : {std::pair{false, true}, {true, false}}) {
            SCOPED_TRACE(c.server.toStdString() + (master ? " master" : "") + (loadFirst ? " first" : ""));
            prompter.asked.clear();
            CAddFtp fresh(prompter);
            if (!loadFirst)
                fresh.OnInitDialog();
            ASSERT_TRUE(fresh.LoadEntry(master ? MasterMarker + entry : entry));
            if (loadFirst)
                fresh.OnInitDialog();
            EXPECT_EQ(fresh.ProtocolBox()->currentIndex(), index(c.scheme));
            EXPECT_EQ(fresh.ServerEdit()->text(), c.host);
            EXPECT_EQ(fresh.PortEdit()->text(), c.port);
            EXPECT_EQ(fresh.UserEdit()->text(), c.user);
            EXPECT_EQ(fresh.PasswordEdit()->text(), c.password);
            EXPECT_EQ(fresh.PasswordEdit()->echoMode(), QLineEdit::Password);
            EXPECT_EQ(fresh.FolderEdit()->text(), c.folder);
            if (c.scheme == RemoteScheme::Ftp) {
                EXPECT_EQ(fresh.PassiveBox()->isChecked(), c.passive);
            }

            ASSERT_TRUE(Press(fresh, fresh.OkButton()));
            EXPECT_TRUE(prompter.asked.empty());
            EXPECT_EQ(fresh.Server(), c.server);
            const FtpEntry after = ParseFtpEntry(fresh.Entry());
            EXPECT_EQ(fresh.Entry(), FormatFtpEntry(c.server, c.user, after.Password, c.folder));
            EXPECT_EQ(after.Password.isEmpty(), c.password.isEmpty());
            if (!c.password.isEmpty()) {
                EXPECT_TRUE(IsProtectedSecret(after.Password));
                EXPECT_EQ(RevealSecret(after.Password).text, c.password);
                EXPECT_FALSE(fresh.Entry().contains(c.password));
            }
        }
    }
    EXPECT_FALSE(LoadServerSettings(QStringLiteral("ftp://files.example:2121")).passive);
}

TEST_F(FtpDialogTest, LoadEntryRefusesWhatIsNoServerEntry)
{
    // What the dialog holds stays as it is.
    fill(QStringLiteral("ftps://kept.example:990"), QStringLiteral("kept"), QStringLiteral("kept-pw"),
         QStringLiteral("kept/folder"));
    ASSERT_TRUE(Press(dialog, dialog.OkButton()));
    const QString keptEntry = dialog.Entry();
    fill(QStringLiteral("typed.example"), QStringLiteral("typed"), QStringLiteral("typed-pw"),
         QStringLiteral("typed/folder"));
    const QStringList typed = fields();

    const QString huge = QStringLiteral("ftp://") + FieldSeparator.repeated(30000);
    for (const QString& garbage :
         {QString(), QStringLiteral("/home/anna/..."), QStringLiteral("(MASTER) /home/anna/..."),
          QStringLiteral("ftp://"), QStringLiteral("ftp://h"), QStringLiteral("ftp://h/..."),
          QStringLiteral("ftp:///...@!@u@!@p@!@f"), QStringLiteral("http://h/...@!@u@!@p@!@f"),
          QStringLiteral("FTP://h/...@!@u@!@p@!@f"), QStringLiteral("ftp://h/...@!@u@!@p"),
          QStringLiteral("ftp://h@!@u@!@p@!@f"), QStringLiteral("(MASTER) (MASTER) ftp://h/...@!@u@!@p@!@f"),
          QStringLiteral("ftp://h/...@!@u@!@p@!@f*ftp://g/...@!@u@!@p@!@f*"),
          QStringLiteral("ftp://h/...@!@u@!@p@!@f\nx"), huge}) {
        SCOPED_TRACE(garbage.left(60).toStdString());
        EXPECT_FALSE(dialog.LoadEntry(garbage));
        EXPECT_EQ(fields(), typed);
        EXPECT_EQ(dialog.ProtocolBox()->currentIndex(), index(RemoteScheme::Ftps));
    }
    dialog.OnInitDialog();
    EXPECT_EQ(fields(), (QStringList{QStringLiteral("kept.example"), QStringLiteral("kept"),
                                     QStringLiteral("kept-pw"), QStringLiteral("kept/folder")}));
    EXPECT_EQ(dialog.Entry(), keptEntry);
    EXPECT_TRUE(prompter.asked.size() == 0u);

    // A password that cannot be revealed (damaged, or in a keyring that does
    // not answer): the rest is shown, the password field stays empty.
    for (const QString& unreadable :
         {QStringLiteral("$tw1$AAAA"),
          KeyringSecretMarker + QStringLiteral("0123456789abcdef0123456789abcdef")}) {
        SCOPED_TRACE(unreadable.toStdString());
        const QString entry =
            QStringLiteral("sftp://files.example:2222/...@!@anna@!@") + unreadable + QStringLiteral("@!@up");
        EXPECT_FALSE(dialog.LoadEntry(entry));
        EXPECT_EQ(dialog.ProtocolBox()->currentIndex(), index(RemoteScheme::Sftp));
        EXPECT_EQ(fields(), (QStringList{QStringLiteral("files.example"), QStringLiteral("anna"), QString(),
                                         QStringLiteral("up")}));
        EXPECT_EQ(dialog.PortEdit()->text(), QStringLiteral("2222"));
    }
    EXPECT_TRUE(prompter.asked.empty());
}

} // namespace
