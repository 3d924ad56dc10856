/*
 * Removing the entry under the list's selection mark and setting or clearing a pair's master
 * marker. Each command maps the selected row to its entry with RowToEntry, changes the referenced
 * lists (and the row) in memory, then writes all three lists. A write error is reported, but the
 * in-memory change and the row update stay. Index checks against each list let the commands work
 * on rows whose entries are missing from a short stored list.
 */
#include "folders/gui/FolderCommands.h"

#include "folders/Entries.h"
#include "platform/FileError.h"

#include <QTreeWidget>

namespace tw {

namespace {
constexpr int NothingToRemoveText = 110;
constexpr int NoPairSelectedText = 715;
constexpr int RemovePairQuestion = 990;
constexpr int RemoveExceptionQuestion = 991;
} // namespace

FolderCommands::FolderCommands(const FolderState& state, const CommandUi& ui) : m_state(state), m_ui(ui) {}

void FolderCommands::RemoveFolders()
{
    const int row = SelectionMark(m_state.list);
    if (row < 0) {
        m_ui.Inform(NothingToRemoveText);
        return;
    }
    const RowRef ref = RowToEntry(ExceptedRows(m_state.list), row);
    // Asked once, naming what goes: a click on the wrong row must not lose a
    // pair. A row with no entry behind it (a damaged stored list) just goes.
    const bool hasEntry = ref.isException
                              ? ref.index < m_state.exceptions.size()
                              : ref.index < m_state.folders1.size() || ref.index < m_state.folders2.size();
    // value() yields an empty string for a missing side, so the question still names what is
    // there.
    const QString named = ref.isException ? ExceptedFolderText(m_state.exceptions.value(ref.index))
                                          : EntryDisplayText(m_state.folders1.value(ref.index), true) +
                                                QStringLiteral("  <->  ") +
                                                EntryDisplayText(m_state.folders2.value(ref.index), true);
    if (hasEntry && !m_ui.Confirm(m_ui.Text(ref.isException ? RemoveExceptionQuestion : RemovePairQuestion) +
                                  QStringLiteral("\n\n") + named))
        return;
    // Each list loses the index only where it has one, so a shorter list is left as it is.
    if (ref.isException) {
        if (ref.index < m_state.exceptions.size())
            m_state.exceptions.removeAt(ref.index);
    } else {
        if (ref.index < m_state.folders1.size())
            m_state.folders1.removeAt(ref.index);
        if (ref.index < m_state.folders2.size())
            m_state.folders2.removeAt(ref.index);
    }
    // takeTopLevelItem detaches the row from the tree and delete frees it; the row is gone even if
    // the write below fails.
    delete m_state.list.takeTopLevelItem(row);
    try {
        // On a write error the removal stays in memory and on screen.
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
    const RowRef ref = RowToEntry(ExceptedRows(m_state.list), row);
    // Excepted folders have no master side; the command does nothing for them.
    if (ref.isException)
        return;
    QTreeWidgetItem* item = m_state.list.topLevelItem(row);
    const int p = ref.index;
    // Guards against a short list; a missing side is neither cleared nor marked.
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
    // None only clears. Example: the first side was master and Second is chosen: both are cleared
    // above, then the second side gets the marker and its column shows it.
    if (side == Side::First && hasFirst) {
        m_state.folders1[p].prepend(MasterMarker);
        item->setText(0, EntryDisplayText(m_state.folders1[p], true));
    } else if (side == Side::Second && hasSecond) {
        m_state.folders2[p].prepend(MasterMarker);
        item->setText(1, EntryDisplayText(m_state.folders2[p], true));
    }
    try {
        // On a write error the marker change stays in memory and on screen.
        WriteFolderLists(m_state);
    } catch (const FileError& error) {
        m_ui.ReportFileError(error);
    }
}

} // namespace tw
