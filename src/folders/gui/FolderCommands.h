#pragma once

#include "folders/gui/FolderRows.h"
#include "ui/CommandUi.h"

namespace tw {

// The commands that act on the folder list's selection mark: removing a pair
// or an excepted folder (button 1003) and the master flag (commands 32791,
// 32792, 32793). They work on the rows as they stand, also on rows the add
// command appended after the excepted rows, and write the lists through.
// File errors are reported to the user.
class FolderCommands
{
public:
    FolderCommands(const FolderState& state, const CommandUi& ui);

    void RemoveFolders();
    void SetFolder1AsMaster();
    void SetFolder2AsMaster();
    void RemoveMasterFlag();

private:
    enum class Side { None, First, Second };
    // Clears the marker on both sides of the selected pair, then marks side.
    void SetMaster(Side side);

    FolderState m_state;
    CommandUi m_ui;
};

} // namespace tw
