// The texts the tray program shows of one watch cycle: the tray hint and balloon, and
// the status bar's counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vivuve {

// The tray hint and balloon text: five lines joined by single LF bytes. The third says
// that watching is on, or, with `waitsForTheWindow` (a hidden start whose window has not
// been shown yet, so the blacklist is not loaded), that nothing is terminated until the
// window is shown.
std::string BuildTrayText(std::string_view caption, std::size_t processCount,
                          std::size_t blacklistCount, bool waitsForTheWindow = false);

std::string StatusProcessCountText(std::size_t processCount);   // "PROC=n"
std::string StatusCurrentProcessText(std::uint32_t processId);  // "CUR.PROC.ID=n(DEC)"

}  // namespace vivuve
