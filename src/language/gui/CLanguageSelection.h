#pragma once

#include "settings/PowerClass.h"

#include <QDialog>
#include <QStringList>

class QComboBox;
class QDialogButtonBox;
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
    void SetCaption(const QString& caption) { setWindowTitle(caption); }
    // The name under which the system's own language is listed; choosing it
    // stores "[----]".
    void SetSystemDefaultName(const QString& name) { m_systemDefaultName = name; }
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
    QPushButton* CancelButton() const { return m_cancelButton; }

public Q_SLOTS:
    void OnOK();

private:
    QString m_prompt;
    QString m_language;
    QStringList m_languageList;
    QString m_selectedName;
    QString m_systemDefaultName;
    QString m_shownName; // the name the dialog opened with
    // Not located: "Product ID" comes from the program folder's configuration.
    PowerClass m_config;

    QGroupBox* m_promptGroup;
    QComboBox* m_languageBox;
    QDialogButtonBox* m_buttons;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
};

// Command 32771: lets the user pick a language and stores it under "Language"
// when it differs from the stored one. Returns true when it did; the window
// then runs its start-up again so that every text is relabelled. Nothing is
// stored when the dialog is cancelled or the language file cannot be read
// (the user is told).
bool SelectLanguage(PowerClass& config, const CommandUi& ui);

// Qt's own texts (the buttons of message boxes, the file and print dialogs)
// in the language of a section of the language file: Qt's translations as the
// system installed them, none for English or a language Qt has none for.
// Replaces what an earlier call installed. True when a translation is in use.
bool UseQtTranslations(const QString& sectionTag);

} // namespace tw
