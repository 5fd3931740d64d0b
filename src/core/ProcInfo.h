// The record of one process in a snapshot (TProcInfo), the list of them, and the start
// times that go beside it.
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

}  // namespace vivuve
