// The file system side of the guard's policy files, one version per platform: a folder
// opened once and checked on its handle, and the files read through it, each checked on
// the handle it was opened as, so that nothing swapped in after the check is read.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vivuve {

enum class PolicyOpenStatus {
  Ok,
  Missing,  // nothing of that name: no problem, there is just no policy there
  Refused,  // something is there but is not trusted or not read; `reason` says why
};

struct PolicyFileRead {
  PolicyOpenStatus status = PolicyOpenStatus::Ok;
  std::string bytes;
  std::string reason;
};

// A read refused for `reason`.
inline PolicyFileRead RefusedPolicyRead(std::string reason) {
  PolicyFileRead read;
  read.status = PolicyOpenStatus::Refused;
  read.reason = std::move(reason);
  return read;
}

// A folder of policy files that only the administrator may change.
class PolicyFolder {
 public:
  virtual ~PolicyFolder() = default;

  // The path the folder was opened as, and that of one of its entries, for messages.
  virtual const std::string& Path() const = 0;
  virtual std::string PathOf(const std::string& name) const = 0;

  // The names of the folder's entries, "." and ".." left out, in no particular order.
  // False with `reason` set when the folder cannot be listed.
  virtual bool EntryNames(std::vector<std::string>& names, std::string& reason) = 0;

  // Reads the entry `name`: only a plain file, not a link, that only the administrator
  // may have written, no larger than kMaxBlacklistFileBytes.
  virtual PolicyFileRead ReadFile(const std::string& name) = 0;

  // Opens the folder `name` inside this one, not through a link, with the same trust
  // rules as OpenPolicyFolder.
  virtual std::unique_ptr<PolicyFolder> OpenFolder(const std::string& name,
                                                   PolicyOpenStatus& status,
                                                   std::string& reason) = 0;
};

// Opens the folder at `path` (a link to it is followed: the administrator chose the path)
// when it is one that only the administrator may change: its files could be removed or
// renamed by anyone who may write it. nullptr with `status` and `reason` set otherwise.
std::unique_ptr<PolicyFolder> OpenPolicyFolder(const std::string& path, PolicyOpenStatus& status,
                                               std::string& reason);

}  // namespace vivuve
