#pragma once

#include "language/CTranslation.h"
#include "settings/PowerClass.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace tw {

class Prompter;
struct CommandUi;

// The options dialog: option positions 2 to 6, the history folder and how long
// previous versions are kept. The window keeps one object and runs it with
// RunOptionsCommand. Browse and Use Program Folder store "HistoryPath" at once;
// OK stores the edit's text, "KeepVersions" and "WatchChanges", and the ticked
// positions into OptionsCopy().
class COptionsDlg : public QDialog
{
    Q_OBJECT

public:
    explicit COptionsDlg(Prompter& prompter, QWidget* parent = nullptr);

    void SetOptionsCopy(const QString& options) { m_optionsCopy = options; }
    const QString& OptionsCopy() const { return m_optionsCopy; }

    // Locates its own configuration, loads its text table, labels the
    // controls, ticks the boxes from OptionsCopy() and shows "HistoryPath".
    // Throws FileError.
    void OnInitDialog();

    QCheckBox* FullPathsBox() const { return m_fullPathsBox; }
    QCheckBox* NoAnimationBox() const { return m_noAnimationBox; }
    QCheckBox* SyncAtStartBox() const { return m_syncAtStartBox; }
    QCheckBox* WriteHistoryBox() const { return m_writeHistoryBox; }
    QCheckBox* DeleteInSlaveBox() const { return m_deleteInSlaveBox; }
    QCheckBox* DeletionsFollowBox() const { return m_deletionsFollowBox; }
    QCheckBox* NewerWinsBox() const { return m_newerWinsBox; }
    QCheckBox* WatchChangesBox() const { return m_watchChangesBox; }
    QSpinBox* KeepDaysBox() const { return m_keepDaysBox; }
    QSpinBox* KeepMegabytesBox() const { return m_keepMegabytesBox; }
    QSpinBox* TransfersBox() const { return m_transfersBox; }
    QCheckBox* ProgramFolderBox() const { return m_programFolderBox; }
    QLineEdit* HistoryEdit() const { return m_historyEdit; }
    QPushButton* BrowseButton() const { return m_browseButton; }
    QPushButton* OkButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }

public Q_SLOTS:
    void OnOK();
    void OnBrowse();
    void OnUseProgramFolder(bool ticked);
    void OnHelp();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Message(const QString& text);
    void ReportFileError(const class FileError& error);
    // The history file in the folder the edit names ("...\" is the program
    // folder); empty when the text names no folder.
    static QString HistoryFileOf(const QString& folderText);

    Prompter& m_prompter;
    QString m_optionsCopy;
    CTranslation m_translation;
    PowerClass m_config;

    QGroupBox* m_optionsGroup;
    QCheckBox* m_fullPathsBox;
    QCheckBox* m_noAnimationBox;
    QCheckBox* m_syncAtStartBox;
    QLabel* m_transfersLabel;
    QSpinBox* m_transfersBox;
    QCheckBox* m_deletionsFollowBox;
    QCheckBox* m_watchChangesBox;
    QGroupBox* m_historyGroup;
    QCheckBox* m_writeHistoryBox;
    QLineEdit* m_historyEdit;
    QPushButton* m_browseButton;
    QCheckBox* m_programFolderBox;
    QGroupBox* m_masterGroup;
    QCheckBox* m_deleteInSlaveBox;
    QGroupBox* m_versionsGroup;
    QLabel* m_keepDaysLabel;
    QSpinBox* m_keepDaysBox;
    QLabel* m_keepMegabytesLabel;
    QSpinBox* m_keepMegabytesBox;
    QCheckBox* m_newerWinsBox;
    QPushButton* m_cancelButton;
    QPushButton* m_okButton;
};

// The stored option string after the dialog's OK: positions 0 and 1 from the
// window's string, positions 2 onwards from the dialog's copy. Strings too
// short for ten positions are filled with "0" first, so no position moves.
QString MergeOptions(const QString& windowOptions, const QString& dialogCopy);

// Command 32783: runs the options dialog on a copy of options; on OK merges the
// copy into options, stores it under "Options", sets historyFolder from
// "HistoryPath" and keepVersions from "KeepVersions". Returns true when the
// dialog ended with OK. File errors are reported to the user.
bool RunOptionsCommand(COptionsDlg& dialog, const CommandUi& ui, PowerClass& config, QString& options,
                       QString& historyFolder, QString* keepVersions = nullptr);

} // namespace tw
