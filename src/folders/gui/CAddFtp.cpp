#include "folders/gui/CAddFtp.h"

#include "remote/FtpConnectionTest.h"
#include "folders/Entries.h"
#include "platform/FileError.h"
#include "platform/SecretProtection.h"
#include "window/Prompter.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw {

namespace {

constexpr int CaptionText = 5;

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
      m_serverLabel(new QLabel(QStringLiteral("Server name:"), m_group)),
      m_serverEdit(new QLineEdit(m_group)),
      m_serverExample(new QLabel(QStringLiteral("Example: ftp://ftp.example.com"), m_group)),
      m_userLabel(new QLabel(QStringLiteral("User:"), m_group)), m_userEdit(new QLineEdit(m_group)),
      m_passwordLabel(new QLabel(QStringLiteral("Password:"), m_group)),
      m_passwordEdit(new QLineEdit(m_group)),
      m_folderLabel(new QLabel(QStringLiteral("Folder on server:"), m_group)),
      m_folderEdit(new QLineEdit(m_group)),
      m_folderExample(new QLabel(QStringLiteral("Example: uploadedfiles/mysubfolder"), m_group)),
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

    auto* grid = new QGridLayout(m_group);
    grid->addWidget(m_serverLabel, 0, 0);
    grid->addWidget(m_serverEdit, 0, 1);
    grid->addWidget(m_serverExample, 1, 1);
    grid->addWidget(m_userLabel, 2, 0);
    grid->addWidget(m_userEdit, 2, 1);
    grid->addWidget(m_passwordLabel, 3, 0);
    grid->addWidget(m_passwordEdit, 3, 1);
    grid->addWidget(m_folderLabel, 4, 0);
    grid->addWidget(m_folderEdit, 4, 1);
    grid->addWidget(m_folderExample, 5, 1);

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
}

void CAddFtp::OnInitDialog()
{
    setResult(QDialog::Rejected);
    MembersToControls();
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
}

void CAddFtp::MembersToControls()
{
    m_serverEdit->setText(m_server);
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

void CAddFtp::OnOK()
{
    ControlsToMembers();
    if (!m_server.startsWith(FtpPrefix)) {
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
    accept();
}

void CAddFtp::OnCheckConnection()
{
    ControlsToMembers();
    WaitCursor wait;
    RunFtpConnectionTest(m_server, m_user, m_password, m_folder, [this](FtpTestMessage message) {
        QApplication::restoreOverrideCursor();
        Inform(m_translation.GetText(int(message)));
        QApplication::setOverrideCursor(Qt::WaitCursor);
    });
}

} // namespace tw
