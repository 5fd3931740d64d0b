// What the process information window adds about a running process where the system
// tells it: the user it runs as, its program file and its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vivuve {

struct ProcessDetails {
  // The name of the user the process runs as (its number where it has no name).
  std::optional<std::string> user;
  // The full path of the program file it runs.
  std::optional<std::string> programFile;
  // Its command line, program name first; empty for a process without one (a kernel
  // thread).
  std::optional<std::vector<std::string>> arguments;
};

// The details of process `pid` while it is still the process the snapshot saw, the one
// that started at `startTime`. Nothing when it has ended, when another process has the
// PID now, or where the system tells nothing more (Windows). A detail the system does
// not show to this user is left empty.
std::optional<ProcessDetails> ReadProcessDetails(std::uint32_t pid, std::uint64_t startTime);

// A command line as one line of text: the arguments between single blanks. An argument
// that is empty or holds a blank or a double quote stands between double quotes, with
// \" and \\ inside; control bytes are written \xNN, so the text stays one line.
std::string CommandLineText(const std::vector<std::string>& arguments);

}  // namespace vivuve
