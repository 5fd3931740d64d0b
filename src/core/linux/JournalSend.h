// Writing a record to the systemd journal, or to standard error where no journal listens:
// the one way the program's and the guard's records leave the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vivuve {

// Sends `fields` ("FIELD=value" each) to the journal; where no journal listens, writes
// "<identifier>: <message>" as one line to standard error instead.
void SendToJournalOrStandardError(const std::vector<std::string>& fields,
                                  std::string_view identifier, std::string_view message);

}  // namespace vivuve
