// The folder list of the main window: rows of pairs, then excepted folders,
// and a hint of the first step while there is no pair.
#include "window/CTandemweaverDlg.h"

#include "folders/Entries.h"
#include "folders/gui/FolderRows.h"
#include "language/TextFill.h"
#include "window/ScheduleMath.h"

#include <QPainter>
#include <QTreeWidget>

namespace tw {

namespace {

// Width in pixels of each of the two columns; it is applied again on every refresh because clear()
// rebuilds the header.
constexpr int ColumnWidth = 280;
constexpr int EmptyListHintText = 1081;
constexpr int AddButtonText = 15;

} // namespace

// Rebuilds both the list and the state lists from the passed strings. Pair row i holds the i-th
// first-side and i-th second-side entries, and excepted folders come after all pair rows. It also
// splits the interval into the day, hour and minute fields and sets the status text.
void CTandemweaverDlg::RefreshFolderList(const QString& syncInterval, const QString& nextSync,
                                         const QString& folders1, const QString& folders2,
                                         const QString& exceptions)
{
    // Cleared first so that the state lists mirror exactly the strings just passed, instead of
    // growing with each refresh.
    m_state.m_folders1.clear();
    m_state.m_folders2.clear();
    m_state.m_exceptions.clear();

    m_folderList->clear();
    m_folderList->setColumnCount(2);
    m_folderList->setHeaderLabels({text(60), text(65)});
    m_folderList->setColumnWidth(0, ColumnWidth);
    m_folderList->setColumnWidth(1, ColumnWidth);

    // BoundedDecimal reads non-digits as 0 and caps the value at the largest qint32. For example,
    // 1500 minutes gives days "1" (1500/1440), hours "1" (60/60) and minutes "0".
    const qint32 interval = BoundedDecimal(syncInterval);
    m_intervalDays = QString::number(interval / 1440);
    m_intervalHours = QString::number((interval % 1440) / 60);
    m_intervalMinutes = QString::number(interval % 60);

    const qint32 next = BoundedDecimal(nextSync);
    // A next value of zero picks text 70; any other value fills text 75 with that number.
    m_state.m_statusText = next != 0 ? FormatText(text(75), qint64(next)) : text(70);

    const bool full = ShowsFullPaths(m_state.m_options);
    const auto shown = [full](const QString& t) { return RowText(t, full, RebuildHeadLength); };

    for (const QString& e : SplitEntries(folders1)) {
        m_state.m_folders1.append(e);
        auto* row = new QTreeWidgetItem(m_folderList);
        row->setText(0, shown(EntryDisplayText(e, true)));
        // A shortened path can still be read whole.
        row->setToolTip(0, EntryDisplayText(e, true));
    }
    // Counts second-side entries so that each one lands on the row the first loop created for the
    // same index.
    int row = 0;
    for (const QString& e : SplitEntries(folders2)) {
        m_state.m_folders2.append(e);
        // More second sides than rows: the entry is kept, there is nothing to show it on.
        if (QTreeWidgetItem* item = m_folderList->topLevelItem(row)) {
            item->setText(1, shown(EntryDisplayText(e, true)));
            item->setToolTip(1, EntryDisplayText(e, true));
        }
        ++row;
    }
    // Appended after every pair row, so pair row i stays at top-level index i.
    for (const QString& e : SplitEntries(exceptions)) {
        m_state.m_exceptions.append(e);
        ShowExceptedRow(*new QTreeWidgetItem(m_folderList), e, text(ExceptedRowLabel), full,
                        RebuildHeadLength);
    }

    TransferToControls();
}

// Returns an empty string as soon as any row is a pair row. With no rows at all, the loop never
// runs and the hint is returned.
QString CTandemweaverDlg::FolderListHint() const
{
    // Excepted folders alone synchronize nothing: the first step is still to be taken.
    for (const bool excepted : ExceptedRows(*m_folderList))
        if (!excepted)
            return QString();
    return FillText(text(EmptyListHintText), {WithoutAccelerators(text(AddButtonText))});
}

void CTandemweaverDlg::paintFolderListHint()
{
    const QString hint = FolderListHint();
    if (hint.isEmpty())
        return;
    QWidget* viewport = m_folderList->viewport();
    QRect room = viewport->rect();
    // With rows, the free area starts one pixel below the last row. With none, it is the whole
    // viewport.
    if (const int rows = m_folderList->topLevelItemCount())
        room.setTop(m_folderList->visualItemRect(m_folderList->topLevelItem(rows - 1)).bottom() + 1);
    // The inset is one average character width left and right and half of that at the top and
    // bottom. For example, 8 px gives insets of 8 and 4.
    const int margin = viewport->fontMetrics().averageCharWidth();
    room.adjust(margin, margin / 2, -margin, -margin / 2);
    // Draws nothing when less than one line of text fits, rather than a clipped hint.
    if (room.height() < viewport->fontMetrics().height())
        return;
    QPainter painter(viewport);
    painter.setPen(viewport->palette().color(QPalette::PlaceholderText));
    painter.drawText(room, Qt::AlignCenter | Qt::TextWordWrap, hint);
}

} // namespace tw
