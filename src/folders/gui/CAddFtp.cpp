#include "folders/gui/CAddFtp.h"

#include "folders/Entries.h"
#include "language/TextFill.h"
#include "platform/FileError.h"
#include "platform/SecretProtection.h"
#include "remote/FtpConnectionTest.h"
#include "remote/ServerSettings.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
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

constexpr int PortLabelText = 1030;

const RemoteScheme Schemes[] = {RemoteScheme::Ftp, RemoteScheme::Ftps, RemoteScheme::Sftp};

int defaultPort(RemoteScheme scheme)
{
    return scheme == RemoteScheme::Sftp ? 22 : 21;
}

// The host and the port as the two fields show them.
struct HostPort
{
    QString host;
    QString port; // empty: the protocol's default
};

bool isPortText(const QString& text)
{
    return !text.isEmpty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Splits "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address.
// Anything else stays whole in the host, so that joinHostPort always gives
// back the text that was split: a kept server reads back unchanged.
HostPort splitHostPort(const QString& text)
{
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close > 0) {
            const QString after = text.mid(close + 1);
            if (after.startsWith(u':') && isPortText(after.mid(1)))
                return {text.left(close + 1), after.mid(1)};
        }
        return {text, QString()};
    }
    const qsizetype colon = text.indexOf(u':');
    if (colon >= 0 && colon == text.lastIndexOf(u':') && isPortText(text.mid(colon + 1)))
        return {text.left(colon), text.mid(colon + 1)};
    return {text, QString()};
}

QString joinHostPort(QString host, const QString& port)
{
    if (port.isEmpty())
        return host;
    // Without brackets the port would read as one more group of the address.
    if (host.contains(u':') && !host.startsWith(u'['))
        host = u'[' + host + u']';
    return host + u':' + port;
}

// Addresses are pasted from browsers and mails, where "@" or a space in a user
// name or a folder comes percent-encoded.
QString decoded(const QString& text)
{
    return text.contains(u'%') ? QUrl::fromPercentEncoding(text.toUtf8()) : text;
}

