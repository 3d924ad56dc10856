#include "folders/gui/FolderCommands.h"

#include "folders/Entries.h"
#include "platform/FileError.h"

#include <QTreeWidget>

namespace tw {

namespace {
constexpr int NothingToRemoveText = 110;
constexpr int NoPairSelectedText = 715;
} // namespace

FolderCommands::FolderCommands(const FolderState& state, const CommandUi& ui) : m_state(state), m_ui(ui) {}

void FolderCommands::RemoveFolders()
{
    const int row = SelectionMark(m_state.list);
    if (row < 0) {
        m_ui.Inform(NothingToRemoveText);
        return;
    }
    const RowRef ref = RowToEntry(Column0Texts(m_state.list), row);
    if (ref.isException) {
        if (ref.index < m_state.exceptions.size())
            m_state.exceptions.removeAt(ref.index);
    } else {
        if (ref.index < m_state.folders1.size())
            m_state.folders1.removeAt(ref.index);
        if (ref.index < m_state.folders2.size())
            m_state.folders2.removeAt(ref.index);
    }
    delete m_state.list.takeTopLevelItem(row);
    try {
        WriteFolderLists(m_state);
    } catch (const FileError& error) {
        m_ui.ReportFileError(error);
    }
}

void FolderCommands::SetFolder1AsMaster()
{
    SetMaster(Side::First);
}

void FolderCommands::SetFolder2AsMaster()
{
    SetMaster(Side::Second);
}

void FolderCommands::RemoveMasterFlag()
{
    SetMaster(Side::None);
}

void FolderCommands::SetMaster(Side side)
{
    const int row = SelectionMark(m_state.list);
    if (row < 0) {
        m_ui.Inform(NoPairSelectedText);
        return;
    }
    const RowRef ref = RowToEntry(Column0Texts(m_state.list), row);
    if (ref.isException)
        return;
    QTreeWidgetItem* item = m_state.list.topLevelItem(row);
    const int p = ref.index;
    const bool hasFirst = p < m_state.folders1.size();
    const bool hasSecond = p < m_state.folders2.size();

    // Rows set here show the whole display text until the list is rebuilt.
    if (hasFirst && HasMasterMarker(m_state.folders1[p])) {
        m_state.folders1[p] = StripMasterMarker(m_state.folders1[p]);
        item->setText(0, EntryDisplayText(m_state.folders1[p], true));
    }
    if (hasSecond && HasMasterMarker(m_state.folders2[p])) {
        m_state.folders2[p] = StripMasterMarker(m_state.folders2[p]);
        item->setText(1, EntryDisplayText(m_state.folders2[p], true));
    }
    if (side == Side::First && hasFirst) {
        m_state.folders1[p].prepend(MasterMarker);
        item->setText(0, EntryDisplayText(m_state.folders1[p], true));
    } else if (side == Side::Second && hasSecond) {
        m_state.folders2[p].prepend(MasterMarker);
        item->setText(1, EntryDisplayText(m_state.folders2[p], true));
    }
    try {
        WriteFolderLists(m_state);
    } catch (const FileError& error) {
        m_ui.ReportFileError(error);
    }
}

} // namespace tw
