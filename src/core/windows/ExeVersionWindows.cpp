// The version resource of an executable, read with the Windows version API.
#include <windows.h>

#include <vector>

#include "ExeVersion.h"

namespace vivuve {

TExeVersion ExeVersion;

TExeVersion GetExeVersion(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return {};  // no version information
  std::vector<char> info(size);
  if (!::GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return {};
  void* block = nullptr;
  UINT blockSize = 0;
  if (!::VerQueryValueA(info.data(), "\\", &block, &blockSize) || block == nullptr ||
      blockSize < sizeof(VS_FIXEDFILEINFO)) {
    return {};
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
  TExeVersion version;
  version.Major = HIWORD(fixed->dwFileVersionMS);
  version.Minor = LOWORD(fixed->dwFileVersionMS);
  version.Release = HIWORD(fixed->dwFileVersionLS);
  version.Build = LOWORD(fixed->dwFileVersionLS);
  return version;
}

std::string OwnExecutablePath() {
  // GetModuleFileNameA fills the whole buffer and cuts the path when it is too small:
  // grow until the path fits with room to spare.
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return {};  // longer than any Windows path can be
    path.resize(path.size() * 2);
  }
}

}  // namespace vivuve
