// The blacklist list box: a view of the core blacklist itself (no copy of its entries),
// whose selection is the blacklist's selected entry.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <string>
#include <vector>

#include "Blacklist.h"

namespace vivuve {

// The entries of one Blacklist as rows. Every change to the blacklist goes through here,
// so the views hear of it.
class BlacklistModel : public QAbstractListModel {
  Q_OBJECT

 public:
  BlacklistModel(Blacklist& blacklist, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void Assign(std::vector<std::string> entries);
  // Throws std::bad_alloc when there is no room.
  void Append(const std::string& name);
  // Removes the blacklist's selected entry, if any; afterwards none is selected.
  bool RemoveSelected();

 private:
  Blacklist& blacklist_;
};

// The list box: single selection, one row per entry in index order. Selecting a row
// selects that entry of the blacklist; after a removal no row is selected.
class BlacklistListBox : public QListView {
  Q_OBJECT

 public:
  BlacklistListBox(Blacklist& blacklist, QWidget* parent);

  BlacklistModel& Model() const { return *model_; }
  int count() const { return model_->rowCount(); }
  QString text(int row) const;
  void setCurrentRow(int row);

  // Runs the remove command's edit: the selected entry goes, and no row stays selected.
  bool RemoveSelected();

 private:
  Blacklist& blacklist_;
  BlacklistModel* model_;
};

}  // namespace vivuve
