// A window shaped like the coming Qt programs' main windows: a table of
// entries behind a model, a small form that adds entries and a filter.
#pragma once

#include <QAbstractTableModel>
#include <QMainWindow>
#include <QString>
#include <QVector>

class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace corax::qtprobe {

struct Entry {
    QString name;
    qint64 size = 0;
};

class EntryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // False (and nothing added) for an empty or already listed name.
    bool add(const Entry& entry);
    qint64 totalSize() const;

signals:
    void totalChanged(qint64 total);

private:
    QVector<Entry> entries_;
};

class ProbeWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ProbeWindow(QWidget* parent = nullptr);
    EntryModel& model() { return model_; }
    QLineEdit* nameEdit() const { return name_; }
    QLineEdit* sizeEdit() const { return size_; }
    QLineEdit* filterEdit() const { return filter_; }
    QPushButton* addButton() const { return add_; }
    QTableView* table() const { return table_; }

private slots:
    void addFromForm();

private:
    EntryModel model_;
    QSortFilterProxyModel* proxy_ = nullptr;
    QTableView* table_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* size_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QPushButton* add_ = nullptr;
};

}  // namespace corax::qtprobe
