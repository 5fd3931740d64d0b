// The program's version on Linux: the one the build gives, and the own executable's path.
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "ExeVersion.h"

namespace vivuve {

TExeVersion ExeVersion;

std::string OwnExecutablePath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// ELF files carry no version resource: the running program knows its own version from
// the build, and any other file has none.
TExeVersion GetExeVersion(const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::equivalent(path, "/proc/self/exe", error) || error) {
    return {};
  }
  return {VIVUVE_VERSION_MAJOR, VIVUVE_VERSION_MINOR, VIVUVE_VERSION_RELEASE, VIVUVE_VERSION_BUILD};
}

}  // namespace vivuve
