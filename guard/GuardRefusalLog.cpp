// The platform-free part of the guard's refusal records: their texts and journal fields,
// and the rate limit that keeps a loop of refused starts from flooding the journal.
#include "GuardRefusalLog.h"

#include "LogQuoting.h"

namespace vivuve {

namespace {

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string GuardRefusalMessage(const GuardRefusalRecord& record) {
  const bool audit = record.reason == GuardRefusalReason::Audit;
  std::string text = (audit ? "Would have refused to start " : "Refused to start ") +
                     QuotedForLog(record.name) + " (PID " + std::to_string(record.pid) + ", UID " +
                     std::to_string(record.uid);
  if (!record.path.empty()) text += ", file " + QuotedForLog(record.path);
  if (record.otherMountNamespace) text += " in the process's own mount namespace";
  switch (record.reason) {
    case GuardRefusalReason::SystemPolicy:
      text += "): listed by the system policy";
      break;
    case GuardRefusalReason::UserList:
      text += "): listed in the user's blacklist";
      break;
    case GuardRefusalReason::NameUnreadable:
      text += "): its name cannot be read (a path longer than 4096 bytes) while a list is in force";
      break;
    case GuardRefusalReason::Audit:
      text += "): listed by the audit policy, let through";
      break;
    case GuardRefusalReason::ContentRule:
      text += "): its content matches a rule of the system policy";
      break;
    case GuardRefusalReason::ContentUnchecked:
      text += "): its content could not be checked against the rules by content";
      break;
  }
  if (!record.rule.empty()) text += " (" + record.rule + ")";
  if (record.leftOut > 0) {
    text += "; " +
            (audit ? Plural(record.leftOut, "earlier audited start", "earlier audited starts")
                   : Plural(record.leftOut, "earlier refusal", "earlier refusals")) +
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
  if (!record.path.empty()) fields.push_back("EXECUTABLE=" + record.path);
  const char* listedBy = record.reason == GuardRefusalReason::SystemPolicy  ? "system"
                         : record.reason == GuardRefusalReason::UserList    ? "user"
                         : record.reason == GuardRefusalReason::Audit       ? "audit"
                         : record.reason == GuardRefusalReason::ContentRule ? "content"
                         : record.reason == GuardRefusalReason::ContentUnchecked
                             ? "content-unchecked"
                             : "unreadable-name";
  fields.push_back(std::string("LISTED_BY=") + listedBy);
  if (!record.rule.empty()) fields.push_back("RULE=" + record.rule);
  if (record.reason == GuardRefusalReason::Audit) fields.push_back("AUDIT=1");
  if (record.otherMountNamespace) fields.push_back("MOUNT_NAMESPACE=other");
  if (record.leftOut > 0) fields.push_back("LEFT_OUT=" + std::to_string(record.leftOut));
  return fields;
}

std::string GuardLeftOutMessage(const GuardLeftOutRecord& record) {
  if (record.overflow) {
    return record.audit ? Plural(record.count, "audited start", "audited starts") +
                              " not recorded: too many were let through at once"
                        : Plural(record.count, "refusal", "refusals") +
                              " not recorded: too many programs were refused at once";
  }
  const std::string more = record.audit
                               ? Plural(record.count, "more audited start", "more audited starts")
                               : Plural(record.count, "more refusal", "more refusals");
  if (record.name.empty()) {
    return more + " for UID " + std::to_string(record.uid) +
           " not recorded: too many in one second";
  }
  return more + " of " + QuotedForLog(record.name) + " for UID " + std::to_string(record.uid) +
         " not recorded";
}

std::vector<std::string> GuardLeftOutJournalFields(const GuardLeftOutRecord& record) {
  std::vector<std::string> fields = {
      "MESSAGE=" + GuardLeftOutMessage(record),
      std::string("MESSAGE_ID=") + kGuardLeftOutMessageId,
      "PRIORITY=5",
      std::string("SYSLOG_IDENTIFIER=") + kGuardLogIdentifier,
      "LEFT_OUT=" + std::to_string(record.count),
  };
  if (record.audit) fields.push_back("AUDIT=1");
  if (!record.overflow) {
    if (!record.name.empty()) fields.push_back("PROCESS_NAME=" + record.name);
    fields.push_back("PROCESS_UID=" + std::to_string(record.uid));
  }
  return fields;
}

bool RefusalRateLimit::Admit(std::uint32_t uid, const std::string& name, Clock::time_point now,
                             std::uint64_t& leftOutBefore) {
  leftOutBefore = 0;
  auto it = keys_.find(Key(uid, name));
  if (it != keys_.end() && now - it->second.written < kInterval) {
    ++it->second.leftOut;
    return false;
  }
  auto user = users_.find(uid);
  if (user == users_.end()) {
    if (users_.size() >= kMaxKeys) Forget(now, nullptr);
    if (users_.size() >= kMaxKeys) {
      ++overflow_;
      return false;
    }
    user = users_.emplace(uid, UserWindow{now, 0, 0}).first;
  } else if (now - user->second.started >= kInterval) {
    // A new second for this user; what the last one left out is handed over first.
    if (user->second.leftOut > 0) {
      pendingUsers_.push_back(GuardLeftOutRecord{false, uid, {}, user->second.leftOut});
    }
    user->second = UserWindow{now, 0, 0};
  }
  if (user->second.written >= kMaxPerUser) {
    ++user->second.leftOut;
    return false;
  }
  if (it != keys_.end()) {
    leftOutBefore = it->second.leftOut;
    it->second = Window{now, 0};
  } else {
    if (keys_.size() >= kMaxKeys) Forget(now, nullptr);
    if (keys_.size() >= kMaxKeys) {
      ++overflow_;
      return false;
    }
    keys_.emplace(Key(uid, name), Window{now, 0});
  }
  ++user->second.written;
  return true;
}

std::vector<GuardLeftOutRecord> RefusalRateLimit::TakeLeftOut(Clock::time_point now) {
  std::vector<GuardLeftOutRecord> out = std::move(pendingUsers_);
  pendingUsers_.clear();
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
    it = keys_.erase(it);
  }
  for (auto it = users_.begin(); it != users_.end();) {
    const UserWindow& window = it->second;
    if (now - window.started < kInterval) {
      ++it;
      continue;
    }
    if (window.leftOut > 0) {
      if (out != nullptr) {
        out->push_back(GuardLeftOutRecord{false, it->first, {}, window.leftOut});
      } else {
        overflow_ += window.leftOut;
      }
    }
    it = users_.erase(it);
  }
}

}  // namespace vivuve
