#pragma once

#include "language/CTranslation.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace tw {

// The folder type dialog: asks before each step of the add command which kind
// of folder comes next. The caller sets the texts, the preset type and the
// step, calls OnInitDialog and runs it; on OK SelectedType holds the choice.
class CWhatFolderType : public QDialog
{
    Q_OBJECT

public:
    enum FolderType { LocalFolder = 0, FtpFolder = 1, ExceptedFolder = 2 };

    explicit CWhatFolderType(QWidget* parent = nullptr);

    void SetTexts(const QString& upperText, const QString& lowerText);
    void SetSelectedType(int type) { m_selectedType = type; }
    int SelectedType() const { return m_selectedType; }
    // In the second step the excepted choice is hidden.
    void SetSecondStep(bool secondStep) { m_secondStep = secondStep; }

    // Loads the dialog's own text table, labels the controls and shows the
    // members in them. Throws FileError when the language file cannot be read.
    void OnInitDialog();

    void MembersToControls();
    void ControlsToMembers();

    QRadioButton* LocalRadio() const { return m_localRadio; }
    QRadioButton* FtpRadio() const { return m_ftpRadio; }
    QRadioButton* ExceptedRadio() const { return m_exceptedRadio; }
    QPushButton* OkButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }
    QString UpperText() const;
    QString LowerText() const;

private Q_SLOTS:
    void OnOK();

private:
    QString m_upperText;
    QString m_lowerText;
    int m_selectedType = LocalFolder;
    bool m_secondStep = false;
    CTranslation m_translation;

    QLabel* m_upperLabel;
    QLabel* m_lowerLabel;
    QGroupBox* m_typeGroup;
    QRadioButton* m_localRadio;
    QRadioButton* m_ftpRadio;
    QRadioButton* m_exceptedRadio;
    QPushButton* m_cancelButton;
    QPushButton* m_okButton;
};

} // namespace tw
