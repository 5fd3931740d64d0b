// The journal or standard error, for one record.
#include "JournalSend.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>

namespace vivuve {

namespace {
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
}  // namespace

void SendToJournalOrStandardError(const std::vector<std::string>& fields,
                                  std::string_view identifier, std::string_view message) {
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
  std::string line(identifier);
  line.append(": ").append(message).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vivuve
