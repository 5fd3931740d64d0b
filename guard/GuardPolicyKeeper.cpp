// Keeping the guard's policy: what both guards do with what the policy files give.
#include "GuardPolicyKeeper.h"

#include <string_view>
#include <utility>

#include "Sha256.h"

namespace vivuve {

GuardPolicyKeeper::GuardPolicyKeeper(std::string configDir, GuardPolicy& policy, Report report)
    : configDir_(std::move(configDir)), policy_(policy), report_(std::move(report)) {}

std::string GuardPolicyId(const GuardPolicyLoad& load, const std::string& configDir) {
  Sha256 hash;
  for (std::size_t i = 0; i < load.files.size() && i < load.contents.size(); ++i) {
    std::string_view path = load.files[i];
    if (path.starts_with(configDir) && path.size() > configDir.size()) {
      path.remove_prefix(configDir.size() + 1);
    }
    hash.Update(path);
    hash.Update(std::string_view("\0", 1));
    hash.Update(load.contents[i]);
    hash.Update(std::string_view("\0", 1));
  }
  return hash.HexDigest();
}

std::vector<std::string> GuardPolicyProblemLines(const GuardPolicyLoad& load) {
  std::vector<std::string> lines;
  for (const PolicyFileProblem& problem : load.refused) {
    lines.push_back(problem.path + ": " + problem.reason);
  }
  for (const PolicyLineProblem& problem : load.lineProblems) {
    lines.push_back(problem.path + ":" + std::to_string(problem.line) + ": " + problem.reason);
  }
  return lines;
}

void GuardPolicyKeeper::ReportProblems(const GuardPolicyLoad& load) {
  std::vector<std::string> problems;
  for (const PolicyFileProblem& problem : load.refused) {
    problems.push_back("policy file refused: " + problem.path + ": " + problem.reason);
  }
  for (const PolicyLineProblem& problem : load.lineProblems) {
    problems.push_back(problem.path + ":" + std::to_string(problem.line) + ": " + problem.reason +
                       "; the line is left out");
  }
  if (problems == lastProblems_) return;
  for (const std::string& problem : problems) report_(GuardMessageKind::Warning, problem);
  lastProblems_ = std::move(problems);
}

// A reload with a refused file, or without the configuration folder, keeps the policy in
// force: a file that turned unsafe, or a folder renamed away, must not take its names
// out. At the first read there is nothing to keep: the good files are taken, and a
// missing folder is warned of.
bool GuardPolicyKeeper::Load(const std::vector<std::string>& extraNames) {
  GuardPolicyLoad load = LoadGuardPolicy(configDir_);
  ReportProblems(load);
  const bool initial = !loadedOnce_;
  loadedOnce_ = true;
  const bool wasMissing = folderMissing_;
  folderMissing_ = !load.folderFound;
  std::string warning;
  if (!load.folderFound) {
    warning = "the policy folder " + configDir_ + " is missing or refused; " +
              (initial ? std::string("no program is refused by the policy files until it is there")
                       : "the last policy read stays in force");
  } else if (!load.refused.empty()) {
    warning = "a policy file is refused";
  }
  const bool warningChanged = warning != warning_;
  if (warningChanged && !warning.empty()) {
    report_(GuardMessageKind::Warning,
            "warning: " + warning + " (" + std::to_string(policy_.SystemCount()) + " names)");
  }
  warning_ = std::move(warning);
  if (!initial && (!load.folderFound || !load.refused.empty())) {
    if (warningChanged && load.folderFound) {
      report_(GuardMessageKind::Information,
              "policy kept (" + std::to_string(policy_.SystemCount()) + " names)");
    }
    return false;
  }
  for (const std::string& extra : extraNames) {
    if (std::string digest = ContentRuleDigest(extra); !digest.empty()) {
      load.contentRules.push_back(std::move(digest));
    } else {
      load.names.push_back(extra);
    }
  }
  policyId_ = GuardPolicyId(load, configDir_);
  files_ = load.files;
  const std::uint64_t before = policy_.Generation();
  std::vector<std::string> ignored;
  policy_.SetSystemNames(load.names, &ignored);
  const std::uint64_t afterSystemNames = policy_.Generation();
  policy_.SetAuditNames(load.auditNames, &ignored);
  policy_.SetContentRules(load.contentRules, load.auditContentRules);
  const bool changed = afterSystemNames != before;
  const bool othersChanged = policy_.Generation() != afterSystemNames;
  if (!initial && !changed && !othersChanged && !wasMissing) return false;
  for (const std::string& name : ignored) {
    report_(GuardMessageKind::Warning, name + " is never refused and was left out of the policy");
  }
  std::string loaded =
      "policy loaded (" + std::to_string(policy_.SystemCount()) + " names) from " + configDir_;
  if (policy_.AuditCount() > 0) {
    loaded += ", " + std::to_string(policy_.AuditCount()) + " audit names";
  }
  if (policy_.ContentRuleCount() > 0) {
    loaded += ", " + std::to_string(policy_.ContentRuleCount()) + " content rules";
  }
  report_(GuardMessageKind::Information, loaded);
  return changed || othersChanged;
}

}  // namespace vivuve
