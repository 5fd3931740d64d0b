// The process grid's rows: model row i is snapshot record i (grid row i + 1 under the
// header). Each update reports only the rows that changed, so the view repaints no
// more than it must.
#pragma once

#include <QAbstractTableModel>

#include "UnitProcesscontrol.h"

namespace vivuve {

class ProcessTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  // Shows `list`: rows past its end are removed, new rows inserted, changed rows
  // reported.
  void Update(const TProcInfoList& list);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role = Qt::EditRole) override;

 private:
  QString headers_[2];
  struct Row {
    std::string name;
    std::uint32_t id = 0;
  };
  std::vector<Row> rows_;
};

}  // namespace vivuve
