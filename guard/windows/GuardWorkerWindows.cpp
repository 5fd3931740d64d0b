// The Windows guard's policy folder.
#include <shlobj.h>

#include "GuardWorkerWindows.h"

namespace vivuve {

// ProgramData plus "\VivuVE", converted by AnsiFromWide; empty when the known-folder lookup fails,
// with the returned buffer freed in both cases.
std::string DefaultConfigDir() {
  PWSTR path = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path))) {
    ::CoTaskMemFree(path);
    return {};
  }
  const std::wstring folder = std::wstring(path) + L"\\VivuVE";
  ::CoTaskMemFree(path);
  return AnsiFromWide(folder);
}

}  // namespace vivuve
