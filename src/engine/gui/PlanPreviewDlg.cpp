#include "engine/gui/PlanPreviewDlg.h"

#include "language/CTranslation.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace tw {

namespace {

constexpr int GroupTexts[PlanRow::GroupCount] = {1002, 1003, 1004, 1005, 1006};

} // namespace

PlanModel::PlanModel(const CTranslation& translation, QObject* parent)
    : QAbstractTableModel(parent), m_translation(translation)
{
}

void PlanModel::setRows(std::vector<PlanRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_counts.fill(0);
    m_bytes.fill(0);
    for (const PlanRow& row : m_rows) {
        ++m_counts[size_t(row.group)];
        if (row.bytes > 0)
            m_bytes[size_t(row.group)] += row.bytes;
    }
    endResetModel();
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
    if (role == GroupRole)
        return int(row.group);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        return groupName(row.group);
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
    return m_translation.GetText(1008 + section);
}

PlanPreviewDlg::PlanPreviewDlg(const CTranslation& translation, std::vector<PlanRow> rows, QWidget* parent)
    : QDialog(parent), m_translation(translation), m_model(new PlanModel(translation, this)),
      m_proxy(new QSortFilterProxyModel(this)), m_counts(new QLabel(this)), m_filter(new QComboBox(this)),
      m_view(new QTreeView(this)), m_synchronize(new QPushButton(translation.GetText(25), this)),
      m_cancel(new QPushButton(translation.GetText(186), this))
{
    setObjectName(QStringLiteral("PlanPreviewDlg"));
    setWindowTitle(translation.GetText(1001));
    m_model->setRows(std::move(rows));
    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterRole(PlanModel::GroupRole);
    m_proxy->setFilterKeyColumn(0);

    QStringList counts;
    const QLocale locale;
    for (int g = 0; g < PlanRow::GroupCount; ++g) {
        const auto group = PlanRow::Group(g);
        if (m_model->count(group) == 0)
            continue;
        QString text = QStringLiteral("%1: %2").arg(m_model->groupName(group)).arg(m_model->count(group));
        if (m_model->bytes(group) > 0)
            text += QStringLiteral(" (%1)").arg(locale.formattedDataSize(m_model->bytes(group)));
        counts << text;
    }
    m_counts->setText(counts.isEmpty() ? translation.GetText(1011) : counts.join(QStringLiteral(" · ")));
    m_counts->setWordWrap(true);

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
    m_view->setAlternatingRowColors(true);
    m_view->header()->setStretchLastSection(true);
    m_view->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_view->setColumnWidth(1, fontMetrics().averageCharWidth() * 50);

    auto* top = new QHBoxLayout;
    top->addWidget(m_counts, 1);
    top->addWidget(m_filter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_synchronize);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);
    resize(fontMetrics().averageCharWidth() * 120, fontMetrics().height() * 30);

    m_synchronize->setDefault(true);
    // With nothing to do there is nothing to start.
    m_synchronize->setEnabled(!m_model->rows().empty());
    connect(m_synchronize, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void PlanPreviewDlg::showGroup(int choice)
{
    if (choice < 0)
        m_proxy->setFilterRegularExpression(QString());
    else
        m_proxy->setFilterRegularExpression(QStringLiteral("^%1$").arg(choice));
}

int PlanPreviewDlg::ShownRows() const
{
    return m_proxy->rowCount();
}

} // namespace tw
