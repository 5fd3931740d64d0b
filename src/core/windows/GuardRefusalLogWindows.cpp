// The guard's records on Windows: one line each on standard error, the place a service's
// output is collected from until the guard has an event log source of its own.
#include <cstdio>
#include <string>

#include "GuardRefusalLog.h"

namespace vivuve {

namespace {

void Send(const std::string& message) {
  const std::string line = std::string(kGuardLogIdentifier) + ": " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void WriteGuardRefusal(const GuardRefusalRecord& record) {
  Send(GuardRefusalMessage(record));
}

void WriteGuardLeftOut(const GuardLeftOutRecord& record) {
  Send(GuardLeftOutMessage(record));
}

}  // namespace vivuve