// The server text accepts any run of colons as an IPv6 address; a pasted one
// that is none is left to the user rather than spread over the fields.
bool isPlausibleHost(const QString& host)
{
    const bool bracketed = host.startsWith(u'[');
    const QString bare = bracketed ? host.mid(1, host.size() - 2) : host;
    if (!bracketed && !bare.contains(u':'))
        return true;
    QHostAddress address;
    return address.setAddress(bare) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// An address as a user pastes it: a prefix in any case, then
// [user[:password]@]host[:port][/folder]. What is not given is left empty.
struct PastedAddress
{
    RemoteScheme scheme = RemoteScheme::Ftp;
    HostPort hostPort;
    QString user;
    QString password;
    QString folder;
};

// The protocol whose prefix, in any case, begins the text.
std::optional<RemoteScheme> typedScheme(const QString& text)
{
    const QString trimmed = text.trimmed();
    for (RemoteScheme scheme : Schemes)
        if (trimmed.startsWith(RemotePrefix(scheme), Qt::CaseInsensitive))
            return scheme;
    return std::nullopt;
}

// Nothing for text that does not begin with a prefix, or whose host or port
// could not be reached: the field then keeps it as it is.
std::optional<PastedAddress> readPastedAddress(const QString& typed)
{
    const QString text = typed.trimmed();
    for (RemoteScheme scheme : Schemes) {
        const QString& prefix = RemotePrefix(scheme);
        if (!text.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        PastedAddress pasted;
        pasted.scheme = scheme;
        const QString rest = text.mid(prefix.size());
        // The prefix alone is typed on the way to an address: the protocol is
        // chosen and the user goes on with the host.
        if (rest.isEmpty())
            return pasted;
        const qsizetype slash = rest.indexOf(u'/');
        QString authority = slash < 0 ? rest : rest.left(slash);
        // The last "@": a user name may be a mail address.
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0) {
            const QString userInfo = authority.left(at);
            const qsizetype colon = userInfo.indexOf(u':');
            pasted.user = decoded(colon < 0 ? userInfo : userInfo.left(colon));
            if (colon >= 0)
                pasted.password = decoded(userInfo.mid(colon + 1));
            authority = authority.mid(at + 1);
        }
        pasted.hostPort = splitHostPort(authority);
        if (pasted.hostPort.host.isEmpty() || !ParseFtpServer(prefix + authority) ||
            !isPlausibleHost(pasted.hostPort.host))
            return std::nullopt;
        // Folders are typed below the login folder, without the leading "/".
        if (slash >= 0)
            pasted.folder = decoded(rest.mid(slash + 1));
        return pasted;
    }
    return std::nullopt;
}

// Shows the wait cursor while the connection test blocks the dialog, but not
// over the trust question it may ask on the way.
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
      m_serverEdit(new QLineEdit(m_group)), m_portLabel(new QLabel(QStringLiteral("Port:"), m_group)),
      m_portEdit(new QLineEdit(m_group)),
      m_serverExample(new QLabel(QStringLiteral("Example: ftp.example.com"), m_group)),
      m_userLabel(new QLabel(QStringLiteral("User:"), m_group)), m_userEdit(new QLineEdit(m_group)),
      m_passwordLabel(new QLabel(QStringLiteral("Password:"), m_group)),
      m_passwordEdit(new QLineEdit(m_group)),
      m_folderLabel(new QLabel(QStringLiteral("Folder on server:"), m_group)),
      m_folderEdit(new QLineEdit(m_group)),
      m_folderExample(new QLabel(QStringLiteral("Example: uploadedfiles/mysubfolder"), m_group)),
      m_passiveBox(new QCheckBox(QStringLiteral("Use passive data connections"), m_group)),
      m_checkResult(new QLabel(this)),
      m_checkButton(new QPushButton(QStringLiteral("Check ftp connection"), this)),
      m_cancelButton(new QPushButton(QStringLiteral("Abbrechen"), this)),
      m_okButton(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("CAddFtp"));
    setWindowTitle(QStringLiteral("Quillbrix Tandemweaver"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_serverEdit->setObjectName(QStringLiteral("server"));
    m_portEdit->setObjectName(QStringLiteral("port"));
    m_userEdit->setObjectName(QStringLiteral("user"));
    m_passwordEdit->setObjectName(QStringLiteral("password"));
    m_folderEdit->setObjectName(QStringLiteral("folder"));
    m_protocolBox->setObjectName(QStringLiteral("protocol"));
    m_passiveBox->setObjectName(QStringLiteral("passive"));
    m_checkResult->setObjectName(QStringLiteral("checkResult"));
    for (const char* name : {"FTP", "FTPS (FTP over TLS)", "SFTP (SSH)"})
        m_protocolBox->addItem(QString::fromLatin1(name));
    m_protocolLabel->setBuddy(m_protocolBox);
    m_serverLabel->setBuddy(m_serverEdit);
    m_portLabel->setBuddy(m_portEdit);
    m_portEdit->setValidator(new QIntValidator(1, 65535, m_portEdit));
    m_portEdit->setMaxLength(5);
    m_portEdit->setMaximumWidth(m_portEdit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
    // A server's reply may hold "<"; it is shown as sent, and can be copied
    // into a mail to the server's keeper.
    m_checkResult->setTextFormat(Qt::PlainText);
    m_checkResult->setWordWrap(true);
    m_checkResult->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_checkResult->hide();

    auto* grid = new QGridLayout(m_group);
    grid->addWidget(m_protocolLabel, 0, 0);
    grid->addWidget(m_protocolBox, 0, 1, 1, 3);
    grid->addWidget(m_serverLabel, 1, 0);
    grid->addWidget(m_serverEdit, 1, 1);
    grid->addWidget(m_portLabel, 1, 2);
    grid->addWidget(m_portEdit, 1, 3);
    grid->addWidget(m_serverExample, 2, 1, 1, 3);
    grid->addWidget(m_userLabel, 3, 0);
    grid->addWidget(m_userEdit, 3, 1, 1, 3);
    grid->addWidget(m_passwordLabel, 4, 0);
    grid->addWidget(m_passwordEdit, 4, 1, 1, 3);
    grid->addWidget(m_folderLabel, 5, 0);
    grid->addWidget(m_folderEdit, 5, 1, 1, 3);
    grid->addWidget(m_folderExample, 6, 1, 1, 3);
    grid->addWidget(m_passiveBox, 7, 1, 1, 3);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_checkButton);
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_group);
    layout->addWidget(m_checkResult);
    layout->addLayout(buttons);

    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &CAddFtp::OnOK);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_checkButton, &QPushButton::clicked, this, &CAddFtp::OnCheckConnection);
    connect(m_protocolBox, &QComboBox::currentIndexChanged, this, &CAddFtp::OnProtocolChosen);
    connect(m_serverEdit, &QLineEdit::textChanged, this, &CAddFtp::OnServerTextChanged);
    connect(m_serverEdit, &QLineEdit::editingFinished, this, [this] {
        if (SpreadAddress()) {
            LoadPassiveChoice();
            ShowProtocol(ChosenScheme());
        }
    });
    // The passive choice is stored per host and port.
    connect(m_portEdit, &QLineEdit::textChanged, this, [this] {
        LoadPassiveChoice();
        ShowProtocol(ChosenScheme());
    });
    connect(m_passiveBox, &QCheckBox::clicked, this, [this](bool checked) {
        m_ftpPassive = checked;
        m_passiveChosen = true;
    });
    // A check's result no longer speaks for the server once the user changes it.
    for (QLineEdit* edit : {m_serverEdit, m_portEdit, m_userEdit, m_passwordEdit, m_folderEdit})
        connect(edit, &QLineEdit::textEdited, this, &CAddFtp::ClearCheckResult);
    connect(m_protocolBox, &QComboBox::activated, this, &CAddFtp::ClearCheckResult);
}

