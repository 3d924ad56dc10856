#include "folders/gui/CAddFtp.h"

#include "folders/Entries.h"
#include "platform/FileError.h"
#include "platform/SecretProtection.h"
#include "remote/FtpConnectionTest.h"
#include "remote/ServerSettings.h"
#include "ui/Prompter.h"
#include "window/ScheduleMath.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace tw {

namespace {

constexpr int CaptionText = 5;
constexpr int ProtocolLabelText = 950;
constexpr int FirstProtocolText = 951; // FTP, FTPS, SFTP in the order of RemoteScheme
constexpr int PassiveText = 954;
constexpr int PassiveTipText = 955;
constexpr int FtpsPassiveTipText = 956;
constexpr int SshKeyHintText = 957;
constexpr int UntrustedCertificateText = 958;
constexpr int UnknownHostKeyText = 959;
constexpr int TrustQuestionText = 960;
constexpr int ReasonText = 961;
constexpr int SettingsNotStoredText = 962;

const RemoteScheme Schemes[] = {RemoteScheme::Ftp, RemoteScheme::Ftps, RemoteScheme::Sftp};

// The server text without the protocol prefix it begins with. Prefixes are
// matched in any case here: "FTP://" is not accepted by OK, but choosing a
// protocol should still replace it rather than stand in front of it.
QString withoutPrefix(const QString& server)
{
    for (RemoteScheme scheme : Schemes) {
        const QString& prefix = RemotePrefix(scheme);
        if (server.startsWith(prefix, Qt::CaseInsensitive))
            return server.mid(prefix.size());
    }
    return server;
}

// Shows the wait cursor while the connection test blocks the dialog, but not
// over the boxes it shows on the way.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

CAddFtp::CAddFtp(Prompter& prompter, QWidget* parent)
    : QDialog(parent), m_prompter(prompter), m_group(new QGroupBox(QStringLiteral("Add ftp Server"), this)),
      m_protocolLabel(new QLabel(QStringLiteral("Protocol:"), m_group)),
      m_protocolBox(new QComboBox(m_group)),
      m_serverLabel(new QLabel(QStringLiteral("Server name:"), m_group)),
      m_serverEdit(new QLineEdit(m_group)),
      m_serverExample(new QLabel(QStringLiteral("Example: ftp://ftp.example.com"), m_group)),
      m_userLabel(new QLabel(QStringLiteral("User:"), m_group)), m_userEdit(new QLineEdit(m_group)),
      m_passwordLabel(new QLabel(QStringLiteral("Password:"), m_group)),
      m_passwordEdit(new QLineEdit(m_group)),
      m_folderLabel(new QLabel(QStringLiteral("Folder on server:"), m_group)),
      m_folderEdit(new QLineEdit(m_group)),
      m_folderExample(new QLabel(QStringLiteral("Example: uploadedfiles/mysubfolder"), m_group)),
      m_passiveBox(new QCheckBox(QStringLiteral("Use passive data connections"), m_group)),
      m_checkButton(new QPushButton(QStringLiteral("Check ftp connection"), this)),
      m_cancelButton(new QPushButton(QStringLiteral("Abbrechen"), this)),
      m_okButton(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("CAddFtp"));
    setWindowTitle(QStringLiteral("Quillbrix Tandemweaver"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_serverEdit->setObjectName(QStringLiteral("server"));
    m_userEdit->setObjectName(QStringLiteral("user"));
    m_passwordEdit->setObjectName(QStringLiteral("password"));
    m_folderEdit->setObjectName(QStringLiteral("folder"));
    m_protocolBox->setObjectName(QStringLiteral("protocol"));
    m_passiveBox->setObjectName(QStringLiteral("passive"));
    for (const char* name : {"FTP", "FTPS (FTP over TLS)", "SFTP (SSH)"})
        m_protocolBox->addItem(QString::fromLatin1(name));
    m_protocolLabel->setBuddy(m_protocolBox);

    auto* grid = new QGridLayout(m_group);
    grid->addWidget(m_protocolLabel, 0, 0);
    grid->addWidget(m_protocolBox, 0, 1);
    grid->addWidget(m_serverLabel, 1, 0);
    grid->addWidget(m_serverEdit, 1, 1);
    grid->addWidget(m_serverExample, 2, 1);
    grid->addWidget(m_userLabel, 3, 0);
    grid->addWidget(m_userEdit, 3, 1);
    grid->addWidget(m_passwordLabel, 4, 0);
    grid->addWidget(m_passwordEdit, 4, 1);
    grid->addWidget(m_folderLabel, 5, 0);
    grid->addWidget(m_folderEdit, 5, 1);
    grid->addWidget(m_folderExample, 6, 1);
    grid->addWidget(m_passiveBox, 7, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_checkButton);
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_group);
    layout->addLayout(buttons);

    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &CAddFtp::OnOK);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_checkButton, &QPushButton::clicked, this, &CAddFtp::OnCheckConnection);
    connect(m_protocolBox, &QComboBox::currentIndexChanged, this, &CAddFtp::OnProtocolChosen);
    connect(m_serverEdit, &QLineEdit::textChanged, this, &CAddFtp::OnServerTextChanged);
    connect(m_passiveBox, &QCheckBox::clicked, this, [this](bool checked) {
        m_ftpPassive = checked;
        m_passiveChosen = true;
    });
}

