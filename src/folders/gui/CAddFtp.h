#pragma once

#include "folders/Entries.h"
#include "language/CTranslation.h"
#include "remote/FtpConnectionTest.h"
#include "settings/PowerClass.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tw {

class Prompter;

// The FTP server dialog: protocol, host, port, user, password and folder of one
// remote side, and whether a plain FTP server needs passive data connections.
// The protocol list alone chooses the scheme; the server field holds the host,
// and an "ftp://", "ftps://" or "sftp://" address pasted or typed into it is
// spread over the fields. OK closes only when the fields make a valid entry;
// Entry() is then the entry text, with the password in its protected form, and
// the passive choice is stored with the server's settings. The same object may
// be run again and opens with the values it kept.
class CAddFtp : public QDialog
{
    Q_OBJECT

public:
    explicit CAddFtp(Prompter& prompter, QWidget* parent = nullptr);

    // Locates the dialog's own configuration, loads its text table, labels the
    // controls and shows the members. Throws FileError.
    void OnInitDialog();

    // Shows the kept server text split into protocol, host and port.
    void MembersToControls();
    void ControlsToMembers();

    // Fills the members from a stored remote entry (a "(MASTER) " marker in
    // front is passed over; Entry() never carries one) and shows them. The
    // password is revealed into the masked field; the passive choice is the
    // one stored for the server. False, changing nothing, for text that is not
    // a remote entry; false too when the password cannot be revealed: the
    // fields then hold the rest of the entry, and the password is empty.
    bool LoadEntry(const QString& entryText);

    // The server text as an entry holds it: the protocol's prefix, the host,
    // and ":port" when a port is given. Set by ControlsToMembers.
    const QString& Server() const { return m_server; }
    const QString& User() const { return m_user; }
    const QString& Folder() const { return m_folder; }
    // The entry built by the last OK.
    const QString& Entry() const { return m_entry; }

    // The log-in step of the connection test; tests put their own in its place.
    void SetConnectionStep(FtpTestConnect connect) { m_connect = std::move(connect); }

    QComboBox* ProtocolBox() const { return m_protocolBox; }
    QCheckBox* PassiveBox() const { return m_passiveBox; }
    // The host (or an address the dialog could not read, as typed).
    QLineEdit* ServerEdit() const { return m_serverEdit; }
    // Empty for the protocol's default port, which its placeholder shows.
    QLineEdit* PortEdit() const { return m_portEdit; }
    QLineEdit* UserEdit() const { return m_userEdit; }
    QLineEdit* PasswordEdit() const { return m_passwordEdit; }
    QLineEdit* FolderEdit() const { return m_folderEdit; }
    QPushButton* CheckButton() const { return m_checkButton; }
    // The steps and the outcome of the last connection check.
    QLabel* CheckResult() const { return m_checkResult; }
    QPushButton* OkButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }

public Q_SLOTS:
    void OnOK();
    void OnCheckConnection();

private:
    void Inform(const QString& text);
    void Warn(const QString& text);
    // Adds a step of the connection check to the result area.
    void ShowTestReport(const FtpTestReport& report);
    void AddCheckResult(const QString& text);
    void ClearCheckResult();
    // Asks whether to trust the key the server showed; Yes stores it for the
    // server. False when the user says No, or when it cannot be stored, which
    // problem then says.
    bool TrustServerKey(const FtpAddress& address, const QString& key, QString& problem);

    RemoteScheme ChosenScheme() const;
    // The server text the fields make (see Server()).
    QString ComposedServer() const;
    void OnProtocolChosen(int index);
    // A pasted address is spread over the fields at once, a typed one when
    // the user leaves the field (see SpreadAddress).
    void OnServerTextChanged(const QString& text);
    // Spreads an address in the server field over the fields; false when the
    // field holds none the dialog can read.
    bool SpreadAddress();
    void ShowProtocol(RemoteScheme scheme);
    // The passive choice stored for the server in the field, unless the user has
    // already made one.
    void LoadPassiveChoice();

    Prompter& m_prompter;
    QString m_server;
    QString m_user;
    QString m_password; // as typed; only the entry holds it, protected
    QString m_folder;
    bool m_passive = false; // plain FTP only
    QString m_entry;
    // The passive box as chosen for plain FTP; FTPS shows it checked, SFTP hides it.
    bool m_ftpPassive = false;
    bool m_passiveChosen = false; // clicked since the dialog was shown
    QString m_serverText;         // the server field's text when it last changed
    FtpTestConnect m_connect = ConnectForFtpTest;
    PowerClass m_config;
    CTranslation m_translation;

    QGroupBox* m_group;
    QLabel* m_protocolLabel;
    QComboBox* m_protocolBox;
    QLabel* m_serverLabel;
    QLineEdit* m_serverEdit;
    QLabel* m_portLabel;
    QLineEdit* m_portEdit;
    QLabel* m_serverExample;
    QLabel* m_userLabel;
    QLineEdit* m_userEdit;
    QLabel* m_passwordLabel;
    QLineEdit* m_passwordEdit;
    QLabel* m_folderLabel;
    QLineEdit* m_folderEdit;
    QLabel* m_folderExample;
    QCheckBox* m_passiveBox;
    QLabel* m_checkResult;
    QPushButton* m_checkButton;
    QPushButton* m_cancelButton;
    QPushButton* m_okButton;
};

} // namespace tw
