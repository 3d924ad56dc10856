/*
 * Helpers shared by the folder commands: storing the entry lists in the configuration, marking and
 * reading excepted rows by item data, finding the selected row, and formatting row text with or
 * without shortening.
 */
#include "folders/gui/FolderRows.h"

#include "folders/Entries.h"
#include "language/TextFill.h"
#include "settings/Options.h"
#include "settings/PowerClass.h"

#include <QTreeWidget>

namespace tw {

void WriteEntryList(PowerClass& config, const QString& key, const QStringList& entries)
{
    config.WriteSetting(key, JoinEntries(entries));
}

void WriteFolderLists(const FolderState& state)
{
    WriteEntryList(state.config, QStringLiteral("Folders1"), state.folders1);
    WriteEntryList(state.config, QStringLiteral("Folders2"), state.folders2);
    WriteEntryList(state.config, QStringLiteral("Exceptions"), state.exceptions);
}

void ShowExceptedRow(QTreeWidgetItem& row, const QString& entry, const QString& label, bool fullPaths,
                     int headLength)
{
    const QString folder = ExceptedFolderText(entry);
    row.setText(0, FillText(label, {RowText(folder, fullPaths, headLength)}));
    row.setToolTip(0, folder);
    // This flag is what ExceptedRows reads back; the shown text is never checked.
    row.setData(0, ExceptedRowRole, true);
}

QList<bool> ExceptedRows(const QTreeWidget& list)
{
    QList<bool> excepted;
    const int count = list.topLevelItemCount();
    excepted.reserve(count);
    for (int i = 0; i < count; ++i)
        excepted << list.topLevelItem(i)->data(0, ExceptedRowRole).toBool();
    return excepted;
}

int SelectionMark(const QTreeWidget& list)
{
    QTreeWidgetItem* item = list.currentItem();
    // A current item that is not top-level also gives -1, since indexOfTopLevelItem does not find
    // it.
    return item ? list.indexOfTopLevelItem(item) : -1;
}

bool ShowsFullPaths(const QString& options)
{
    // A string of length OptFullPaths or less has no such position and counts as full paths on.
    return options.size() <= OptFullPaths || options.at(OptFullPaths) != QLatin1Char('0');
}

QString RowText(const QString& text, bool fullPaths, int headLength)
{
    return fullPaths ? text : ShortenPath(text, RowTextMaxLength, headLength);
}

QTreeWidgetItem* AppendRow(QTreeWidget& list, const QString& column0)
{
    auto* item = new QTreeWidgetItem(&list);
    item->setText(0, column0);
    list.scrollToItem(item);
    return item;
}

} // namespace tw
