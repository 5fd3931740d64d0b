// The system guard's record of the starts it refused: one journal entry per refusal, at
// most one a second for each user and name and a few a second for each user in all, with
// the count of those left out, so that a loop of refused starts cannot flood the journal.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vivuve {

// The name the guard's records are kept under (journalctl -t vivuve-guard).
inline constexpr const char* kGuardLogIdentifier = "vivuve-guard";
// Fixed ids of the guard's records (the journal's MESSAGE_ID).
inline constexpr const char* kGuardRefusalMessageId = "5b022fc929a84cc3bbdfbaae72be03ea";
inline constexpr const char* kGuardLeftOutMessageId = "3a3305edf9d84852a3f99cfacf70fc5f";

enum class GuardRefusalReason {
  SystemPolicy,      // the system policy lists the name
  UserList,          // the user's own list does
  NameUnreadable,    // the file's name could not be read while a list binds the user
  Audit,             // let through: only the audit names (or audit content rules) list it
  ContentRule,       // its content is that of a rule by content
  ContentUnchecked,  // its content could not be checked while rules by content are in force
};

struct GuardRefusalRecord {
  std::string name;       // the file name refused, as bytes
  std::uint32_t pid = 0;  // the process that tried the start
  std::uint32_t uid = 0;  // its user
  std::string path;       // the file's path, where it was known
  GuardRefusalReason reason = GuardRefusalReason::SystemPolicy;
  // The process runs in another mount namespace than the guard: `path` names the file
  // as the guard sees it, which may not exist for an administrator.
  bool otherMountNamespace = false;
  std::uint64_t leftOut = 0;  // refusals of that user and name not written before this one
  std::string rule;           // the content rule that matched ("sha256:..."), if one did
};

// Refusals of one user and name that were counted but not written; with an empty name,
// refusals of one user under any names, past the user's records a second; or, with
// `overflow`, refusals of any user and name not written because too many were refused
// at once.
struct GuardLeftOutRecord {
  bool overflow = false;
  std::uint32_t uid = 0;
  std::string name;
  std::uint64_t count = 0;
  bool audit = false;  // counts audited starts, not refusals
};

// One line for a person. The name and the path stand between double quotes with control
// bytes, backslashes and quotes written \xNN.
std::string GuardRefusalMessage(const GuardRefusalRecord& record);
// The journal fields, each "FIELD=value": MESSAGE, MESSAGE_ID, PRIORITY (notice),
// SYSLOG_IDENTIFIER, PROCESS_NAME (raw bytes), PROCESS_PID, PROCESS_UID, EXECUTABLE
// (when known), LISTED_BY ("system", "user", "unreadable-name", "audit", "content" or
// "content-unchecked"), RULE (the content rule, when one matched), AUDIT=1 for a start
// let through that the audit policy lists, LEFT_OUT (when not 0).
std::vector<std::string> GuardRefusalJournalFields(const GuardRefusalRecord& record);

std::string GuardLeftOutMessage(const GuardLeftOutRecord& record);
// MESSAGE, MESSAGE_ID, PRIORITY, SYSLOG_IDENTIFIER, LEFT_OUT, AUDIT=1 for audited
// starts, and PROCESS_NAME and PROCESS_UID unless it counts an overflow.
std::vector<std::string> GuardLeftOutJournalFields(const GuardLeftOutRecord& record);

// Which refusals get a record of their own: the first of each user and name, then one a
// second at most, and of all the names of one user at most kMaxPerUser a second (a user
// who execs one file under ever new names is counted, not written). Memory stays
// bounded: keys whose second has passed are forgotten, and each table holds at most
// kMaxKeys; a refusal that finds one full is only counted.
class RefusalRateLimit {
 public:
  static constexpr std::size_t kMaxKeys = 4096;
  static constexpr std::uint64_t kMaxPerUser = 5;
  static constexpr std::chrono::seconds kInterval{1};
  using Clock = std::chrono::steady_clock;

  // True when the refusal of `name` for `uid` at `now` is to be written; then
  // `leftOutBefore` is the number of that user's refusals of that name not written
  // since the last one that was. False: the refusal is counted instead.
  bool Admit(std::uint32_t uid, const std::string& name, Clock::time_point now,
             std::uint64_t& leftOutBefore);

  // The counts of keys whose second has passed with refusals left out (each then
  // forgotten, with the keys whose second passed without any), and the count of
  // refusals not written for want of room, if any: one record each. Call it now and
  // then (once a second), so that the last refusals of a loop are counted somewhere.
  std::vector<GuardLeftOutRecord> TakeLeftOut(Clock::time_point now);

  std::size_t KeyCount() const { return keys_.size(); }
  // True while anything is counted that TakeLeftOut may hand over later.
  bool Counting() const { return !keys_.empty() || !users_.empty() || !pendingUsers_.empty(); }

 private:
  struct Window {
    Clock::time_point written;  // when its last record was admitted
    std::uint64_t leftOut = 0;  // refusals counted since
  };
  using Key = std::pair<std::uint32_t, std::string>;

  // Forgets the keys whose second has passed; their left-out counts go to `overflow_`
  // unless `out` takes them as records.
  void Forget(Clock::time_point now, std::vector<GuardLeftOutRecord>* out);

  struct UserWindow {
    Clock::time_point started;  // the second its records are counted in
    std::uint64_t written = 0;
    std::uint64_t leftOut = 0;  // refusals past kMaxPerUser in that second
  };

  std::map<Key, Window> keys_;
  std::map<std::uint32_t, UserWindow> users_;
  std::vector<GuardLeftOutRecord> pendingUsers_;  // user counts of seconds already over
  std::uint64_t overflow_ = 0;
};

// Writes the records to the system journal (standard error where none listens).
void WriteGuardRefusal(const GuardRefusalRecord& record);
void WriteGuardLeftOut(const GuardLeftOutRecord& record);

}  // namespace vivuve