void CAddFtp::OnInitDialog()
{
    setResult(QDialog::Rejected);
    m_config.LocateConfiguration();
    m_translation.LoadLanguage();
    m_group->setTitle(m_translation.GetText(188));
    m_serverLabel->setText(m_translation.GetText(190));
    m_serverExample->setText(m_translation.GetText(192));
    m_userLabel->setText(m_translation.GetText(193));
    m_passwordLabel->setText(m_translation.GetText(194));
    m_folderLabel->setText(m_translation.GetText(195));
    m_folderExample->setText(m_translation.GetText(196));
    m_checkButton->setText(m_translation.GetText(197));
    m_cancelButton->setText(m_translation.GetText(186));
    m_protocolLabel->setText(m_translation.GetText(ProtocolLabelText));
    for (int i = 0; i < m_protocolBox->count(); ++i)
        m_protocolBox->setItemText(i, m_translation.GetText(FirstProtocolText + i));
    m_passiveBox->setText(m_translation.GetText(PassiveText));
    // Last: the protocol's hints come from the text table.
    MembersToControls();
}

void CAddFtp::MembersToControls()
{
    m_ftpPassive = m_passive;
    m_passiveChosen = false;
    {
        // Quietly: the kept server text is shown as it is, not rewritten for
        // the protocol the box showed before.
        const QSignalBlocker blocker(m_protocolBox);
        m_protocolBox->setCurrentIndex(int(EntryScheme(m_server).value_or(RemoteScheme::Ftp)));
    }
    m_serverEdit->setText(m_server);
    OnServerTextChanged(m_server);
    m_userEdit->setText(m_user);
    m_passwordEdit->setText(m_password);
    m_folderEdit->setText(m_folder);
}

void CAddFtp::ControlsToMembers()
{
    m_server = m_serverEdit->text();
    m_user = m_userEdit->text();
    m_password = m_passwordEdit->text();
    m_folder = m_folderEdit->text();
    m_passive = m_ftpPassive;
}

void CAddFtp::OnProtocolChosen(int index)
{
    if (index < 0 || index >= int(std::size(Schemes)))
        return;
    const RemoteScheme scheme = Schemes[index];
    const QString server = RemotePrefix(scheme) + withoutPrefix(m_serverEdit->text());
    if (server != m_serverEdit->text())
        m_serverEdit->setText(server);
    ShowProtocol(scheme);
}

void CAddFtp::OnServerTextChanged(const QString& text)
{
    const RemoteScheme shown =
        Schemes[std::clamp(m_protocolBox->currentIndex(), 0, int(std::size(Schemes)) - 1)];
    LoadPassiveChoice();
    ShowProtocol(EntryScheme(text).value_or(shown));
}

void CAddFtp::ShowProtocol(RemoteScheme scheme)
{
    {
        const QSignalBlocker blocker(m_protocolBox);
        m_protocolBox->setCurrentIndex(int(scheme));
    }
    // SFTP has no data connections; FTPS data connections are always passive
    // (an active one would have to pass the encrypted control connection's
    // address through a router that cannot read it).
    m_passiveBox->setVisible(scheme != RemoteScheme::Sftp);
    m_passiveBox->setEnabled(scheme == RemoteScheme::Ftp);
    m_passiveBox->setChecked(scheme == RemoteScheme::Ftps || m_ftpPassive);
    m_passiveBox->setToolTip(
        m_translation.GetText(scheme == RemoteScheme::Ftps ? FtpsPassiveTipText : PassiveTipText));
    m_passwordEdit->setPlaceholderText(scheme == RemoteScheme::Sftp ? m_translation.GetText(SshKeyHintText)
                                                                    : QString());
}

void CAddFtp::LoadPassiveChoice()
{
    if (m_passiveChosen)
        return;
    const std::optional<FtpAddress> address = ParseFtpServer(m_serverEdit->text());
    if (address && address->scheme == RemoteScheme::Ftp)
        m_ftpPassive = LoadServerSettings(ServerKey(*address)).passive;
}

void CAddFtp::Inform(const QString& text)
{
    m_prompter.Message(this, text, m_translation.GetText(CaptionText), Prompter::Icon::None,
                       Prompter::Buttons::Ok);
}

void CAddFtp::Warn(const QString& text)
{
    m_prompter.Message(this, text, m_translation.GetText(CaptionText), Prompter::Icon::Warning,
                       Prompter::Buttons::Ok);
}

