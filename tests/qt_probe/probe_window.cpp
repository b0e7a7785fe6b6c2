/*
 * Keeps a flat two-column list of name and size entries and shows it through a table with a form
 * and a filter. The table reads the model through a QSortFilterProxyModel that matches the filter
 * text against the name column only. The Add button and Return in the name field both call
 * addFromForm, which parses the size and trims the name before asking the model to add. After each
 * accepted insert the model emits its new total, and the window shows that total in the status
 * bar.
 */
#include "probe_window.hpp"

#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace corax::qtprobe {

int EntryModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows, so any valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int EntryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant EntryModel::data(const QModelIndex& index, int role) const
{
    // Display text is the only role served; any column other than 0 shows the size.
    if (!index.isValid() || index.row() >= entries_.size() || role != Qt::DisplayRole)
        return {};
    const Entry& entry = entries_[index.row()];
    return index.column() == 0 ? QVariant(entry.name) : QVariant(entry.size);
}

QVariant EntryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? tr("Name") : tr("Size");
}

bool EntryModel::add(const Entry& entry)
{
    // Names are compared exactly, so "a.bin" and "A.BIN" both go in; an empty name is refused
    // before the scan.
    if (entry.name.isEmpty() ||
        std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == entry.name; }))
        return false;
    const int row = static_cast<int>(entries_.size());
    // The row is announced around the push_back so that the proxy and the view learn of it.
    beginInsertRows({}, row, row);
    entries_.push_back(entry);
    endInsertRows();
    // Sent on every accepted add, even one of size 0; a refused add sends nothing.
    emit totalChanged(totalSize());
    return true;
}

qint64 EntryModel::totalSize() const
{
    qint64 total = 0;
    // Recomputed on each call by walking every entry, so no running total has to be kept in step.
    for (const Entry& entry : entries_)
        total += entry.size;
    return total;
}

ProbeWindow::ProbeWindow(QWidget* parent) : QMainWindow(parent)
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(central);
    size_ = new QLineEdit(central);
    filter_ = new QLineEdit(central);
    add_ = new QPushButton(tr("Add"), central);
    form->addRow(tr("Name"), name_);
    form->addRow(tr("Size"), size_);
    form->addRow(add_);
    form->addRow(tr("Filter"), filter_);
    layout->addLayout(form);

    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(&model_);
    // Filtering is limited to column 0, so sizes never match the filter text.
    proxy_->setFilterKeyColumn(0);
    table_ = new QTableView(central);
    table_->setModel(proxy_);
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_);
    setCentralWidget(central);

    connect(add_, &QPushButton::clicked, this, &ProbeWindow::addFromForm);
    connect(name_, &QLineEdit::returnPressed, this, &ProbeWindow::addFromForm);
    // The text is taken literally, not as a pattern; empty text shows every row.
    connect(filter_, &QLineEdit::textChanged, proxy_, &QSortFilterProxyModel::setFilterFixedString);
    connect(&model_, &EntryModel::totalChanged, this,
            [this](qint64 total) { statusBar()->showMessage(tr("%1 bytes").arg(total)); });
}

void ProbeWindow::addFromForm()
{
    bool ok = false;
    const qint64 size = size_->text().toLongLong(&ok);
    // Empty or non-numeric size text leaves ok false, and the || stops before add(), so the model
    // is asked only with a valid size.
    if (!ok || size < 0 || !model_.add({name_->text().trimmed(), size})) {
        statusBar()->showMessage(tr("not added"));
        return;
    }
    // Fields are cleared only on success, so refused input stays on screen to be corrected.
    name_->clear();
    size_->clear();
}

}  // namespace corax::qtprobe
