// The texts of a watch cycle that the tray program shows.
#include "TrayTexts.h"

namespace vivuve {

// Example: caption "vivuve", 120 processes, 3 entries and not waiting give "vivuve\n\nProcess
// watching enabled\nRunning processes : 120\nBLACKLIST : 3".
std::string BuildTrayText(std::string_view caption, std::size_t processCount,
                          std::size_t blacklistCount, bool waitsForTheWindow) {
  std::string text(caption);
  text += waitsForTheWindow ? "\n\nNothing is terminated until the window is shown"
                            : "\n\nProcess watching enabled";
  text += "\nRunning processes : ";
  text += std::to_string(processCount);
  text += "\nBLACKLIST : ";
  text += std::to_string(blacklistCount);
  return text;
}

std::string StatusProcessCountText(std::size_t processCount) {
  return "PROC=" + std::to_string(processCount);
}

// std::to_string writes the id in base 10, so 1234 gives "CUR.PROC.ID=1234(DEC)".
std::string StatusCurrentProcessText(std::uint32_t processId) {
  return "CUR.PROC.ID=" + std::to_string(processId) + "(DEC)";
}

}  // namespace vivuve
