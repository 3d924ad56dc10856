#pragma once

#include "settings/PowerClass.h"

#include <QDialog>
#include <QStringList>

class QComboBox;
class QGroupBox;
class QPushButton;

namespace tw {

struct CommandUi;

// The language selection dialog: lists the languages of the language file by
// their names; on OK Language() is the section tag of the chosen name.
class CLanguageSelection : public QDialog
{
    Q_OBJECT

public:
    explicit CLanguageSelection(QWidget* parent = nullptr);

    void SetPrompt(const QString& prompt) { m_prompt = prompt; }
    void SetLanguage(const QString& language) { m_language = language; }
    const QString& Language() const { return m_language; }
    // Section tags and names in file order: tag, name, tag, name, ...
    const QStringList& LanguageList() const { return m_languageList; }

    // Reads the languages of the language file named by the program folder's
    // "Product ID" and shows the current one. Throws FileError.
    void OnInitDialog();

    void MembersToControls();
    void ControlsToMembers();

    QComboBox* LanguageBox() const { return m_languageBox; }
    QGroupBox* PromptGroup() const { return m_promptGroup; }
    QPushButton* OkButton() const { return m_okButton; }

public Q_SLOTS:
    void OnOK();

private:
    QString m_prompt;
    QString m_language;
    QStringList m_languageList;
    QString m_selectedName;
    // Not located: "Product ID" comes from the program folder's configuration.
    PowerClass m_config;

    QGroupBox* m_promptGroup;
    QComboBox* m_languageBox;
    QPushButton* m_okButton;
};

// Command 32771: lets the user pick a language and stores it under "Language"
// when it differs from the stored one. Returns true when it did; the window
// then runs its start-up again so that every text is relabelled. Nothing is
// stored when the dialog is cancelled or the language file cannot be read
// (the user is told).
bool SelectLanguage(PowerClass& config, const CommandUi& ui);

} // namespace tw