void CAddFtp::OnInitDialog()
{
    setResult(QDialog::Rejected);
    m_config.LocateConfiguration();
    m_translation.LoadLanguage();
    m_group->setTitle(m_translation.GetText(188));
    m_serverLabel->setText(m_translation.GetText(190));
    m_portLabel->setText(m_translation.GetText(PortLabelText));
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
    const std::optional<RemoteScheme> scheme = EntryScheme(m_server);
    const HostPort hostPort =
        scheme ? splitHostPort(m_server.mid(RemotePrefix(*scheme).size())) : HostPort{m_server, QString()};
    {
        // Quietly: the kept server is shown as it is, not read again as typed.
        const QSignalBlocker protocolBlocker(m_protocolBox);
        const QSignalBlocker serverBlocker(m_serverEdit);
        const QSignalBlocker portBlocker(m_portEdit);
        m_protocolBox->setCurrentIndex(int(scheme.value_or(RemoteScheme::Ftp)));
        m_serverEdit->setText(hostPort.host);
        m_portEdit->setText(hostPort.port);
    }
    m_serverText = m_serverEdit->text();
    m_userEdit->setText(m_user);
    m_passwordEdit->setText(m_password);
    m_folderEdit->setText(m_folder);
    LoadPassiveChoice();
    ShowProtocol(ChosenScheme());
    ClearCheckResult();
}

void CAddFtp::ControlsToMembers()
{
    // An address still being typed counts as the fields it fills.
    if (SpreadAddress()) {
        LoadPassiveChoice();
        ShowProtocol(ChosenScheme());
    }
    m_server = ComposedServer();
    m_user = m_userEdit->text();
    m_password = m_passwordEdit->text();
    m_folder = m_folderEdit->text();
    m_passive = m_ftpPassive;
}

bool CAddFtp::LoadEntry(const QString& entryText)
{
    const QString entry = StripMasterMarker(entryText);
    const std::optional<RemoteScheme> scheme = EntryScheme(entry);
    // A server, its "/..." and the three fields behind it, as a stored list
    // holds them; anything else would fill the fields with pieces of nonsense.
    if (!scheme || entry.indexOf(QStringLiteral("/...") + FieldSeparator) <= RemotePrefix(*scheme).size() ||
        entry.count(FieldSeparator) < 3)
        return false;
    const FtpEntry parsed = ParseFtpEntry(entry);
    // A whole stored list, or a line with more after it, is no entry either.
    if (!EntryFieldProblem(parsed.Server, true).isEmpty() ||
        !EntryFieldProblem(parsed.User, true).isEmpty() ||
        !EntryFieldProblem(parsed.Password, true).isEmpty() || !EntryFieldProblem(parsed.Folder).isEmpty())
        return false;
    m_server = RemotePrefix(parsed.Scheme) + parsed.Server;
    m_user = parsed.User;
    m_folder = parsed.Folder;
    const RevealedSecret secret = RevealSecret(parsed.Password);
    m_password = secret.ok ? secret.text : QString();
    const std::optional<FtpAddress> address = ParseFtpServer(m_server);
    m_passive = address && address->scheme == RemoteScheme::Ftp
                    ? LoadServerSettings(ServerKey(*address)).passive
                    : ServerSettings().passive;
    MembersToControls();
    return secret.ok;
}

RemoteScheme CAddFtp::ChosenScheme() const
{
    return Schemes[std::clamp(m_protocolBox->currentIndex(), 0, int(std::size(Schemes)) - 1)];
}

QString CAddFtp::ComposedServer() const
{
    const QString host = m_serverEdit->text().trimmed();
    // An address the dialog could not read stays the user's own: OK and the
    // check judge it as typed, with the messages they always gave.
    if (host.contains(QStringLiteral("://")))
        return host;
    return RemotePrefix(ChosenScheme()) + joinHostPort(host, m_portEdit->text().trimmed());
}

void CAddFtp::OnProtocolChosen(int index)
{
    if (index < 0 || index >= int(std::size(Schemes)))
        return;
    // The stored passive choice belongs to a server of one protocol.
    LoadPassiveChoice();
    ShowProtocol(Schemes[index]);
}

