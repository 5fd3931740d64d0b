// The blacklist list box and the model that shows the core blacklist in it.
#include "BlacklistListBox.h"

#include <QItemSelectionModel>

namespace vivuve {

BlacklistModel::BlacklistModel(Blacklist& blacklist, QObject* parent)
    : QAbstractListModel(parent), blacklist_(blacklist) {}

int BlacklistModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(blacklist_.Count());
}

QVariant BlacklistModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  return QString::fromLocal8Bit(blacklist_.Entries()[static_cast<std::size_t>(index.row())]);
}

void BlacklistModel::Assign(std::vector<std::string> entries) {
  beginResetModel();
  blacklist_.Assign(std::move(entries));
  endResetModel();
}

void BlacklistModel::Append(const std::string& name) {
  const int row = rowCount();
  beginInsertRows({}, row, row);
  try {
    blacklist_.Append(name);
  } catch (...) {
    endInsertRows();  // nothing was inserted; the rows are counted anew
    throw;
  }
  endInsertRows();
}

bool BlacklistModel::RemoveSelected() {
  const int row = blacklist_.Selected();
  if (row < 0) return blacklist_.RemoveSelected();
  beginRemoveRows({}, row, row);
  // The view may move its selection while the row goes; the entry removed is the one
  // selected before.
  blacklist_.Select(row);
  const bool removed = blacklist_.RemoveSelected();
  endRemoveRows();
  return removed;
}

BlacklistListBox::BlacklistListBox(Blacklist& blacklist, QWidget* parent)
    : QListView(parent), blacklist_(blacklist), model_(new BlacklistModel(blacklist, this)) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  const auto follow = [this] {
    const QModelIndexList rows = selectionModel()->selectedRows();
    blacklist_.Select(rows.isEmpty() ? -1 : rows.constFirst().row());
  };
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, follow);
  connect(model_, &QAbstractItemModel::modelReset, this, follow);
}

QString BlacklistListBox::text(int row) const {
  return model_->data(model_->index(row), Qt::DisplayRole).toString();
}

void BlacklistListBox::setCurrentRow(int row) {
  setCurrentIndex(model_->index(row));
}

bool BlacklistListBox::RemoveSelected() {
  const bool removed = model_->RemoveSelected();
  // Qt selects a neighbour of a removed row; the user did not choose it.
  selectionModel()->clear();
  blacklist_.Select(-1);
  return removed;
}

}  // namespace vivuve
