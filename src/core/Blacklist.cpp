// The blacklist's entries, selection and observers, the add and remove rules, and the
// type-ahead.
#include "Blacklist.h"

#include <algorithm>

#include "NameRules.h"

namespace vivuve {

int Blacklist::AddObserver(Observer observer) {
  // Identifiers start at 1 and only count up, so a removed observer's number is not given out
  // again.
  observers_.emplace_back(++lastObserverId_, std::move(observer));
  return lastObserverId_;
}

void Blacklist::RemoveObserver(int id) {
  // An unknown identifier removes nothing.
  std::erase_if(observers_, [id](const auto& observer) { return observer.first == id; });
}

void Blacklist::TellObservers() const {
  // A copy: an observer may add or remove observers while it is told.
  const auto observers = observers_;
  // Because of the copy, an observer added during this round is not told, and one removed during
  // it is still told.
  for (const auto& observer : observers) observer.second(*this);
}

void Blacklist::Assign(std::vector<std::string> entries) {
  entries_ = std::move(entries);
  selected_ = -1;
  TellObservers();
}

void Blacklist::Append(const std::string& name) {
  entries_.push_back(name);
  TellObservers();
}

void Blacklist::Select(int index) {
  // Any index outside the entries, negative or too large, selects none.
  selected_ = index >= 0 && static_cast<std::size_t>(index) < entries_.size() ? index : -1;
}

bool Blacklist::RemoveSelected() {
  if (selected_ < 0 || static_cast<std::size_t>(selected_) >= entries_.size()) {
    selected_ = -1;
    return false;
  }
  entries_.erase(entries_.begin() + selected_);
  selected_ = -1;
  TellObservers();
  return true;
}

bool FitsOnOneLine(std::string_view name) {
  // The view is built with length 3 so that it holds the NUL; the literal alone would end before
  // it.
  return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

AddDecision DecideAddSelectedProcess(const Blacklist& blacklist, const std::string& name) {
  if (!FitsOnOneLine(name)) return AddDecision::Refused;
  for (const std::string& entry : blacklist.Entries()) {
    // The duplicate test comes before the refusal, so a protected name already listed gives
    // AlreadyListed and no warning.
    if (EqualFoldingAtoZ(name, entry)) return AddDecision::AlreadyListed;
  }
  return IsKillableProcess(name) ? AddDecision::Append : AddDecision::Refused;
}

AddDecision DecideAddFile(const std::string& name) {
  if (!FitsOnOneLine(name)) return AddDecision::Refused;
  return IsKillableProcess(name) ? AddDecision::Append : AddDecision::Refused;
}

std::string RefusalText(const std::string& name) {
  return name + " can not add to BLACKLIST.";
}

bool BeginsWithTyped(std::string_view name, std::string_view typed) {
  // The size test comes first, so substr never reaches past the name.
  return !typed.empty() && name.size() >= typed.size() &&
         EqualFoldingAtoZ(name.substr(0, typed.size()), typed);
}

int TypeAheadRow(const TProcInfoList& list, int selectedRow, std::string_view typed) {
  // Row 0 is the header. Example: with 3 processes rowCount is 4, and only a selection on row 1 or
  // 2 can move; row 3, the last, returns 0.
  const int rowCount = static_cast<int>(list.size()) + 1;  // with the header row
  const int t = selectedRow;
  if (t < 1 || t >= rowCount - 1) return 0;
  const auto matches = [&](int row) {
    return BeginsWithTyped(list[static_cast<std::size_t>(row - 1)].ExeName, typed);
  };
  // The search wraps from the row after the selection to the end, then from row 1, so the selected
  // row itself is matched last.
  for (int row = t + 1; row < rowCount; ++row) {
    if (matches(row)) return row;
  }
  for (int row = 1; row <= t; ++row) {
    if (matches(row)) return row;
  }
  return 0;
}

}  // namespace vivuve
