// The termination record on Linux: the systemd journal, or standard error where no
// journal listens.
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "TerminationLog.h"

namespace vivuve {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

class JournalTerminationLog : public TerminationLog {
 public:
  void Write(const TerminationRecord& record) override {
    const std::vector<std::string> fields = JournalFields(record);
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
    const std::string line = std::string(kLogIdentifier) + ": " + MessageText(record) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

}  // namespace

TerminationLog& SystemTerminationLog() {
  static JournalTerminationLog log;
  return log;
}

}  // namespace vivuve
