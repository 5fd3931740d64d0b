// The decisions of one watch cycle that need no window: the kill pass over the
// blacklist, and the texts the cycle shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "UnitProcesscontrol.h"

namespace vivuve {

// The kill pass and the display snapshot of one cycle.
//
// One snapshot is taken first. An entry is passed to KillProcessByName only when that
// snapshot lists a process of its name; it is then passed again and again while the
// call reports success, up to RepeatBound calls. When no call succeeded, the first
// snapshot is also the one displayed; otherwise a fresh snapshot is taken after all
// terminations. A process started between the first snapshot and its entry's turn is
// caught by the next cycle.
class KillPass {
 public:
  // Runs the pass (only when `watching` and the blacklist is not empty) and leaves the
  // display snapshot in `procList`, which keeps its records when no snapshot yields any.
  void Run(const std::vector<std::string>& blacklist, bool watching, TProcInfoList& procList);

  // Calls allowed for one entry whose name `running` processes had in the first
  // snapshot: one success for each of them, the same again for a process that is
  // still listed for a moment after its termination or that started meanwhile, and
  // two more. Bounded so that a service that accepts a stop request but never ends
  // its process cannot hold the cycle.
  static std::size_t RepeatBound(std::size_t running) { return 2 * running + 2; }

 private:
  TProcInfoList first_;  // reused between cycles
  std::unordered_map<std::string_view, std::size_t> running_;
};

// The tray hint and balloon text: five lines joined by single LF bytes.
std::string BuildTrayText(std::string_view caption, std::size_t processCount,
                          std::size_t blacklistCount);

std::string StatusProcessCountText(std::size_t processCount);   // "PROC=n"
std::string StatusCurrentProcessText(std::uint32_t processId);  // "CUR.PROC.ID=n(DEC)"

}  // namespace vivuve
