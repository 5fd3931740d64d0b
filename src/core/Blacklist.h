// The blacklist itself, without a window: its entries in order, the selected entry, the
// rules of the add and remove commands, and the process grid's type-ahead.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "UnitProcesscontrol.h"

namespace vivuve {

// The ordered entries of the blacklist and the index of the selected one (-1: none).
// Duplicates and empty entries are kept as they come.
class Blacklist {
 public:
  const std::vector<std::string>& Entries() const { return entries_; }
  std::size_t Count() const { return entries_.size(); }

  // Replaces every entry (a load); nothing is selected afterwards.
  void Assign(std::vector<std::string> entries);
  // Appends at the end. Throws std::bad_alloc when there is no room.
  void Append(const std::string& name);

  int Selected() const { return selected_; }
  // Selects the entry at `index`; an index outside the entries selects none.
  void Select(int index);

  // Removes the selected entry; afterwards no entry is selected, so a second removal
  // removes nothing. False when nothing was selected.
  bool RemoveSelected();

 private:
  std::vector<std::string> entries_;
  int selected_ = -1;
};

// What an add command does with a name.
enum class AddDecision {
  AlreadyListed,  // nothing at all: no warning, no save
  Refused,        // the warning with RefusalText
  Append,         // append, then save
};

// Page 0, the selected process: a name already listed in any a-z letter case is left
// alone, even when it is also protected; then the protected names and the program's own
// name are refused.
AddDecision DecideAddSelectedProcess(const Blacklist& blacklist, const std::string& name);

// Page 1, a chosen file's name: no duplicate test; protected names and the program's own
// name are refused.
AddDecision DecideAddFile(const std::string& name);

// The warning for a refused name: the name followed by " can not add to BLACKLIST.".
std::string RefusalText(const std::string& name);

// The process grid's type-ahead: grid row r (1 to list.size()) shows list[r - 1]. With
// `selectedRow` selected and `typed` pressed, the row to select: the first row after the
// selection, then from the first row up to the selection, whose name begins with `typed`
// (letters a-z folded to capitals, no other byte). 0 when nothing changes: no match, or
// the selection is not on a process row before the last.
int TypeAheadRow(const TProcInfoList& list, int selectedRow, char typed);

}  // namespace vivuve
