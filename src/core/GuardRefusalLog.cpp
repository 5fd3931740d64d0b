// The platform-free part of the guard's refusal records: their texts and journal fields,
// and the rate limit that keeps a loop of refused starts from flooding the journal.
#include "GuardRefusalLog.h"

#include "LogQuoting.h"

namespace vivuve {

namespace {

// Gives the count and the matching word: Plural(1, "refusal", "refusals") is "1 refusal", and a
// count of 3 gives "3 refusals".
std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string GuardRefusalMessage(const GuardRefusalRecord& record) {
  std::string text = "Refused to start " + QuotedForLog(record.name) + " (PID " +
                     std::to_string(record.pid) + ", UID " + std::to_string(record.uid);
  // The file part is added only when the record carries a path.
  if (!record.path.empty()) text += ", file " + QuotedForLog(record.path);
  text +=
      record.systemPolicy ? "): listed by the system policy" : "): listed in the user's blacklist";
  // The note about refusals that were not recorded appears only when the record carries a positive
  // count of them.
  if (record.leftOut > 0) {
    text += "; " + Plural(record.leftOut, "earlier refusal", "earlier refusals") +
            " of this name for this user not recorded";
  }
  return text;
}

std::vector<std::string> GuardRefusalJournalFields(const GuardRefusalRecord& record) {
  std::vector<std::string> fields = {
      "MESSAGE=" + GuardRefusalMessage(record),
      std::string("MESSAGE_ID=") + kGuardRefusalMessageId,
      "PRIORITY=5",
      std::string("SYSLOG_IDENTIFIER=") + kGuardLogIdentifier,
      "PROCESS_NAME=" + record.name,
      "PROCESS_PID=" + std::to_string(record.pid),
      "PROCESS_UID=" + std::to_string(record.uid),
  };
  // Optional fields follow the fixed ones, each in the journal's KEY=value form.
  if (!record.path.empty()) fields.push_back("EXECUTABLE=" + record.path);
  fields.push_back(std::string("LISTED_BY=") + (record.systemPolicy ? "system" : "user"));
  if (record.leftOut > 0) fields.push_back("LEFT_OUT=" + std::to_string(record.leftOut));
  return fields;
}

std::string GuardLeftOutMessage(const GuardLeftOutRecord& record) {
  // An overflow record sums refusals whose name and user were not kept, so its text names neither.
  if (record.overflow) {
    return Plural(record.count, "refusal", "refusals") +
           " not recorded: too many programs were refused at once";
  }
  return Plural(record.count, "more refusal", "more refusals") + " of " +
         QuotedForLog(record.name) + " for UID " + std::to_string(record.uid) + " not recorded";
}

std::vector<std::string> GuardLeftOutJournalFields(const GuardLeftOutRecord& record) {
  std::vector<std::string> fields = {
      "MESSAGE=" + GuardLeftOutMessage(record),
      std::string("MESSAGE_ID=") + kGuardLeftOutMessageId,
      "PRIORITY=5",
      std::string("SYSLOG_IDENTIFIER=") + kGuardLogIdentifier,
      "LEFT_OUT=" + std::to_string(record.count),
  };
  // Only a record tied to one name and user can give that name and UID.
  if (!record.overflow) {
    fields.push_back("PROCESS_NAME=" + record.name);
    fields.push_back("PROCESS_UID=" + std::to_string(record.uid));
  }
  return fields;
}

// Each (uid, name) pair has one window starting at its last written refusal. A refusal inside
// kInterval is only counted and returns false. For example, a refusal written at t and two more
// before t+kInterval leave leftOut at 2. The first refusal after the interval then returns true
// with leftOutBefore = 2 and starts a fresh window.
bool RefusalRateLimit::Admit(std::uint32_t uid, const std::string& name, Clock::time_point now,
                             std::uint64_t& leftOutBefore) {
  leftOutBefore = 0;
  auto it = keys_.find(Key(uid, name));
  if (it != keys_.end()) {
    Window& window = it->second;
    if (now - window.written < kInterval) {
      ++window.leftOut;
      return false;
    }
    leftOutBefore = window.leftOut;
    window = Window{now, 0};
    return true;
  }
  // A new pair when the table is full first drops expired windows. Their unrecorded counts go into
  // overflow_, since no records are collected here. If the table is still full, the refusal is
  // counted as overflow and not written.
  if (keys_.size() >= kMaxKeys) {
    Forget(now, nullptr);
    if (keys_.size() >= kMaxKeys) {
      ++overflow_;
      return false;
    }
  }
  keys_.emplace(Key(uid, name), Window{now, 0});
  return true;
}

// Expired windows give one record each, followed by a single overflow record for all pairs that
// could not be tracked. The overflow count is then reset.
std::vector<GuardLeftOutRecord> RefusalRateLimit::TakeLeftOut(Clock::time_point now) {
  std::vector<GuardLeftOutRecord> out;
  Forget(now, &out);
  if (overflow_ > 0) {
    out.push_back(GuardLeftOutRecord{true, 0, {}, overflow_});
    overflow_ = 0;
  }
  return out;
}

void RefusalRateLimit::Forget(Clock::time_point now, std::vector<GuardLeftOutRecord>* out) {
  for (auto it = keys_.begin(); it != keys_.end();) {
    const Window& window = it->second;
    // A window still inside kInterval is kept, because a refusal arriving now would still be
    // suppressed by it.
    if (now - window.written < kInterval) {
      ++it;
      continue;
    }
    if (window.leftOut > 0) {
      if (out != nullptr) {
        out->push_back(
            GuardLeftOutRecord{false, it->first.first, it->first.second, window.leftOut});
      } else {
        overflow_ += window.leftOut;
      }
    }
    // Expired windows are erased even when nothing was left out, which frees room for new pairs.
    it = keys_.erase(it);
  }
}

}  // namespace vivuve
