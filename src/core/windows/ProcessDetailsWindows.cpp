// The process details on Windows: the window shows the snapshot's lines alone.
#include "ProcessDetails.h"

namespace vivuve {

std::optional<ProcessDetails> ReadProcessDetails(std::uint32_t pid, std::uint64_t startTime) {
  (void)pid;
  (void)startTime;
  return std::nullopt;
}

}  // namespace vivuve
