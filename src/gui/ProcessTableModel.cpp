// The process grid's model: one row per snapshot record, updated row by row.
#include "ProcessTableModel.h"

#include "NameRules.h"

namespace vivuve {

// Shrinks first, then rewrites the rows both lists share, then grows. For example, 5 rows and a
// 3-record list: rows 3 to 4 are removed and rows 0 to 2 compared. With 3 rows and a 5-record
// list, rows 0 to 2 are compared and rows 3 to 4 appended.
void ProcessTableModel::Update(const TProcInfoList& list) {
  const int oldCount = static_cast<int>(rows_.size());
  const int newCount = static_cast<int>(list.size());
  if (newCount < oldCount) {
    beginRemoveRows({}, newCount, oldCount - 1);
    // The resize sits between the begin and end calls, so attached views never see the row count
    // change unannounced.
    rows_.resize(list.size());
    endRemoveRows();
  }

  // Rewrite the rows both snapshots have, and report the span that changed.
  int firstChanged = -1;
  int lastChanged = -1;
  const int common = std::min(oldCount, newCount);
  for (int i = 0; i < common; ++i) {
    Row& row = rows_[static_cast<std::size_t>(i)];
    const auto& info = list[static_cast<std::size_t>(i)];
    // A row counts as changed when its id or its name differs; equal rows emit nothing.
    if (row.id == info.ProcessID && row.name == info.ExeName) continue;
    row.id = info.ProcessID;
    row.name = info.ExeName;
    if (firstChanged < 0) firstChanged = i;
    lastChanged = i;
  }
  // One signal spans the first to the last changed row over both columns, so unchanged rows
  // between them are repainted too: changes at rows 2 and 7 report rows 2 to 7.
  if (firstChanged >= 0) emit dataChanged(index(firstChanged, 0), index(lastChanged, 1));

  if (newCount > oldCount) {
    beginInsertRows({}, oldCount, newCount - 1);
    for (int i = oldCount; i < newCount; ++i) {
      const auto& info = list[static_cast<std::size_t>(i)];
      rows_.push_back({info.ExeName, info.ProcessID});
    }
    endInsertRows();
  }
}

int ProcessTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ProcessTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant ProcessTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() ||
      index.row() >= static_cast<int>(rows_.size())) {
    return {};
  }
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  if (index.column() == 0) return QString::fromLocal8Bit(row.name);
  // Any column other than 0 shows the id in hex through HexId.
  return QString::fromStdString(HexId(row.id));
}

QVariant ProcessTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  return section >= 0 && section < 2 ? headers_[section] : QVariant();
}

bool ProcessTableModel::setHeaderData(int section, Qt::Orientation orientation,
                                      const QVariant& value, int role) {
  if (orientation != Qt::Horizontal || section < 0 || section > 1 ||
      (role != Qt::EditRole && role != Qt::DisplayRole)) {
    return false;
  }
  headers_[section] = value.toString();
  emit headerDataChanged(orientation, section, section);
  return true;
}

}  // namespace vivuve
