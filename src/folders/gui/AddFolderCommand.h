#pragma once

#include "folders/gui/FolderRows.h"
#include "ui/CommandUi.h"

#include <functional>
#include <optional>

namespace tw {

class CAddFtp;
class CWhatFolderType;

// The add command of the main window (button 1002): one excepted folder, or a
// folder pair in two steps. Every way out leaves a complete pair or exactly
// the lists, rows and stored values of before (message 805 follows every
// excepted-folder choice). File errors are reported to the user and undo what
// the command had done.
// The entry of a folder the user picks in the folder browser, which opens at
// startFolder; nothing when the browser is cancelled or the folder cannot be
// stored (the user is told why).
std::optional<QString> ChooseLocalEntry(const CommandUi& ui, const QString& startFolder);

class AddFolderCommand
{
public:
    // options: the window's option string (position 2 decides row shortening).
    // showMembers: the window's transfer of its members into its controls,
    // called where a cancelled second step takes the first side back.
    AddFolderCommand(const FolderState& state, const QString& options, const CommandUi& ui,
                     std::function<void()> showMembers = {});

    void Run();

private:
    void RunSteps(CWhatFolderType& typeDialog, CAddFtp& ftpDialog);
    void RunSecondStep(CWhatFolderType& typeDialog, CAddFtp& ftpDialog);
    bool Show(CWhatFolderType& dialog);
    bool Show(CAddFtp& dialog);
    // The entry of a folder the user picks in the folder browser; nothing when
    // the browser is cancelled or the folder cannot be stored (the user is told why).
    std::optional<QString> BrowseLocalEntry();
    void Store();
    void TakeBackFirstSide();
    void SetLastRowSecondSide(const QString& text);

    FolderState m_state;
    QString m_options;
    CommandUi m_ui;
    std::function<void()> m_showMembers;
    bool m_storeTouched = false;
};

} // namespace tw
