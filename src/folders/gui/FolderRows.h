#pragma once

#include <QString>
#include <QStringList>

class QTreeWidget;
class QTreeWidgetItem;

namespace tw {

class PowerClass;

// What the folder commands work on: the main window's three lists, its folder
// list view and its configuration store. The rows and the lists are kept in
// step by the commands; RowToEntry finds a row's entry.
struct FolderState
{
    QStringList& folders1;
    QStringList& folders2;
    QStringList& exceptions;
    QTreeWidget& list;
    PowerClass& config;
};

// The folder list always shortens to this length when full paths are off.
inline constexpr int RowTextMaxLength = 50;
// Head kept by a rebuild of the list, and by the commands that add a row.
inline constexpr int RebuildHeadLength = 10;
inline constexpr int AddHeadLength = 15;

// Stores JoinEntries of entries under key.
void WriteEntryList(PowerClass& config, const QString& key, const QStringList& entries);

// Writes "Folders1", "Folders2" and "Exceptions" from the lists, in this order.
// All three go together: after a project was opened the stored lists may
// differ from the ones in memory, and writing only one side of the pairs would
// leave stored first and second sides that no longer belong together.
void WriteFolderLists(const FolderState& state);

// What marks an excepted folder's row (column 0, as data in this role): the
// commands tell the rows apart by it, never by the words the row shows.
inline constexpr int ExceptedRowRole = Qt::UserRole + 1;
// The number of the text an excepted folder's row shows ("Excepted: %s").
inline constexpr int ExceptedRowLabel = 1080;

// Shows the excepted folder entry on row: the label (the window's text for an
// excepted folder, its "%s" the folder as the list shows paths), the whole
// folder as its tool tip, and the mark.
void ShowExceptedRow(QTreeWidgetItem& row, const QString& entry, const QString& label, bool fullPaths,
                     int headLength);

// For every row, top to bottom, whether it shows an excepted folder (the input of RowToEntry).
QList<bool> ExceptedRows(const QTreeWidget& list);

// The row of the list's selection mark (its current item); -1 when there is none.
int SelectionMark(const QTreeWidget& list);

// Whether the folder list shows full paths: position 2 of the option string is
// anything but "0", and a string too short to have it counts as on.
bool ShowsFullPaths(const QString& options);

// text as a row shows it: unchanged with full paths, else shortened to the
// list's length with the given head.
QString RowText(const QString& text, bool fullPaths, int headLength);

// Appends a row showing column0 and scrolls it into view.
QTreeWidgetItem* AppendRow(QTreeWidget& list, const QString& column0);

} // namespace tw
