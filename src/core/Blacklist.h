// The blacklist itself, without a window: its entries in order, the selected entry, who
// is told of its changes, the rules of the add and remove commands, and the type-ahead
// of the process grid and the list box.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "UnitProcesscontrol.h"

namespace vivuve {

// The ordered entries of the blacklist and the index of the selected one (-1: none).
// Duplicates and empty entries are kept as they come. Whoever depends on the entries
// observes the list: each change tells every observer, so no caller can forget one.
class Blacklist {
 public:
  // Called after each change of the entries (a load, an append, a removal), with the
  // list as it is then. A change of the selection alone tells nobody.
  using Observer = std::function<void(const Blacklist&)>;

  // Returns the number that removes the observer again.
  int AddObserver(Observer observer);
  void RemoveObserver(int id);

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
  void TellObservers() const;

  std::vector<std::string> entries_;
  int selected_ = -1;
  std::vector<std::pair<int, Observer>> observers_;
  int lastObserverId_ = 0;
};

// True when the file can hold `name` as one line: no CR, LF or NUL byte, each of which
// ends a line there (the rest of the name would come back as an entry of its own).
bool FitsOnOneLine(std::string_view name);

// What an add command does with a name.
enum class AddDecision {
  AlreadyListed,  // nothing at all: no warning, no save
  Refused,        // the warning with RefusalText
  Append,         // append, then save
};

// Page 0, the selected process: a name that does not fit on one line is refused; a name
// already listed in any a-z letter case is left alone, even when it is also protected;
// then the protected names and the program's own name are refused.
AddDecision DecideAddSelectedProcess(const Blacklist& blacklist, const std::string& name);

// Page 1, a chosen file's name: no duplicate test; a name that does not fit on one line,
// protected names and the program's own name are refused.
AddDecision DecideAddFile(const std::string& name);

// The warning for a refused name: the name followed by " can not add to BLACKLIST.".
std::string RefusalText(const std::string& name);

// Whether `name` begins with the typed bytes (a typed letter is the bytes of its
// character, several for a letter outside ASCII), compared byte for byte with the
// letters a-z folded to capitals and no other byte. Nothing typed matches nothing.
bool BeginsWithTyped(std::string_view name, std::string_view typed);

// The process grid's type-ahead: grid row r (1 to list.size()) shows list[r - 1]. With
// `selectedRow` selected and the letter `typed` pressed, the row to select: the first
// row after the selection, then from the first row up to the selection, whose name
// begins with it (BeginsWithTyped). 0 when nothing changes: no match, or the selection
// is not on a process row before the last.
int TypeAheadRow(const TProcInfoList& list, int selectedRow, std::string_view typed);

}  // namespace vivuve
