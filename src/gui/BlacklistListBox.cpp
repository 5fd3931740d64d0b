// The blacklist list box and the model that shows the core blacklist in it.
#include "BlacklistListBox.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <algorithm>
#include <string_view>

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

QModelIndexList BlacklistModel::match(const QModelIndex& start, int role, const QVariant& value,
                                      int hits, Qt::MatchFlags flags) const {
  const Qt::MatchFlags kind = flags & Qt::MatchTypeMask;
  if (role != Qt::DisplayRole || kind != Qt::MatchStartsWith || start.parent().isValid() ||
      (flags & Qt::MatchRecursive) != 0 || value.typeId() != QMetaType::QString) {
    return QAbstractListModel::match(start, role, value, hits, flags);
  }
  const QByteArray typed = value.toString().toLocal8Bit();
  const std::string_view typedBytes(typed.constData(), static_cast<std::size_t>(typed.size()));
  const int rows = rowCount();
  const int first = std::max(start.row(), 0);
  const int span = (flags & Qt::MatchWrap) != 0 ? rows : rows - first;
  QModelIndexList found;
  for (int i = 0; i < span && (hits < 0 || found.size() < hits); ++i) {
    const int row = (first + i) % rows;
    if (BeginsWithTyped(blacklist_.Entries()[static_cast<std::size_t>(row)], typedBytes)) {
      found.append(index(row));
    }
  }
  return found;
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
  // Qt selects a neighbour of a removed row; the user did not choose it. The neighbour
  // stays current, so that the keys go on from where the removed entry was.
  selectionModel()->clearSelection();
  blacklist_.Select(-1);
  return removed;
}

QModelIndex BlacklistListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const int rows = model_->rowCount();
  if (rows == 0) return {};
  // Home and End by the entries themselves, not by how far the view has laid them out.
  if (action == MoveHome) return model_->index(0);
  if (action == MoveEnd) return model_->index(rows - 1);
  if (!currentIndex().isValid()) return model_->index(0);  // no entry to go on from
  return QListView::moveCursor(action, modifiers);
}

void BlacklistListBox::keyPressEvent(QKeyEvent* event) {
  QListView::keyPressEvent(event);
  switch (event->key()) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      break;
    default:
      return;
  }
  if ((event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0) {
    return;  // the keys with Ctrl move without selecting, as Qt has them
  }
  // Qt selects nothing when the key stays on the current entry (Home on the first, or the
  // first key after a removal on the entry that took its place): that entry is selected.
  const QModelIndex current = currentIndex();
  if (current.isValid() && !selectionModel()->isSelected(current)) {
    selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
  }
}

}  // namespace vivuve
