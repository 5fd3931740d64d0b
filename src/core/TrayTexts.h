// The texts the tray program shows of one watch cycle: the tray hint and balloon, and
// the status bar's counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vivuve {

// The tray hint and balloon text: five lines joined by single LF bytes.
std::string BuildTrayText(std::string_view caption, std::size_t processCount,
                          std::size_t blacklistCount);

std::string StatusProcessCountText(std::size_t processCount);   // "PROC=n"
std::string StatusCurrentProcessText(std::uint32_t processId);  // "CUR.PROC.ID=n(DEC)"

}  // namespace vivuve
