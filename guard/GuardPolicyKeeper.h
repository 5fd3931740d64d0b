// The guard's policy files as both guards keep them: read, checked, and taken only when
// the set of files is sound; a set with a refused file, or no folder at all, keeps the
// policy in force. Each problem is reported once, when what it says changes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "GuardPolicy.h"
#include "GuardPolicyFiles.h"

namespace vivuve {

enum class GuardMessageKind { Information, Warning };

// The policy's id: SHA-256 over the files in force, each as its path below `configDir`,
// a NUL, its bytes and a NUL, in the order they are read. Machines with the same files
// have the same id.
std::string GuardPolicyId(const GuardPolicyLoad& load, const std::string& configDir);

// The problems of a load as lines for a person: "PATH: reason" for a refused file or
// folder, "PATH:LINE: reason" for a line left out.
std::vector<std::string> GuardPolicyProblemLines(const GuardPolicyLoad& load);

class GuardPolicyKeeper {
 public:
  using Report = std::function<void(GuardMessageKind, const std::string&)>;

  GuardPolicyKeeper(std::string configDir, GuardPolicy& policy, Report report);

  // Reads the files and takes their names (and `extraNames`, where "sha256:..." is a rule
  // by content) into the policy, unless a
  // file is refused or the folder is gone after the first read: then the policy stays
  // as it was. True when the policy's system or audit names changed.
  bool Load(const std::vector<std::string>& extraNames = {});

  // True while the configuration folder is missing or refused.
  bool FolderMissing() const { return folderMissing_; }
  // What an administrator should know of the policy in force; empty when nothing.
  const std::string& Warning() const { return warning_; }
  const std::string& ConfigDir() const { return configDir_; }
  // The id and files of the policy in force (of the last load that was taken).
  const std::string& PolicyId() const { return policyId_; }
  const std::vector<std::string>& Files() const { return files_; }

 private:
  void ReportProblems(const GuardPolicyLoad& load);

  std::string configDir_;
  GuardPolicy& policy_;
  Report report_;
  bool loadedOnce_ = false;
  bool folderMissing_ = false;
  std::string warning_;
  std::vector<std::string> lastProblems_;  // as reported, to report each change once
  std::string policyId_;
  std::vector<std::string> files_;
};

}  // namespace vivuve
