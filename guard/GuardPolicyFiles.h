// The system guard's policy files: DIR/blacklist.lst and every DIR/blacklist.d/*.lst (the
// names refused), and every DIR/audit.d/*.lst (the names let through but recorded as
// starts that would have been refused), in the blacklist file format (one name a line;
// blank lines and lines that begin with '#' are skipped), each trusted only when no
// ordinary user may have written it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vivuve {

// The folder the policy files are in unless --config-dir says otherwise.
inline constexpr char kDefaultGuardConfigDir[] = "/etc/vivuve";

struct PolicyFileProblem {
  std::string path;
  std::string reason;  // why the file was not taken
};

// A line of a taken file that no file name can match; the line is left out.
struct PolicyLineProblem {
  std::string path;
  std::size_t line = 0;  // from 1
  std::string reason;
};

struct GuardPolicyLoad {
  // False when the configuration folder itself is missing or refused.
  bool folderFound = true;
  // The names of the files taken, in order: blacklist.lst, then the .lst files of
  // blacklist.d in byte order of their names. A missing file or folder is no problem.
  std::vector<std::string> names;
  // The names of the .lst files of audit.d, in byte order of the files' names.
  std::vector<std::string> auditNames;
  // Rules by content: the lines "sha256:<64 hexadecimal digits>" of the refusing files
  // and of audit.d, each as its 64 digits in small letters.
  std::vector<std::string> contentRules;
  std::vector<std::string> auditContentRules;
  // The paths of the files taken (audit.d's last), in that order, and their bytes.
  std::vector<std::string> files;
  std::vector<std::string> contents;
  // The files that were refused: not owned by root (on Windows: by the administrators
  // or the system), writable by group or others, a link, not a plain file, larger than
  // the blacklist size limit, or unreadable.
  std::vector<PolicyFileProblem> refused;
  std::vector<PolicyLineProblem> lineProblems;
};

// The prefix of a rule by content.
inline constexpr char kContentRulePrefix[] = "sha256:";

// A content rule's 64 digits in small letters, from a line that begins with the prefix;
// empty when the rest is not exactly 64 hexadecimal digits.
std::string ContentRuleDigest(std::string_view line);

// Reads the policy of `configDir`. Never throws for a bad file.
GuardPolicyLoad LoadGuardPolicy(const std::string& configDir);

}  // namespace vivuve
