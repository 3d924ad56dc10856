#include "dialogs/DialogTestSupport.h"

#include "folders/gui/CAddFtp.h"
#include "platform/SecretProtection.h"
#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "remote/ServerSettings.h"
#include "support/FtpTestServer.h"
#include "window/ScheduleMath.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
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
        {{QStringLiteral("SFTP://files.example"), {}, {}, {}}, text(198)},
        {{QStringLiteral("sftps://files.example"), {}, {}, {}}, text(198)},
        {{QStringLiteral("http://files.example"), {}, {}, {}}, text(198)},
        {{QStringLiteral("ftp://"), {}, {}, {}}, QStringLiteral("host")},
        {{QStringLiteral("ftps://"), {}, {}, {}}, QStringLiteral("host")},
        {{QStringLiteral("sftp://"), {}, {}, {}}, QStringLiteral("host")},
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
        EXPECT_EQ(prompter.messageTexts(),
                  (QStringList{text(187), FormatText(text(1020), QStringLiteral("FTP"))}));
        EXPECT_EQ(dialog.result(), QDialog::Rejected); // the dialog stays open
        EXPECT_EQ(fields(), (QStringList{serverText, server.user(), server.password(), folder}));
        EXPECT_EQ(filesBelow(TransferFolder()), QStringList());
    }
    EXPECT_EQ(filesBelow(home), QStringList());

    // A wrong password fails the upload, and the message gives the server's
    // reply, without the password; no prefix fails at once.
    prompter.asked.clear();
    const QString wrong = QStringLiteral("wrong-pass-7");
    fill(serverText, server.user(), wrong, QString());
    dialog.CheckButton()->click();
    ASSERT_EQ(prompter.messageTexts().size(), 1);
    const QString refused = prompter.messageTexts()[0];
    EXPECT_TRUE(refused.startsWith(text(199))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(FormatText(text(961), QStringLiteral("530")))) << refused.toStdString();
    EXPECT_FALSE(refused.contains(wrong)) << refused.toStdString();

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
    EXPECT_EQ(prompter.messageTexts(),
              (QStringList{text(187),
                           text(191) + QStringLiteral("\n\n") +
                               FormatText(text(961), QStringLiteral("550 Downloads are switched off."))}));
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

    // Plain FTP keeps the user's choice while FTPS shows its own.
    const struct
    {
        RemoteScheme scheme;
        bool clickPassive; // in plain FTP, before the step's protocol is chosen
        bool shown, enabled, checked;
        int toolTip; // 0: none expected
        QString placeholder;
    } steps[] = {
        {RemoteScheme::Ftp, false, true, true, true, 955, QString()}, // a new server starts passive
        {RemoteScheme::Ftps, true, true, false, true, 956, QString()},
        {RemoteScheme::Ftp, false, true, true, false, 955, QString()},
        {RemoteScheme::Sftp, true, false, false, false, 0, text(957)},
        {RemoteScheme::Ftp, false, true, true, true, 955, QString()},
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
    }
}

TEST_F(FtpDialogTest, ChoosingAProtocolPutsItsPrefixInFrontOfTheHost)
{
    const struct
    {
        QString before;
        RemoteScheme chosen;
        QString after;
    } cases[] = {
        {QString(), RemoteScheme::Sftp, QStringLiteral("sftp://")},
        {QStringLiteral("files.example:2121"), RemoteScheme::Ftps,
         QStringLiteral("ftps://files.example:2121")},
        {QStringLiteral("ftp://files.example/"), RemoteScheme::Sftp, QStringLiteral("sftp://files.example/")},
        {QStringLiteral("sftp://files.example"), RemoteScheme::Ftp, QStringLiteral("ftp://files.example")},
        {QStringLiteral("ftps://[::1]:990"), RemoteScheme::Sftp, QStringLiteral("sftp://[::1]:990")},
        {QStringLiteral("FTP://files.example"), RemoteScheme::Ftps, QStringLiteral("ftps://files.example")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        CAddFtp fresh(prompter);
        fresh.OnInitDialog();
        fresh.ServerEdit()->setText(c.before);
        fresh.ProtocolBox()->setCurrentIndex(index(c.chosen));
        EXPECT_EQ(fresh.ServerEdit()->text(), c.after);
        EXPECT_EQ(fresh.ProtocolBox()->currentIndex(), index(c.chosen));
    }
}

TEST_F(FtpDialogTest, TypingOrPastingAPrefixSelectsItsProtocol)
{
    const struct
    {
        bool typed; // else pasted at once
        QString text;
        RemoteScheme shown;
    } steps[] = {
        {false, QStringLiteral("sftp://files.example"), RemoteScheme::Sftp},
        {true, QStringLiteral("ftps://files.example:990"), RemoteScheme::Ftps},
        // Text without a known prefix leaves the choice, and gets no prefix while typed.
        {true, QStringLiteral("files.example"), RemoteScheme::Ftps},
        {false, QStringLiteral("ftp://files.example"), RemoteScheme::Ftp},
        {false, QStringLiteral("HTTP://files.example"), RemoteScheme::Ftp},
        {true, QStringLiteral("sftp://h"), RemoteScheme::Sftp},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text.toStdString());
        dialog.ServerEdit()->clear();
        if (step.typed)
            type(dialog.ServerEdit(), step.text);
        else
            dialog.ServerEdit()->setText(step.text);
        EXPECT_EQ(dialog.ServerEdit()->text(), step.text);
        EXPECT_EQ(dialog.ProtocolBox()->currentIndex(), index(step.shown));
    }
}

