// Ending listed processes: the names acted on, the processes they name, and the one
// termination path with its service fallback and records.
#include "ListedProcessEnder.h"

#include <algorithm>

#include "NameRules.h"
#include "ProtectedNames.h"
#include "TerminationLog.h"

namespace vivuve {

const ListedNames& ListedNames::None() {
  static const ListedNames none;
  return none;
}

void ListedNames::Assign(const std::vector<std::string>& blacklist, ProcessBackend& backend) {
  if (assigned_ && backend_ == &backend && blacklist == entries_) return;
  assigned_ = true;
  backend_ = &backend;
  entries_ = blacklist;
  ownFileName_ = backend.OwnExecutableName();
  ownShownName_ = backend.OwnShownName();
  ownPid_ = backend.OwnProcessId();
  platformNames_ = &backend.PlatformProtectedNames();
  actedOn_.clear();
  actedOnEntries_.clear();
  neverActedOn_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string& name = entries_[i];
    if (IsProtectedName(name, *platformNames_, ownFileName_, ownShownName_)) {
      if (std::find(neverActedOn_.begin(), neverActedOn_.end(), name) == neverActedOn_.end()) {
        neverActedOn_.push_back(name);
      }
    } else {
      actedOn_.try_emplace(name, i);  // of duplicates, the first counts
      actedOnEntries_.push_back(name);
    }
  }
}

std::optional<std::size_t> ListedNames::IndexOf(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  const auto found = actedOn_.find(name);
  if (found == actedOn_.end()) return std::nullopt;
  return found->second;
}

bool ListedNames::IsSpared(const SnapshotEntry& process) const {
  if (process.info.ProcessID == ownPid_) return true;
  // The program a process runs is what it is: a protected program that shows another
  // name is still spared, a listed program that shows a protected name is not. Where
  // the file could not be read, only a process that hides it is taken by another name.
  const std::string& program = !process.fileName.empty()       ? process.fileName
                               : process.startedAsName.empty() ? process.info.ExeName
                                                               : process.startedAsName;
  return IsProtectedName(program, *platformNames_, ownFileName_, ownShownName_);
}

std::optional<std::size_t> ListedNames::EntryNaming(const SnapshotEntry& process) const {
  std::optional<std::size_t> entry;
  for (const std::string* name :
       {&process.info.ExeName, &process.fileName, &process.startedAsName}) {
    if (const auto index = IndexOf(*name); index && (!entry || *index < *entry)) entry = index;
  }
  if (!entry || IsSpared(process)) return std::nullopt;
  return entry;
}

bool ListedProcessEnder::End(ProcessBackend& backend, const std::vector<KillTarget>& targets,
                             const ListedNames& names, std::chrono::milliseconds waitBound,
                             std::vector<EndOutcome>& outcomes) {
  outcomes.clear();
  if (targets.empty()) return false;
  processes_.clear();
  owners_.clear();
  for (const KillTarget& target : targets) {
    processes_.push_back(target.process);
    owners_.push_back(backend.ProcessUserId(*target.process));  // before it is gone
  }
  outcomes =
      backend.TerminateProcesses(processes_, std::max(waitBound, std::chrono::milliseconds(0)));
  outcomes.resize(targets.size(), EndOutcome::Refused);

  bool acted = false;
  refused_.clear();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (outcomes[i] == EndOutcome::Terminated) {
      acted = true;
      RecordTerminated(*targets[i].process, owners_[i], program_);
    } else if (outcomes[i] == EndOutcome::Refused &&
               std::none_of(refused_.begin(), refused_.end(),
                            [&](std::size_t k) { return targets[k].entry == targets[i].entry; })) {
      refused_.push_back(i);
    }
  }
  for (const std::size_t k : refused_) {
    const std::string service = ServiceNameFromExeName(names.Entries()[targets[k].entry]);
    const bool sent = backend.StopService(service);
    RecordStopRequest(*targets[k].process, owners_[k], service, sent, program_);
    if (sent) acted = true;
  }
  return acted;
}

}  // namespace vivuve
