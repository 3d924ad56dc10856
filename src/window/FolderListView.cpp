// The folder list of the main window: rows of pairs, then excepted folders.
#include "window/CTandemweaverDlg.h"

#include "folders/Entries.h"
#include "settings/Options.h"
#include "window/ScheduleMath.h"

#include <QTreeWidget>

namespace tw {

namespace {

constexpr int ColumnWidth = 280;
constexpr int ShortenedLength = 50;
constexpr int RebuildHead = 10;

// Full paths are shown unless the flag says "0"; a string too short to carry
// the flag shows them too.
bool showFullPaths(const QString& options)
{
    return options.size() <= OptFullPaths || options.at(OptFullPaths) != QLatin1Char('0');
}

} // namespace

void CTandemweaverDlg::RefreshFolderList(const QString& syncInterval, const QString& nextSync,
                                         const QString& folders1, const QString& folders2,
                                         const QString& exceptions)
{
    m_state.m_folders1.clear();
    m_state.m_folders2.clear();
    m_state.m_exceptions.clear();

    m_folderList->clear();
    m_folderList->setColumnCount(2);
    m_folderList->setHeaderLabels({text(60), text(65)});
    m_folderList->setColumnWidth(0, ColumnWidth);
    m_folderList->setColumnWidth(1, ColumnWidth);

    const qint32 interval = BoundedDecimal(syncInterval);
    m_intervalDays = QString::number(interval / 1440);
    m_intervalHours = QString::number((interval % 1440) / 60);
    m_intervalMinutes = QString::number(interval % 60);

    const qint32 next = BoundedDecimal(nextSync);
    m_state.m_statusText = next != 0 ? FormatText(text(75), qint64(next)) : text(70);

    const bool full = showFullPaths(m_state.m_options);
    const auto shown = [full](const QString& t) {
        return full ? t : ShortenPath(t, ShortenedLength, RebuildHead);
    };

    for (const QString& e : SplitEntries(folders1)) {
        m_state.m_folders1.append(e);
        auto* row = new QTreeWidgetItem(m_folderList);
        row->setText(0, shown(EntryDisplayText(e, true)));
        // A shortened path can still be read whole.
        row->setToolTip(0, EntryDisplayText(e, true));
    }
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
    for (const QString& e : SplitEntries(exceptions)) {
        m_state.m_exceptions.append(e);
        auto* item = new QTreeWidgetItem(m_folderList);
        item->setText(0, QStringLiteral("-") + shown(e));
        item->setToolTip(0, e);
    }

    TransferToControls();
}

} // namespace tw
