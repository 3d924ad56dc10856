/*
 * Shows a run's planned actions in a filterable table and lets the user edit them before the run
 * starts. PlanModel turns a RunPlan, plus extra rows passed in as told, into PlanRow entries and
 * keeps per-group counts and byte totals of the rows not excluded. PlanPreviewDlg owns the plan,
 * filters the model through a proxy on the group role, and routes every edit button through the
 * selected rows' action indices into m_plan, then calls refresh to rebuild the rows and counts. On
 * accept, the edited plan stays in m_plan.
 */
#include "engine/gui/PlanPreviewDlg.h"

#include "engine/SyncEngine.h"
#include "language/CTranslation.h"

#include <QBrush>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>

namespace tw {

namespace {

// Translation ids for the group names, indexed by the group's value, so a group must lie below
// GroupCount.
constexpr int GroupTexts[PlanRow::GroupCount] = {1002, 1003, 1004, 1005, 1006};

} // namespace

PlanModel::PlanModel(const CTranslation& translation, QObject* parent)
    : QAbstractTableModel(parent), m_translation(translation)
{
}

void PlanModel::setRows(std::vector<PlanRow> rows)
{
    // A full reset, not per-row signals, because every row and count may change. Views and the
    // proxy drop their selection, which refresh puts back.
    beginResetModel();
    m_rows = std::move(rows);
    m_counts.fill(0);
    m_bytes.fill(0);
    for (const PlanRow& row : m_rows) {
        // Excluded rows stay in the table but count toward neither the group's count nor its
        // bytes.
        if (row.excluded)
            continue;
        ++m_counts[size_t(row.group)];
        // Only positive sizes are summed, so a negative or zero size adds nothing to the group's
        // total.
        if (row.bytes > 0)
            m_bytes[size_t(row.group)] += row.bytes;
    }
    endResetModel();
}

std::vector<PlanRow> PlanModel::RowsOf(const RunPlan& plan, const std::vector<PlanRow>& told)
{
    std::vector<PlanRow> rows;
    rows.reserve(plan.size() + told.size());
    // Plan action i becomes row i. refresh relies on this to find a selected action's row again.
    for (size_t i = 0; i < plan.size(); ++i) {
        const PlannedAction& a = plan[i];
        PlanRow row;
        row.action = qsizetype(i);
        row.excluded = a.excluded;
        // Shown as the history shows them: a server's log-in stays out of sight.
        row.file = SyncEngine::ShownFileText(plan.Source(a));
        row.detail = SyncEngine::ShownFileText(plan.Target(a));
        switch (a.kind) {
        case PlannedAction::Kind::Copy:
            // A copy in pass 2 goes to the first folder; any other pass counts as going to the
            // second.
            row.group = a.pass == 2 ? PlanRow::Group::ToFirst : PlanRow::Group::ToSecond;
            row.bytes = a.sourceStamp.size;
            break;
        case PlannedAction::Kind::Delete:
            row.group = PlanRow::Group::Deleted;
            // A delete has no target worth showing, so its detail column stays empty.
            row.detail.clear();
            break;
        case PlannedAction::Kind::Conflict:
            row.group = PlanRow::Group::Conflict;
            break;
        }
        rows.push_back(std::move(row));
    }
    // The told rows follow every plan row unchanged, with whatever action index they carry.
    rows.insert(rows.end(), told.begin(), told.end());
    return rows;
}

QString PlanModel::groupName(PlanRow::Group group) const
{
    return m_translation.GetText(GroupTexts[int(group)]);
}

int PlanModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int PlanModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant PlanModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return QVariant();
    const PlanRow& row = m_rows[size_t(index.row())];
    // The proxy filters on this role, so it returns the group's number for every column.
    if (role == GroupRole)
        return int(row.group);
    if (role == Qt::ForegroundRole && row.excluded)
        return QBrush(Qt::gray);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        // An excluded row keeps its group name, followed by the translated text 1017.
        return row.excluded ? groupName(row.group) + QLatin1Char(' ') + m_translation.GetText(1017)
                            : groupName(row.group);
    case 1:
        return row.file;
    default:
        return row.detail;
    }
}

QVariant PlanModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2)
        return QVariant();
    // Sections 0, 1 and 2 take translation texts 1008, 1009 and 1010.
    return m_translation.GetText(1008 + section);
}

