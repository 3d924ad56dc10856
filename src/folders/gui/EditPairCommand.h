#pragma once

#include "folders/gui/FolderRows.h"
#include "ui/CommandUi.h"

#include <optional>

namespace tw {

class CWhatFolderType;

// Changes the pair (or excepted folder) under the list's selection mark in
// place: each side goes through the dialogs that added it, opened with what
// the side holds now, and the pair keeps its row and its master side. A
// cancel at any step changes nothing; the lists are stored only once both
// sides are chosen. File errors are reported and put the lists back.
class EditPairCommand
{
public:
    EditPairCommand(const FolderState& state, const QString& options, const CommandUi& ui);

    void Run();

private:
    // The new entry of one side, without master marker; nothing on a cancel.
    std::optional<QString> EditSide(CWhatFolderType& typeDialog, const QString& entry, bool second);
    void EditException(int index, int row);
    void EditPair(int index, int row);
    void Store(const QStringList& folders1, const QStringList& folders2, const QStringList& exceptions);

    FolderState m_state;
    QString m_options;
    CommandUi m_ui;
};

} // namespace tw
