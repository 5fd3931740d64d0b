// The blacklist's entries and selection, the add and remove rules, and the type-ahead.
#include "Blacklist.h"

#include "NameRules.h"

namespace vivuve {

void Blacklist::Assign(std::vector<std::string> entries) {
  entries_ = std::move(entries);
  selected_ = -1;
}

void Blacklist::Append(const std::string& name) {
  entries_.push_back(name);
}

void Blacklist::Select(int index) {
  selected_ = index >= 0 && static_cast<std::size_t>(index) < entries_.size() ? index : -1;
}

bool Blacklist::RemoveSelected() {
  if (selected_ < 0 || static_cast<std::size_t>(selected_) >= entries_.size()) {
    selected_ = -1;
    return false;
  }
  entries_.erase(entries_.begin() + selected_);
  selected_ = -1;
  return true;
}

AddDecision DecideAddSelectedProcess(const Blacklist& blacklist, const std::string& name) {
  for (const std::string& entry : blacklist.Entries()) {
    if (EqualFoldingAtoZ(name, entry)) return AddDecision::AlreadyListed;
  }
  return IsKillableProcess(name) ? AddDecision::Append : AddDecision::Refused;
}

AddDecision DecideAddFile(const std::string& name) {
  return IsKillableProcess(name) ? AddDecision::Append : AddDecision::Refused;
}

std::string RefusalText(const std::string& name) {
  return name + " can not add to BLACKLIST.";
}

int TypeAheadRow(const TProcInfoList& list, int selectedRow, char typed) {
  const int rowCount = static_cast<int>(list.size()) + 1;  // with the header row
  const int t = selectedRow;
  if (t < 1 || t >= rowCount - 1) return 0;
  const char wanted = FoldAtoZ(typed);
  const auto matches = [&](int row) {
    const std::string& name = list[static_cast<std::size_t>(row - 1)].ExeName;
    return !name.empty() && FoldAtoZ(name.front()) == wanted;
  };
  for (int row = t + 1; row < rowCount; ++row) {
    if (matches(row)) return row;
  }
  for (int row = 1; row <= t; ++row) {
    if (matches(row)) return row;
  }
  return 0;
}

}  // namespace vivuve