PlanPreviewDlg::PlanPreviewDlg(const CTranslation& translation, RunPlan plan, std::vector<PlanRow> told,
                               QWidget* parent)
    : QDialog(parent), m_translation(translation), m_plan(std::move(plan)), m_told(std::move(told)),
      m_model(new PlanModel(translation, this)), m_proxy(new QSortFilterProxyModel(this)),
      m_counts(new QLabel(this)), m_filter(new QComboBox(this)), m_view(new QTreeView(this)),
      m_exclude(new QPushButton(translation.GetText(1012), this)),
      m_reverse(new QPushButton(translation.GetText(1013), this)),
      m_keepBoth(new QPushButton(translation.GetText(1014), this)),
      m_takeFirst(new QPushButton(translation.GetText(1015), this)),
      m_takeSecond(new QPushButton(translation.GetText(1016), this)),
      m_synchronize(new QPushButton(translation.GetText(25), this)),
      m_cancel(new QPushButton(translation.GetText(186), this))
{
    setObjectName(QStringLiteral("PlanPreviewDlg"));
    setWindowTitle(translation.GetText(1001));
    m_proxy->setSourceModel(m_model);
    // Filtering compares the group number from GroupRole in column 0 against the pattern that
    // showGroup sets.
    m_proxy->setFilterRole(PlanModel::GroupRole);
    m_proxy->setFilterKeyColumn(0);
    m_counts->setWordWrap(true);
    // Called before the view has a model, so refresh only fills the rows and counts here. It must
    // run before the filter list is built, which reads the counts.
    refresh();

    // Item data -1 stands for no filter. Each other item carries its group number, and only groups
    // with rows at opening time are listed.
    m_filter->addItem(translation.GetText(1007), -1);
    for (int g = 0; g < PlanRow::GroupCount; ++g)
        if (m_model->count(PlanRow::Group(g)) > 0)
            m_filter->addItem(m_model->groupName(PlanRow::Group(g)), g);
    connect(m_filter, &QComboBox::currentIndexChanged, this,
            [this](int) { showGroup(m_filter->currentData().toInt()); });

    m_view->setModel(m_proxy);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true); // the view then measures one row, not every one
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setAlternatingRowColors(true);
    m_view->header()->setStretchLastSection(true);
    m_view->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_view->setColumnWidth(1, fontMetrics().averageCharWidth() * 50);

    auto* top = new QHBoxLayout;
    top->addWidget(m_counts, 1);
    top->addWidget(m_filter);
    // Three to a row: in one row, the longer languages' buttons would make
    // the dialog wider than a small screen at a scale factor of 2.
    auto* edits = new QGridLayout;
    int place = 0;
    // Five buttons at places 0 to 4 land at (0,0), (0,1), (0,2), (1,0) and (1,1).
    for (QPushButton* b : {m_exclude, m_reverse, m_keepBoth, m_takeFirst, m_takeSecond}) {
        b->setAutoDefault(false);
        edits->addWidget(b, place / 3, place % 3);
        ++place;
    }
    // The stretching fourth column keeps the buttons packed to the left instead of spread across
    // the width.
    edits->setColumnStretch(3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_synchronize);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_view, 1);
    layout->addLayout(edits);
    layout->addLayout(buttons);
    // Roomy, but never larger than the screen it opens on.
    QSize wanted(fontMetrics().averageCharWidth() * 120, fontMetrics().height() * 30);
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        wanted = wanted.boundedTo(screen->availableGeometry().size() * 9 / 10);
    // The layout's minimum size hint takes precedence over the bound to 9/10 of the screen.
    resize(wanted.expandedTo(minimumSizeHint()));

    m_synchronize->setDefault(true);
    // With nothing to do there is nothing to start.
    m_synchronize->setEnabled(!m_plan.empty());
    connect(m_exclude, &QPushButton::clicked, this, &PlanPreviewDlg::ExcludeSelected);
    connect(m_reverse, &QPushButton::clicked, this, &PlanPreviewDlg::ReverseSelected);
    connect(m_keepBoth, &QPushButton::clicked, this, &PlanPreviewDlg::KeepBothSelected);
    connect(m_takeFirst, &QPushButton::clicked, this, [this] { TakeSelected(1); });
    connect(m_takeSecond, &QPushButton::clicked, this, [this] { TakeSelected(2); });
    connect(m_synchronize, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void PlanPreviewDlg::refresh()
{
    // Keeps the rows in sight selected across the change.
    const std::vector<qsizetype> selected = selectedActions();
    // Selection is read before the reset, which clears it.
    m_model->setRows(PlanModel::RowsOf(m_plan, m_told));
    QStringList counts;
    const QLocale locale = m_translation.Locale();
    for (int g = 0; g < PlanRow::GroupCount; ++g) {
        const auto group = PlanRow::Group(g);
        if (m_model->count(group) == 0)
            continue;
        // Each nonempty group reads "name: count", with its data size in parentheses when its
        // bytes are positive. The groups are joined with " · ", or text 1011 is shown when every
        // group is empty.
        QString text =
            QStringLiteral("%1: %2").arg(m_model->groupName(group), locale.toString(m_model->count(group)));
        if (m_model->bytes(group) > 0)
            text += QStringLiteral(" (%1)").arg(m_translation.DataSizeText(m_model->bytes(group)));
        counts << text;
    }
    m_counts->setText(counts.isEmpty() ? m_translation.GetText(1011) : counts.join(QStringLiteral(" · ")));
    // In the constructor the view has no selection model yet, so nothing is reselected.
    if (!m_view || !m_view->selectionModel())
        return;
    QItemSelection selection;
    for (const qsizetype action : selected) {
        // Plan action i sits at model row i, then goes through the proxy. A row the filter hides
        // maps to an invalid index and stays unselected.
        const QModelIndex at = m_proxy->mapFromSource(m_model->index(int(action), 0));
        if (at.isValid())
            selection.select(at, at.siblingAtColumn(2));
    }
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

std::vector<qsizetype> PlanPreviewDlg::selectedActions() const
{
    std::vector<qsizetype> actions;
    if (!m_view || !m_view->selectionModel())
        return actions;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows()) {
        const int row = m_proxy->mapToSource(index).row();
        // Rows with a negative action index are not plan actions and are skipped, as are rows out
        // of range.
        if (row >= 0 && size_t(row) < m_model->rows().size() && m_model->rows()[size_t(row)].action >= 0)
            actions.push_back(m_model->rows()[size_t(row)].action);
    }
    return actions;
}

void PlanPreviewDlg::ExcludeSelected()
{
    const std::vector<qsizetype> actions = selectedActions();
    // A selection that holds any row still in takes them all out; else all go back in.
    bool anyIn = false;
    // For example, three selected rows with one still in become all excluded. If all three are
    // excluded, they all go back in. An empty selection changes nothing.
    for (const qsizetype a : actions)
        anyIn = anyIn || !m_plan[size_t(a)].excluded;
    for (const qsizetype a : actions)
        m_plan[size_t(a)].excluded = anyIn;
    refresh();
}

namespace {

void reverse(PlannedAction& a)
{
    std::swap(a.sourceStamp, a.targetStamp);
    // Any pass other than 2 becomes 2, so reversing twice restores a pass of 1 or 2.
    a.pass = a.pass == 2 ? 1 : 2;
}

} // namespace

void PlanPreviewDlg::ReverseSelected()
{
    // Only a copy whose target is there can go the other way.
    for (const qsizetype i : selectedActions()) {
        PlannedAction& a = m_plan[size_t(i)];
        // Deletes and conflicts are left unchanged.
        if (a.kind == PlannedAction::Kind::Copy && (a.targetStamp.time != 0 || a.targetStamp.size < 0))
            reverse(a);
    }
    refresh();
}

void PlanPreviewDlg::KeepBothSelected()
{
    for (const qsizetype i : selectedActions()) {
        PlannedAction& a = m_plan[size_t(i)];
        // Only a copy with settles set turns back into a conflict. Other kinds and plain copies
        // are left as they are.
        if (a.kind == PlannedAction::Kind::Copy && a.settles) {
            a.kind = PlannedAction::Kind::Conflict;
            // Restores the direction the conflict had, which TakeSelected saved in conflictPass.
            if (a.pass != a.conflictPass)
                reverse(a);
        }
    }
    refresh();
}

void PlanPreviewDlg::TakeSelected(int side)
{
    for (const qsizetype i : selectedActions()) {
        PlannedAction& a = m_plan[size_t(i)];
        // Only conflicts and copies with settles set can be given a side. Other actions are
        // skipped.
        if (a.kind != PlannedAction::Kind::Conflict && !a.settles)
            continue;
        if (a.kind == PlannedAction::Kind::Conflict) {
            a.kind = PlannedAction::Kind::Copy;
            a.settles = true;
            // Saves the conflict's own pass so that KeepBothSelected can later restore its
            // direction.
            a.conflictPass = a.pass;
        }
        // The source of pass 1 is the first folder's copy.
        if ((side == 1) != (a.pass == 1))
            reverse(a);
    }
    refresh();
}

void PlanPreviewDlg::showGroup(int choice)
{
    // An empty pattern shows every row. An anchored pattern matches the group number exactly, so 1
    // does not match 10 or 21.
    if (choice < 0)
        m_proxy->setFilterRegularExpression(QString());
    else
        m_proxy->setFilterRegularExpression(QStringLiteral("^%1$").arg(choice));
}

int PlanPreviewDlg::ShownRows() const
{
    // Counts the rows left after the group filter, including excluded and told rows.
    return m_proxy->rowCount();
}

} // namespace tw
