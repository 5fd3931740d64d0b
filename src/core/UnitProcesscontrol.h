// Process control: the process snapshot, terminating a process by executable name,
// and the names that may never be blacklisted. No GUI code lives here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vivuve {

// One running process as a snapshot reported it. Numbers are kept as the OS gives
// them, bit for bit, and shown as unsigned values.
struct TProcInfo {
  std::uint32_t Size = 0;  // size of the snapshot entry the record was made from
  std::uint32_t ProcessID = 0;
  std::uint32_t ParentProcessID = 0;
  std::uint32_t BasePriority = 0;
  std::uint32_t ThreadCount = 0;
  std::uint32_t ModuleID = 0;
  std::string ExeName;  // bytes, compared byte for byte

  friend bool operator==(const TProcInfo&, const TProcInfo&) = default;
};

using TProcInfoList = std::vector<TProcInfo>;

// The start time of each record of a snapshot, in the order of its TProcInfoList: what
// tells a listed process from a later one that got its PID.
using ProcessStartTimes = std::vector<std::uint64_t>;

// Size of one snapshot entry in the ANSI ToolHelp layout of a 32-bit build. The Linux
// backend reports it for every record.
inline constexpr std::uint32_t kSnapshotEntrySize = 296;

// Replaces List with the processes of a fresh snapshot, skipping the snapshot's first
// entry. When nothing was recorded (no snapshot, or a single entry), List is left exactly
// as it was. Always returns true.
bool GetProcessList(TProcInfoList& List);

// Terminates the process of that exact name that the snapshot lists last; a process has
// the name it shows and, where the system tells it, the name of its executable file (a
// process may rename itself, not its file). When it cannot be terminated, asks the
// service manager to stop the service named like the executable without its extension. True when a
// process was terminated or a stop request was sent; false when no process matched or no service
// could be opened.
bool KillProcessByName(const std::string& Name);

// False for the protected system names and for this program's own executable name.
bool IsKillableProcess(const std::string& Name);

// The fixed protected names, in the order they are compared (without the own name).
const std::vector<std::string>& ProtectedProcessNames();

}  // namespace vivuve
