// The platform-free part of the termination record: texts, journal fields, the repeat
// filter and the choice of the log in use.
#include "TerminationLog.h"

#include <algorithm>

#include "LogQuoting.h"

namespace vivuve {

namespace {

// Null means no test log is installed, so RecordTermination writes to SystemTerminationLog()
// instead.
TerminationLog* g_testLog = nullptr;

// Built on first call. SetTerminationObserver replaces it, and RecordTermination calls it after
// each record it actually writes.
std::function<void(const TerminationRecord&)>& Observer() {
  static std::function<void(const TerminationRecord&)> observer;
  return observer;
}

// Example: pid 42 and uid 1000 give QuotedForLog(name) + " (PID 42, UID 1000)"; with no uid the
// text ends " (PID 42)".
std::string ProcessText(const TerminationRecord& record) {
  std::string text = QuotedForLog(record.name) + " (PID " + std::to_string(record.pid);
  if (record.uid) text += ", UID " + std::to_string(*record.uid);
  return text + ")";
}

// Stop requests written lately, as "pid service outcome".
struct RecentStopRequests {
  // Keeps at most 32 keys, oldest first. A key pushed out by 32 newer ones counts as new again and
  // is written once more.
  static constexpr std::size_t kKept = 32;
  std::vector<std::string> keys;

  bool Seen(const std::string& key) const {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }
  void Add(std::string key) {
    // Dropping the oldest before the push keeps the size at kKept or below.
    if (keys.size() == kKept) keys.erase(keys.begin());
    keys.push_back(std::move(key));
  }
};

RecentStopRequests& Recent() {
  static RecentStopRequests recent;
  return recent;
}

}  // namespace

// Kind and success pick one of four texts. The pair for a stop request says whether the request
// went out, not whether the service stopped.
std::string OutcomeText(const TerminationRecord& record) {
  if (record.kind == TerminationRecordKind::Termination) {
    return record.succeeded ? "terminated" : "not-terminated";
  }
  return record.succeeded ? "stop-request-sent" : "service-not-opened";
}

std::string MessageText(const TerminationRecord& record) {
  if (record.kind == TerminationRecordKind::Termination) {
    return (record.succeeded ? "Terminated blacklisted process " : "Could not terminate ") +
           ProcessText(record);
  }
  return "Could not terminate blacklisted process " + ProcessText(record) +
         (record.succeeded ? "; asked service " + QuotedForLog(record.service) + " to stop"
                           : "; service " + QuotedForLog(record.service) + " could not be opened");
}

// PROCESS_NAME carries the raw name, while MESSAGE carries the quoted one. PROCESS_UID is added
// only when the uid is known, and SERVICE only for stop requests.
std::vector<std::string> JournalFields(const TerminationRecord& record) {
  const bool termination = record.kind == TerminationRecordKind::Termination;
  std::vector<std::string> fields = {
      "MESSAGE=" + MessageText(record),
      std::string("MESSAGE_ID=") + (termination ? kTerminationMessageId : kServiceStopMessageId),
      "PRIORITY=5",
      "SYSLOG_IDENTIFIER=" + record.program,
      "PROCESS_NAME=" + record.name,
      "PROCESS_PID=" + std::to_string(record.pid),
  };
  if (record.uid) fields.push_back("PROCESS_UID=" + std::to_string(*record.uid));
  fields.push_back("OUTCOME=" + OutcomeText(record));
  if (!termination) fields.push_back("SERVICE=" + record.service);
  return fields;
}

TerminationLog* SetTerminationLogForTesting(TerminationLog* log) {
  TerminationLog* previous = g_testLog;
  g_testLog = log;
  return previous;
}

// Only stop requests pass the repeat filter; terminations are always written. A repeat returns
// here, so neither the log nor the observer sees it.
void RecordTermination(const TerminationRecord& record) {
  if (record.kind == TerminationRecordKind::ServiceStopRequest) {
    // Example: pid 42, service "foo", not opened gives "42 foo service-not-opened". The same
    // request that was sent has a different key and is written.
    std::string key = std::to_string(record.pid) + ' ' + record.service + ' ' + OutcomeText(record);
    if (Recent().Seen(key)) return;
    Recent().Add(std::move(key));
  }
  (g_testLog != nullptr ? *g_testLog : SystemTerminationLog()).Write(record);
  if (Observer()) Observer()(record);
}

void SetTerminationObserver(std::function<void(const TerminationRecord&)> observer) {
  Observer() = std::move(observer);
}

// Used only after a termination happened, so succeeded is fixed at true.
void RecordTerminated(const SnapshotEntry& entry, std::optional<std::uint32_t> uid,
                      const std::string& program) {
  TerminationRecord record;
  record.program = program;
  record.kind = TerminationRecordKind::Termination;
  record.name = entry.info.ExeName;
  record.pid = entry.info.ProcessID;
  record.uid = uid;
  record.succeeded = true;
  RecordTermination(record);
}

// `sent` becomes succeeded, which chooses between stop-request-sent and service-not-opened in
// every text.
void RecordStopRequest(const SnapshotEntry& entry, std::optional<std::uint32_t> uid,
                       const std::string& service, bool sent, const std::string& program) {
  TerminationRecord record;
  record.program = program;
  record.kind = TerminationRecordKind::ServiceStopRequest;
  record.name = entry.info.ExeName;
  record.pid = entry.info.ProcessID;
  record.uid = uid;
  record.service = service;
  record.succeeded = sent;
  RecordTermination(record);
}

}  // namespace vivuve
