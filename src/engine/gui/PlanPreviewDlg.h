#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QSortFilterProxyModel>

#include <array>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeView;

namespace tw {

class CTranslation;

// What a check run found to do, one row per action, in the order decided.
struct PlanRow
{
    enum class Group : quint8 { ToSecond, ToFirst, Deleted, Conflict, Other };
    static constexpr int GroupCount = 5;
    Group group = Group::ToSecond;
    QString file;      // the file acted on (the source of a copy, the winner of a conflict)
    QString detail;    // where it goes, what it replaces, or why nothing is done
    qint64 bytes = -1; // the size the action moves, when known
};

// The rows of a check as a table: action, file, where to (or why not). Holds
// no widget per row, so 100,000 rows scroll as smoothly as ten.
class PlanModel : public QAbstractTableModel
{
public:
    PlanModel(const CTranslation& translation, QObject* parent = nullptr);
    void setRows(std::vector<PlanRow> rows);
    const std::vector<PlanRow>& rows() const { return m_rows; }
    qint64 count(PlanRow::Group group) const { return m_counts[size_t(group)]; }
    qint64 bytes(PlanRow::Group group) const { return m_bytes[size_t(group)]; }
    QString groupName(PlanRow::Group group) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static constexpr int GroupRole = Qt::UserRole + 1;

private:
    const CTranslation& m_translation;
    std::vector<PlanRow> m_rows;
    std::array<qint64, PlanRow::GroupCount> m_counts{};
    std::array<qint64, PlanRow::GroupCount> m_bytes{};
};

// Shows what a run would do before it does it: the actions grouped, with
// counts and sizes per group and a filter to show one group. "Synchronize"
// accepts (the caller starts the run), "Cancel" changes nothing.
class PlanPreviewDlg : public QDialog
{
public:
    PlanPreviewDlg(const CTranslation& translation, std::vector<PlanRow> rows, QWidget* parent = nullptr);

    PlanModel& Model() { return *m_model; }
    QTreeView* View() const { return m_view; }
    QComboBox* GroupFilter() const { return m_filter; }
    QLabel* Counts() const { return m_counts; }
    QPushButton* SynchronizeButton() const { return m_synchronize; }
    QPushButton* CancelButton() const { return m_cancel; }
    // Rows the view shows with the filter in force.
    int ShownRows() const;

private:
    void showGroup(int choice);

    const CTranslation& m_translation;
    PlanModel* m_model;
    QSortFilterProxyModel* m_proxy;
    QLabel* m_counts;
    QComboBox* m_filter;
    QTreeView* m_view;
    QPushButton* m_synchronize;
    QPushButton* m_cancel;
};

} // namespace tw
