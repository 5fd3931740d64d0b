// The blacklist list box: a view of the core blacklist itself (no copy of its entries),
// whose selection is the blacklist's selected entry, and whose keys select as in any list.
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
  // The list box's type-ahead asks for the entries whose shown text begins with what was
  // typed: they are matched as the bytes they are (BeginsWithTyped), not as text.
  QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits,
                        Qt::MatchFlags flags) const override;

  void Assign(std::vector<std::string> entries);
  // Throws std::bad_alloc when there is no room.
  void Append(const std::string& name);
  // Removes the blacklist's selected entry, if any; afterwards none is selected.
  bool RemoveSelected();

 private:
  Blacklist& blacklist_;
};

// The list box: single selection, one row per entry in index order. Selecting a row
// selects that entry of the blacklist; after a removal no row is selected, and the keys
// go on from the place of the removed entry. Home, End, the arrows and the page keys
// select the entry they move to, also where that is the entry the keys already were on.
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

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Blacklist& blacklist_;
  BlacklistModel* model_;
};

}  // namespace vivuve
