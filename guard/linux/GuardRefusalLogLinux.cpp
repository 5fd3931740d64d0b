// The guard's records on Linux: the systemd journal, or standard error where no journal
// listens.
#include <string>
#include <vector>

#include "GuardRefusalLog.h"
#include "JournalSend.h"

namespace vivuve {

namespace {

void Send(const std::vector<std::string>& fields, const std::string& message) {
  SendToJournalOrStandardError(fields, kGuardLogIdentifier, message);
}

}  // namespace

void WriteGuardRefusal(const GuardRefusalRecord& record) {
  Send(GuardRefusalJournalFields(record), GuardRefusalMessage(record));
}

void WriteGuardLeftOut(const GuardLeftOutRecord& record) {
  Send(GuardLeftOutJournalFields(record), GuardLeftOutMessage(record));
}

}  // namespace vivuve
