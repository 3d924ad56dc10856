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

// The FTP server dialog: protocol, server, user, password and folder of one
// remote side, and whether a plain FTP server needs passive data connections.
// OK closes only when the four fields make a valid entry; Entry() is then the
// entry text, with the password in its protected form, and the passive choice
// is stored with the server's settings. The same object may be run again and
// opens with the values it kept.
class CAddFtp : public QDialog
{
    Q_OBJECT

public:
    explicit CAddFtp(Prompter& prompter, QWidget* parent = nullptr);

    // Locates the dialog's own configuration, loads its text table, labels the
    // controls and shows the members. Throws FileError.
    void OnInitDialog();

    void MembersToControls();
    void ControlsToMembers();

    // The server text as typed (the protocol's prefix and the host), and the folder.
    const QString& Server() const { return m_server; }
    const QString& User() const { return m_user; }
    const QString& Folder() const { return m_folder; }
    // The entry built by the last OK.
    const QString& Entry() const { return m_entry; }

    // The log-in step of the connection test; tests put their own in its place.
    void SetConnectionStep(FtpTestConnect connect) { m_connect = std::move(connect); }

    QComboBox* ProtocolBox() const { return m_protocolBox; }
    QCheckBox* PassiveBox() const { return m_passiveBox; }
    QLineEdit* ServerEdit() const { return m_serverEdit; }
    QLineEdit* UserEdit() const { return m_userEdit; }
    QLineEdit* PasswordEdit() const { return m_passwordEdit; }
    QLineEdit* FolderEdit() const { return m_folderEdit; }
    QPushButton* CheckButton() const { return m_checkButton; }
    QPushButton* OkButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }

public Q_SLOTS:
    void OnOK();
    void OnCheckConnection();

private:
    void Inform(const QString& text);
    void Warn(const QString& text);
    void ShowTestReport(const FtpTestReport& report);
    // Asks whether to trust the key the server showed; Yes stores it for the
    // server. False when the user says No or it cannot be stored.
    bool TrustServerKey(const FtpAddress& address, const QString& key);

    // The two ways of naming the protocol kept in step.
    void OnProtocolChosen(int index);
    void OnServerTextChanged(const QString& text);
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
    FtpTestConnect m_connect = ConnectForFtpTest;
    PowerClass m_config;
    CTranslation m_translation;

    QGroupBox* m_group;
    QLabel* m_protocolLabel;
    QComboBox* m_protocolBox;
    QLabel* m_serverLabel;
    QLineEdit* m_serverEdit;
    QLabel* m_serverExample;
    QLabel* m_userLabel;
    QLineEdit* m_userEdit;
    QLabel* m_passwordLabel;
    QLineEdit* m_passwordEdit;
    QLabel* m_folderLabel;
    QLineEdit* m_folderEdit;
    QLabel* m_folderExample;
    QCheckBox* m_passiveBox;
    QPushButton* m_checkButton;
    QPushButton* m_cancelButton;
    QPushButton* m_okButton;
};

} // namespace tw
