// The record of every termination and service stop request, kept where the user can
// look it up later ("why did my program close?"): the system journal, or the event log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ProcessBackend.h"

namespace vivuve {

enum class TerminationRecordKind {
  Termination,         // a blacklisted process was terminated
  ServiceStopRequest,  // it could not be: the service of its name was asked to stop
};

struct TerminationRecord {
  TerminationRecordKind kind = TerminationRecordKind::Termination;
  std::string name;                  // the blacklisted name, as bytes
  std::uint32_t pid = 0;             // the process the snapshot listed
  std::optional<std::uint32_t> uid;  // its owner, where the system told it
  std::string service;               // stop requests: the service asked to stop
  bool succeeded = false;            // terminated / stop request sent
  // The program that ended it, the name its records are kept under: the tray program
  // (kLogIdentifier) or the system guard.
  std::string program = "vivuve";
};

// Fixed ids of the two kinds of record (the journal's MESSAGE_ID).
inline constexpr const char* kTerminationMessageId = "31f54305ffab41cc9a8207b96aa1ddd2";
inline constexpr const char* kServiceStopMessageId = "03170bb0643b45e3b4b92c1d8df21dc5";
// The name the records are kept under (journalctl -t vivuve).
inline constexpr const char* kLogIdentifier = "vivuve";

// "terminated", "stop-request-sent" or "service-not-opened".
std::string OutcomeText(const TerminationRecord& record);
// One line for a person. The name and the service stand between double quotes, and
// control bytes, backslashes and quotes in them are written \xNN, so that a process
// cannot forge lines, or a part of one, with its name.
std::string MessageText(const TerminationRecord& record);
// The journal fields of the record, each "FIELD=value": MESSAGE, MESSAGE_ID, PRIORITY
// (notice), SYSLOG_IDENTIFIER, PROCESS_NAME (raw bytes), PROCESS_PID, PROCESS_UID (when
// known), OUTCOME, and SERVICE for stop requests.
std::vector<std::string> JournalFields(const TerminationRecord& record);

class TerminationLog {
 public:
  virtual ~TerminationLog() = default;
  virtual void Write(const TerminationRecord& record) = 0;
};

// The log of the platform the program was built for: the systemd journal (standard
// error where there is none), or the Windows Application event log.
TerminationLog& SystemTerminationLog();

// Test seam: installs `log` (nullptr restores the system log). Returns the log that was
// installed before, nullptr for the system one.
TerminationLog* SetTerminationLogForTesting(TerminationLog* log);

// Told of each record as it is written (repeats left out, as below), on the thread
// that wrote it: the tray program shows the ones that failed in its window. An empty
// function tells nobody.
void SetTerminationObserver(std::function<void(const TerminationRecord&)> observer);

// Writes a record to the log in use. A stop request that repeats one of the last few
// (same process, service and outcome: a service that cannot be opened is asked again
// each second) is not written again.
void RecordTermination(const TerminationRecord& record);

// The records for what the kill path did with one process of the snapshot: its
// termination, or, when that failed, the stop request made for its name.
// `uid` is the owner read before the termination (ProcessBackend::ProcessUserId).
void RecordTerminated(const SnapshotEntry& entry, std::optional<std::uint32_t> uid,
                      const std::string& program);
void RecordStopRequest(const SnapshotEntry& entry, std::optional<std::uint32_t> uid,
                       const std::string& service, bool sent, const std::string& program);

}  // namespace vivuve