void CAddFtp::ShowTestReport(const FtpTestReport& report)
{
    QString text = m_translation.GetText(int(report.message));
    if (text.contains(QLatin1String("%s")))
        text = FormatText(text,
                          RemoteProtocolName(EntryScheme(m_serverEdit->text()).value_or(RemoteScheme::Ftp)));
    if (!report.reason.isEmpty())
        text += QStringLiteral("\n\n") + FormatText(m_translation.GetText(ReasonText), report.reason);
    Inform(text);
}

void CAddFtp::OnOK()
{
    ControlsToMembers();
    const std::optional<RemoteScheme> scheme = EntryScheme(m_server);
    if (!scheme) {
        Inform(m_translation.GetText(int(FtpTestMessage::NotAnFtpAddress)));
        return;
    }
    // Every field must fit into an entry as typed: "*" would split the stored
    // list, "@!@" in user or password would shift the fields, a line break
    // would split the configuration line. The reason names the field only.
    try {
        FormatFtpEntry(m_server, m_user, m_password, m_folder);
    } catch (const EntryError& error) {
        Warn(error.message());
        return;
    }
    try {
        const QString stored = m_password.isEmpty() ? QString() : ProtectSecret(m_password);
        m_entry = FormatFtpEntry(m_server, m_user, stored, m_folder);
    } catch (const EntryError& error) {
        Warn(error.message());
        return;
    } catch (const std::runtime_error& error) {
        Warn(QStringLiteral("The password cannot be stored safely. %1")
                 .arg(QString::fromStdString(error.what())));
        return;
    }
    // Only plain FTP has a choice; a server text that names no host has no
    // settings to keep.
    const std::optional<FtpAddress> address = ParseFtpServer(m_server);
    if (*scheme == RemoteScheme::Ftp && address) {
        const QString key = ServerKey(*address);
        ServerSettings settings = LoadServerSettings(key);
        if (settings.passive != m_passive) {
            settings.passive = m_passive;
            const FileOutcome saved = SaveServerSettings(key, settings);
            if (!saved) {
                Warn(FormatText(m_translation.GetText(SettingsNotStoredText), saved.reason()));
                return;
            }
        }
    }
    accept();
}

bool CAddFtp::TrustServerKey(const FtpAddress& address, const QString& key)
{
    const QString question =
        FormatText(m_translation.GetText(address.scheme == RemoteScheme::Sftp ? UnknownHostKeyText
                                                                              : UntrustedCertificateText),
                   ServerKey(address)) +
        QStringLiteral("\n\n") + key + QStringLiteral("\n\n") + m_translation.GetText(TrustQuestionText);
    if (!m_prompter.AskYesNoDefaultNo(this, question, m_translation.GetText(CaptionText),
                                      Prompter::Icon::Warning))
        return false;
    ServerSettings settings = LoadServerSettings(ServerKey(address));
    settings.trustedKey = key;
    const FileOutcome saved = SaveServerSettings(ServerKey(address), settings);
    if (!saved) {
        Warn(FormatText(m_translation.GetText(SettingsNotStoredText), saved.reason()));
        return false;
    }
    return true;
}

void CAddFtp::OnCheckConnection()
{
    ControlsToMembers();
    WaitCursor wait;
    // The boxes are shown without the wait cursor.
    const auto pausing = [](const std::function<void()>& ask) {
        QApplication::restoreOverrideCursor();
        ask();
        QApplication::setOverrideCursor(Qt::WaitCursor);
    };
    // A refusal for want of trust waits until the user has been asked.
    const auto show = [&](const FtpTestReport& report) {
        if (report.untrustedKey.isEmpty())
            pausing([&] { ShowTestReport(report); });
    };
    const std::optional<FtpAddress> address = ParseFtpServer(m_server);
    std::optional<ServerSettings> before; // what the server's settings were before a key was trusted
    QString trusted;
    for (;;) {
        const FtpTestReport result =
            RunFtpConnectionTest(m_server, m_user, m_password, m_folder, show, m_connect);
        if (result.untrustedKey.isEmpty())
            return;
        bool trustedNow = false;
        if (address && result.untrustedKey != trusted) {
            const ServerSettings current = LoadServerSettings(ServerKey(*address));
            pausing([&] { trustedNow = TrustServerKey(*address, result.untrustedKey); });
            if (trustedNow && !before)
                before = current;
        } else if (address && before) {
            // Refused again right after it was trusted: the system's own checks
            // reject it (an SSH host key that contradicts known_hosts), so
            // trusting it changed nothing and it is not kept.
            (void)SaveServerSettings(ServerKey(*address), *before);
        }
        if (!trustedNow) {
            pausing([&] { ShowTestReport(result); });
            return;
        }
        trusted = result.untrustedKey;
    }
}

} // namespace tw
