// The system guard's policy files: blacklist.lst of the configuration folder, then the .lst
// files of its blacklist.d folder and of its audit.d folder, each in byte order of their
// names, read through the platform's checked folders.
#include "GuardPolicyFiles.h"

#include <algorithm>

#include "BlacklistFormat.h"
#include "GuardPolicy.h"
#include "GuardPolicyFolders.h"

namespace vivuve {

namespace {

constexpr char kMainFile[] = "blacklist.lst";
constexpr char kDropInFolder[] = "blacklist.d";
constexpr char kAuditFolder[] = "audit.d";
constexpr std::string_view kDropInSuffix = ".lst";

// The names a shell's "*.lst" matches: a name ending in ".lst" that does not begin with
// a dot (editors and package managers leave their copies under such names).
bool IsDropInName(std::string_view name) {
  return name.size() > kDropInSuffix.size() && name.front() != '.' &&
         name.substr(name.size() - kDropInSuffix.size()) == kDropInSuffix;
}

void TakeFile(PolicyFolder& folder, const std::string& name, GuardPolicyLoad& load,
              std::vector<std::string>& names, std::vector<std::string>& contentRules) {
  PolicyFileRead read = folder.ReadFile(name);
  switch (read.status) {
    case PolicyOpenStatus::Missing:
      return;
    case PolicyOpenStatus::Refused:
      load.refused.push_back({folder.PathOf(name), std::move(read.reason)});
      return;
    case PolicyOpenStatus::Ok:
      break;
  }
  const std::string path = folder.PathOf(name);
  load.files.push_back(path);
  load.contents.push_back(read.bytes);
  std::size_t line = 0;
  for (std::string& entry : SplitBlacklistText(read.bytes)) {
    ++line;
    if (entry.empty() || entry.front() == '#') continue;
    if (std::string_view(entry).starts_with(kContentRulePrefix)) {
      std::string digest = ContentRuleDigest(entry);
      if (digest.empty()) {
        load.lineProblems.push_back(
            {path, line, "a malformed content rule (\"sha256:\" and 64 hexadecimal digits)"});
      } else {
        contentRules.push_back(std::move(digest));
      }
      continue;
    }
    std::string problem = NameThatNeverMatchesProblem(entry);
    if (problem.empty() && IsNeverRefusedByGuard(entry)) {
      problem =
          "\"" + entry + "\" is never refused (a protected name, the guard or the tray program)";
    }
    if (!problem.empty()) {
      load.lineProblems.push_back({path, line, std::move(problem)});
      continue;
    }
    names.push_back(std::move(entry));
  }
}

// Every *.lst of the folder `folderName` below `config`, in byte order of their names;
// a missing folder is no problem.
void TakeFolder(PolicyFolder& config, const char* folderName, GuardPolicyLoad& load,
                std::vector<std::string>& names, std::vector<std::string>& contentRules) {
  PolicyOpenStatus status = PolicyOpenStatus::Ok;
  std::string reason;
  const std::unique_ptr<PolicyFolder> folder = config.OpenFolder(folderName, status, reason);
  if (!folder) {
    if (status == PolicyOpenStatus::Refused)
      load.refused.push_back({config.PathOf(folderName), reason});
    return;
  }
  std::vector<std::string> files;
  if (!folder->EntryNames(files, reason)) {
    load.refused.push_back({folder->Path(), reason});
    return;
  }
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const std::string& name) { return !IsDropInName(name); }),
              files.end());
  std::sort(files.begin(), files.end());  // std::string compares bytes as unsigned char
  for (const std::string& name : files) TakeFile(*folder, name, load, names, contentRules);
}

}  // namespace

std::string ContentRuleDigest(std::string_view line) {
  if (!line.starts_with(kContentRulePrefix)) return std::string();
  line.remove_prefix(sizeof kContentRulePrefix - 1);
  if (line.size() != 64) return std::string();
  std::string digest;
  digest.reserve(64);
  for (const char c : line) {
    if (c >= '0' && c <= '9') {
      digest.push_back(c);
    } else if (c >= 'a' && c <= 'f') {
      digest.push_back(c);
    } else if (c >= 'A' && c <= 'F') {
      digest.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      return std::string();
    }
  }
  return digest;
}

GuardPolicyLoad LoadGuardPolicy(const std::string& configDir) {
  GuardPolicyLoad load;
  PolicyOpenStatus status = PolicyOpenStatus::Ok;
  std::string reason;
  const std::unique_ptr<PolicyFolder> config = OpenPolicyFolder(configDir, status, reason);
  if (!config) {
    load.folderFound = false;
    if (status == PolicyOpenStatus::Refused) load.refused.push_back({configDir, reason});
    return load;
  }
  TakeFile(*config, kMainFile, load, load.names, load.contentRules);
  TakeFolder(*config, kDropInFolder, load, load.names, load.contentRules);
  TakeFolder(*config, kAuditFolder, load, load.auditNames, load.auditContentRules);
  return load;
}

}  // namespace vivuve
