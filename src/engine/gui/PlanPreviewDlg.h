#pragma once

#include "engine/RunPlan.h"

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
    QString file;          // the file acted on (the source of a copy, the winner of a conflict)
    QString detail;        // where it goes, what it replaces, or why nothing is done
    qint64 bytes = -1;     // the size the action moves, when known
    qsizetype action = -1; // its action in the plan; -1 for a row that is only told
    bool excluded = false;
};

// The rows of a check as a table: action, file, where to (or why not). Holds
// no widget per row, so 100,000 rows scroll as smoothly as ten.
class PlanModel : public QAbstractTableModel
{
public:
    PlanModel(const CTranslation& translation, QObject* parent = nullptr);
    void setRows(std::vector<PlanRow> rows);
    // The rows of a plan (each action one row) and then the rows only told.
    static std::vector<PlanRow> RowsOf(const RunPlan& plan, const std::vector<PlanRow>& told);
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
// counts and sizes per group and a filter to show one group, and lets the
// user change them. "Synchronize" accepts (the caller carries out Plan()),
// "Cancel" changes nothing.
class PlanPreviewDlg : public QDialog
{
public:
    // plan: what the check decided; told: files skipped or failed, shown only.
    PlanPreviewDlg(const CTranslation& translation, RunPlan plan, std::vector<PlanRow> told,
                   QWidget* parent = nullptr);

    // The plan with the user's changes, to be carried out as it stands.
    const RunPlan& Plan() const { return m_plan; }
    // Changes to the selected rows: leave out (or take in again), copy the
    // other way, and settle a conflict by keeping both or taking one side.
    void ExcludeSelected();
    void ReverseSelected();
    void KeepBothSelected();
    void TakeSelected(int side); // 1: the first folder's copy, 2: the second's
    QPushButton* ExcludeButton() const { return m_exclude; }
    QPushButton* ReverseButton() const { return m_reverse; }
    QPushButton* KeepBothButton() const { return m_keepBoth; }
    QPushButton* TakeFirstButton() const { return m_takeFirst; }
    QPushButton* TakeSecondButton() const { return m_takeSecond; }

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
    std::vector<qsizetype> selectedActions() const;
    void refresh();

    const CTranslation& m_translation;
    RunPlan m_plan;
    std::vector<PlanRow> m_told;
    PlanModel* m_model;
    QSortFilterProxyModel* m_proxy;
    QLabel* m_counts;
    QComboBox* m_filter;
    QTreeView* m_view;
    QPushButton* m_exclude;
    QPushButton* m_reverse;
    QPushButton* m_keepBoth;
    QPushButton* m_takeFirst;
    QPushButton* m_takeSecond;
    QPushButton* m_synchronize;
    QPushButton* m_cancel;
};

} // namespace tw
