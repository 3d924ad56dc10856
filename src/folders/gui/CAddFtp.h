#pragma once

#include "language/CTranslation.h"
#include "settings/PowerClass.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tw {

class Prompter;

// The FTP server dialog: server, user, password and folder of one FTP side.
// OK closes only when the four fields make a valid entry; Entry() is then the
// entry text, with the password in its protected form. The same object may be
// run again and opens with the values it kept.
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

    // The server text as typed ("ftp://" and the host), and the folder.
    const QString& Server() const { return m_server; }
    const QString& User() const { return m_user; }
    const QString& Folder() const { return m_folder; }
    // The entry built by the last OK.
    const QString& Entry() const { return m_entry; }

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

    Prompter& m_prompter;
    QString m_server;
    QString m_user;
    QString m_password; // as typed; only the entry holds it, protected
    QString m_folder;
    QString m_entry;
    PowerClass m_config;
    CTranslation m_translation;

    QGroupBox* m_group;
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
    QPushButton* m_checkButton;
    QPushButton* m_cancelButton;
    QPushButton* m_okButton;
};

} // namespace tw