void CAddFtp::OnServerTextChanged(const QString& text)
{
    // One character more or less is typing. The fields an address fills would
    // take the rest of what is being typed, so a typed address waits until the
    // user leaves the field; anything else (pasted, or set by the program) is
    // spread at once. The protocol follows a prefix as soon as it is there.
    const bool typing = std::abs(text.size() - m_serverText.size()) == 1;
    m_serverText = text;
    if (typing || !SpreadAddress()) {
        if (const std::optional<RemoteScheme> scheme = typedScheme(text)) {
            const QSignalBlocker blocker(m_protocolBox);
            m_protocolBox->setCurrentIndex(int(*scheme));
        }
    }
    LoadPassiveChoice();
    ShowProtocol(ChosenScheme());
}

bool CAddFtp::SpreadAddress()
{
    const std::optional<PastedAddress> pasted = readPastedAddress(m_serverEdit->text());
    if (!pasted)
        return false;
    {
        const QSignalBlocker protocolBlocker(m_protocolBox);
        const QSignalBlocker serverBlocker(m_serverEdit);
        const QSignalBlocker portBlocker(m_portEdit);
        m_protocolBox->setCurrentIndex(int(pasted->scheme));
        m_serverEdit->setText(pasted->hostPort.host);
        m_portEdit->setText(pasted->hostPort.port);
    }
    m_serverText = m_serverEdit->text();
    // What the address does not name stays as the user typed it.
    if (!pasted->user.isEmpty())
        m_userEdit->setText(pasted->user);
    if (!pasted->password.isEmpty())
        m_passwordEdit->setText(pasted->password);
    if (!pasted->folder.isEmpty())
        m_folderEdit->setText(pasted->folder);
    return true;
}

void CAddFtp::ShowProtocol(RemoteScheme scheme)
{
    {
        const QSignalBlocker blocker(m_protocolBox);
        m_protocolBox->setCurrentIndex(int(scheme));
    }
    m_portEdit->setPlaceholderText(QString::number(defaultPort(scheme)));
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
    const std::optional<FtpAddress> address = ParseFtpServer(ComposedServer());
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
        text = FormatText(text, RemoteProtocolName(EntryScheme(m_server).value_or(ChosenScheme())));
    if (!report.reason.isEmpty())
        text += QStringLiteral("\n\n") + FormatText(m_translation.GetText(ReasonText), report.reason);
    AddCheckResult(text);
}

void CAddFtp::AddCheckResult(const QString& text)
{
    const QString shown = m_checkResult->text();
    m_checkResult->setText(shown.isEmpty() ? text : shown + u'\n' + text);
    m_checkResult->show();
    // The check holds the event loop until it ends; each step is painted as
    // it comes, so the user sees how far it got.
    if (isVisible()) {
        layout()->activate();
        m_checkResult->repaint();
    }
}

void CAddFtp::ClearCheckResult()
{
    m_checkResult->clear();
    m_checkResult->hide();
}

void CAddFtp::OnOK()
{
    ControlsToMembers();
    const std::optional<RemoteScheme> scheme = EntryScheme(m_server);
    if (!scheme || m_serverEdit->text().trimmed().isEmpty()) {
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

bool CAddFtp::TrustServerKey(const FtpAddress& address, const QString& key, QString& problem)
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
        problem = FormatText(m_translation.GetText(SettingsNotStoredText), saved.reason());
        return false;
    }
    return true;
}

void CAddFtp::OnCheckConnection()
{
    ControlsToMembers();
    ClearCheckResult();
    // Without a host there is nothing to connect to; the check says what OK says.
    if (m_serverEdit->text().trimmed().isEmpty()) {
        ShowTestReport(FtpTestReport{FtpTestMessage::NotAnFtpAddress, {}, {}});
        return;
    }
    WaitCursor wait;
    // A refusal for want of trust waits until the user has been asked.
    const auto show = [this](const FtpTestReport& report) {
        if (report.untrustedKey.isEmpty())
            ShowTestReport(report);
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
            QString problem;
            // The question is asked without the wait cursor.
            QApplication::restoreOverrideCursor();
            trustedNow = TrustServerKey(*address, result.untrustedKey, problem);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            if (!problem.isEmpty())
                AddCheckResult(problem);
            if (trustedNow && !before)
                before = current;
        } else if (address && before) {
            // Refused again right after it was trusted: the system's own checks
            // reject it (an SSH host key that contradicts known_hosts), so
            // trusting it changed nothing and it is not kept.
            (void)SaveServerSettings(ServerKey(*address), *before);
        }
        if (!trustedNow) {
            ShowTestReport(result);
            return;
        }
        trusted = result.untrustedKey;
    }
}

} // namespace tw
