// The termination record on Windows: an event in the Application event log, or nothing
// when the log cannot be reached.
#include <windows.h>

#include <type_traits>

#include "TerminationLog.h"
#include "UniqueResource.h"

namespace vivuve {

namespace {

struct EventSourceTraits : PointerTraits<std::remove_pointer_t<HANDLE>> {
  static void Close(HANDLE source) { DeregisterEventSource(source); }
};
using UniqueEventSource = UniqueResource<EventSourceTraits>;

// Event ids of the two kinds of record.
constexpr DWORD kTerminationEventId = 1;
constexpr DWORD kServiceStopEventId = 2;

class EventLogTerminationLog : public TerminationLog {
 public:
  void Write(const TerminationRecord& record) override {
    // The tray program's records go to the source "VivuVE", the guard's to its own.
    const UniqueEventSource source(RegisterEventSourceA(
        nullptr, record.program == kLogIdentifier ? "VivuVE" : record.program.c_str()));
    if (!source) return;
    const std::string text = MessageText(record) + "\r\nPROCESS_NAME=" + record.name +
                             "\r\nPROCESS_PID=" + std::to_string(record.pid) +
                             "\r\nOUTCOME=" + OutcomeText(record);
    const char* strings[] = {text.c_str()};
    const bool termination = record.kind == TerminationRecordKind::Termination;
    ReportEventA(source.get(), record.succeeded ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_WARNING_TYPE,
                 0, termination ? kTerminationEventId : kServiceStopEventId, nullptr, 1, 0, strings,
                 nullptr);
  }
};

}  // namespace

TerminationLog& SystemTerminationLog() {
  static EventLogTerminationLog log;
  return log;
}

}  // namespace vivuve