TEST_F(FtpDialogTest, OkTakesEachProtocolAndTheDialogReopensWithIt)
{
    const struct
    {
        QString server;
        QString password;
        RemoteScheme scheme;
        QString host;
    } cases[] = {
        {QStringLiteral("ftp://files.example:2121"), QStringLiteral("pw one"), RemoteScheme::Ftp,
         QStringLiteral("files.example:2121")},
        {QStringLiteral("ftps://files.example"), QStringLiteral("pw two"), RemoteScheme::Ftps,
         QStringLiteral("files.example")},
        // SFTP with the user's SSH key: no password at all.
        {QStringLiteral("sftp://files.example:2222"), QString(), RemoteScheme::Sftp,
         QStringLiteral("files.example:2222")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server.toStdString());
        fill(c.server, QStringLiteral("anna"), c.password, QStringLiteral("up"));
        ASSERT_TRUE(Press(dialog, dialog.OkButton()));
        EXPECT_TRUE(prompter.messageTexts().isEmpty());
        const FtpEntry entry = ParseFtpEntry(dialog.Entry());
        EXPECT_EQ(entry.Scheme, c.scheme);
        EXPECT_EQ(entry.Server, c.host);
        EXPECT_EQ(entry.User, QStringLiteral("anna"));
        EXPECT_EQ(entry.Folder, QStringLiteral("up"));
        EXPECT_EQ(RevealSecret(entry.Password).text, c.password);
        EXPECT_EQ(entry.Password.isEmpty(), c.password.isEmpty());

        // Another protocol chosen and cancelled is forgotten.
        dialog.OnInitDialog();
        dialog.ProtocolBox()->setCurrentIndex((index(c.scheme) + 1) % 3);
        EXPECT_FALSE(Press(dialog, dialog.CancelButton()));
        dialog.OnInitDialog();
        EXPECT_EQ(fields(),
                  (QStringList{c.server, QStringLiteral("anna"), c.password, QStringLiteral("up")}));
        EXPECT_EQ(dialog.ProtocolBox()->currentIndex(), index(c.scheme));
        EXPECT_EQ(dialog.PassiveBox()->isHidden(), c.scheme == RemoteScheme::Sftp);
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

    // Once the user has chosen, editing the server keeps the choice, and OK stores it.
    fresh.ServerEdit()->setText(a);
    fresh.PassiveBox()->click();
    type(fresh.ServerEdit(), QStringLiteral(":21"));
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

        ASSERT_EQ(prompter.asked.size(), 2u);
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
        EXPECT_EQ(prompter.asked[1].text,
                  text(199) + QStringLiteral("\n\n") +
                      FormatText(text(961), yes ? QStringLiteral("530 Login incorrect.") : refusal));
        for (const auto& asked : prompter.asked)
            EXPECT_FALSE(asked.text.contains(password));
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
    ASSERT_EQ(prompter.asked.size(), 2u);
    EXPECT_EQ(prompter.asked[0].buttons, Prompter::Buttons::YesNoDefaultNo);
    EXPECT_EQ(prompter.asked[1].text, text(199) + QStringLiteral("\n\n") + FormatText(text(961), refusal));
    EXPECT_EQ(LoadServerSettings(serverKey).trustedKey, QStringLiteral("SHA256:earlier"));
}

} // namespace
