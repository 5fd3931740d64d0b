// The version numbers of an executable file.
#pragma once

#include <cstdint>
#include <string>

namespace vivuve {

struct TExeVersion {
  std::int32_t Major = 0;
  std::int32_t Minor = 0;
  std::int32_t Release = 0;
  std::int32_t Build = 0;

  friend bool operator==(const TExeVersion&, const TExeVersion&) = default;
};

// The file version of the executable at `path`. A file without version information,
// or one whose version cannot be read, gives 0.0.0.0.
TExeVersion GetExeVersion(const std::string& path);

// Full path of the running program's executable as the OS reports it.
std::string OwnExecutablePath();

// The program-wide version of the running executable, filled once at start-up.
extern TExeVersion ExeVersion;

}  // namespace vivuve
