// The autostart entry on Windows: a shortcut in the user's Startup folder, made and read
// through the shell's IShellLink over COM.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <system_error>

#include "Autostart.h"
#include "UniqueResource.h"

namespace vivuve {

namespace fs = std::filesystem;

namespace {

template <typename T>
struct ComTraits : PointerTraits<T> {
  static void Close(T* object) { object->Release(); }
};
template <typename T>
using ComPtr = UniqueResource<ComTraits<T>>;

struct TaskMemTraits : PointerTraits<wchar_t> {
  static void Close(wchar_t* text) { CoTaskMemFree(text); }
};

// COM for the calling thread, for as long as the object lives.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  // RPC_E_CHANGED_MODE: the thread already has COM, in the other model; usable all the same.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

fs::path StartupFolder() {
  wchar_t* raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Startup, KF_FLAG_CREATE, nullptr, &raw);
  const UniqueResource<TaskMemTraits> folder(raw);
  if (FAILED(result) || !folder) return {};
  return fs::path(folder.get());
}

ComPtr<IShellLinkW> NewShellLink() {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return {};
  }
  return ComPtr<IShellLinkW>(link);
}

ComPtr<IPersistFile> PersistFileOf(IShellLinkW* link) {
  IPersistFile* file = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    return {};
  }
  return ComPtr<IPersistFile>(file);
}

std::string Failure(const std::string& what, const fs::path& path, HRESULT result) {
  return "Could not " + what + " " + path.string() + ": " +
         std::system_category().message(static_cast<int>(result));
}

bool SamePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

fs::path AutostartEntryPath(const AutostartProgram& autostart) {
  const fs::path folder = StartupFolder();
  if (folder.empty()) return {};
  return folder / (autostart.displayName + ".lnk");
}

bool AutostartEnabled(const AutostartProgram& autostart) {
  const fs::path path = AutostartEntryPath(autostart);
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return false;
  ComScope com;
  if (!com.usable()) return false;
  const auto link = NewShellLink();
  if (!link) return false;
  const auto file = PersistFileOf(link.get());
  if (!file || FAILED(file->Load(path.c_str(), STGM_READ))) return false;
  wchar_t target[MAX_PATH + 1] = {};
  if (link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH) != S_OK) return false;
  return SamePath(fs::path(target), autostart.executable);
}

std::string EnableAutostart(const AutostartProgram& autostart) {
  const fs::path path = AutostartEntryPath(autostart);
  if (path.empty()) return "Could not find the Startup folder of this user.";
  ComScope com;
  if (!com.usable()) return "Could not write " + path.string() + ": COM is not available.";
  const auto link = NewShellLink();
  if (!link) return "Could not write " + path.string() + ": the shell cannot make shortcuts.";
  HRESULT result = link->SetPath(autostart.executable.c_str());
  if (SUCCEEDED(result)) result = link->SetWorkingDirectory(autostart.workingFolder.c_str());
  if (SUCCEEDED(result)) result = link->SetDescription(fs::path(autostart.comment).c_str());
  if (FAILED(result)) return Failure("write", path, result);
  const auto file = PersistFileOf(link.get());
  if (!file) return "Could not write " + path.string() + ": the shell cannot save shortcuts.";
  result = file->Save(path.c_str(), TRUE);
  if (FAILED(result)) return Failure("write", path, result);
  return {};
}

std::string DisableAutostart(const AutostartProgram& autostart) {
  const fs::path path = AutostartEntryPath(autostart);
  if (path.empty()) return {};
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return "Could not remove " + path.string() + ": " + ec.message();
  return {};
}

}  // namespace vivuve
