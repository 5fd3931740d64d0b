// The guard's records on Linux: the systemd journal, or standard error where no journal
// listens.
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GuardRefusalLog.h"

namespace vivuve {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

void Send(const std::vector<std::string>& fields, const std::string& message) {
  std::vector<iovec> parts;
  parts.reserve(fields.size());
  for (const std::string& field : fields) {
    parts.push_back(iovec{const_cast<char*>(field.data()), field.size()});
  }
  // sd_journal_sendv reports success when no journal listens at all: look first.
  if (::access(kJournalSocket, F_OK) == 0 &&
      sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0) {
    return;
  }
  const std::string line = std::string(kGuardLogIdentifier) + ": " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void WriteGuardRefusal(const GuardRefusalRecord& record) {
  Send(GuardRefusalJournalFields(record), GuardRefusalMessage(record));
}

void WriteGuardLeftOut(const GuardLeftOutRecord& record) {
  Send(GuardLeftOutJournalFields(record), GuardLeftOutMessage(record));
}

}  // namespace vivuve
