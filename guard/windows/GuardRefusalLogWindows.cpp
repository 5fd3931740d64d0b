// The guard's refusal records on Windows: one line each on standard error. The Windows
// guard refuses no start (Windows gives no refusal before a start without a driver; it
// ends listed programs, recorded as terminations in the event log), so nothing calls
// these there today; they keep the core's interface whole on both systems.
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
