// The autostart entry on Windows: a shortcut in the user's Startup folder, made and read
// through the shell's IShellLink over COM. It is written only into a Startup folder of
// the user's own, under a fresh temporary name first (never through a link someone put
// there), and then moved over the older entry.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <system_error>

#include "Autostart.h"
#include "BlacklistFileAccess.h"
#include "FileOwnerWindows.h"
#include "ProcessBackendWindows.h"
#include "UniqueResource.h"

namespace vivuve {

namespace fs = std::filesystem;

namespace {

// A COM pointer handed to a ComPtr already carries one reference from CoCreateInstance or
// QueryInterface, and Close gives that reference back through Release, adding none of its own.
template <typename T>
struct ComTraits : PointerTraits<T> {
  static void Close(T* object) { object->Release(); }
};
template <typename T>
using ComPtr = UniqueResource<ComTraits<T>>;

// Strings the shell allocates with the COM task allocator, such as the path from
// SHGetKnownFolderPath, are freed with CoTaskMemFree.
struct TaskMemTraits : PointerTraits<wchar_t> {
  static void Close(wchar_t* text) { CoTaskMemFree(text); }
};

// COM for the calling thread, for as long as the object lives.
class ComScope {
 public:
  // The result is kept so that the destructor calls CoUninitialize only after a successful
  // CoInitializeEx. S_OK and S_FALSE both need that call; RPC_E_CHANGED_MODE does not.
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

// KF_FLAG_CREATE makes the Startup folder when it is missing. The shell string is freed on every
// path, and an empty path means the folder is unknown.
fs::path StartupFolder() {
  wchar_t* raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Startup, KF_FLAG_CREATE, nullptr, &raw);
  const UniqueResource<TaskMemTraits> folder(raw);
  if (FAILED(result) || !folder) return {};
  return fs::path(folder.get());
}

ComPtr<IShellLinkW> NewShellLink() {
  IShellLinkW* link = nullptr;
  // On failure the result is an empty ComPtr, which callers test with !link.
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return {};
  }
  return ComPtr<IShellLinkW>(link);
}

ComPtr<IPersistFile> PersistFileOf(IShellLinkW* link) {
  IPersistFile* file = nullptr;
  // IPersistFile loads an existing .lnk into the link, so that AutostartEnabled can read its
  // target.
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    return {};
  }
  return ComPtr<IPersistFile>(file);
}

std::string Failure(const std::string& what, const fs::path& path, HRESULT result) {
  return "Could not " + what + " " + path.string() + ": " +
         std::system_category().message(static_cast<int>(result));
}

// Empty when `folder` is a folder of the user's own, not a link; otherwise why not.
std::string NotTheUsersFolder(const fs::path& folder) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself rather than its target, and
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all. Full sharing keeps others from
  // being blocked while it is checked.
  const UniqueHandle handle(
      ::CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) {
    return "Could not use " + folder.string() + ": " +
           std::system_category().message(static_cast<int>(::GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    return "Could not use " + folder.string() + ": " +
           std::system_category().message(static_cast<int>(::GetLastError()));
  }
  // A reparse attribute means a link; a missing directory attribute means a plain file stands at
  // the folder's path.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return "Could not use " + folder.string() + ": it is a link, not a folder.";
  }
  std::string reason;
  // Only the user's own folder passes. Any other owner, administrators and the system included,
  // falls to default and is refused.
  switch (OwnerOf(handle.get(), reason)) {
    case FileOwner::User:
      return {};
    case FileOwner::Unknown:
      return "Could not use " + folder.string() + ": " + reason;
    default:
      return "Could not use " + folder.string() +
             ": the folder belongs to another user, and the program writes only into the "
             "folders of the user it runs as.";
  }
}

// The shortcut `link` describes, as the bytes of a .lnk file.
HRESULT ShortcutBytes(IShellLinkW* link, std::string& bytes) {
  // The link is saved into an empty memory stream, so the stream position after Save is the number
  // of bytes written. That count is used rather than the size of the memory block. Because the
  // stream owns its HGLOBAL (TRUE) and frees it on release, the bytes are copied out while the
  // stream is still held.
  IPersistStream* rawPersist = nullptr;
  HRESULT result = link->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&rawPersist));
  if (FAILED(result)) return result;
  const ComPtr<IPersistStream> persist(rawPersist);
  IStream* rawStream = nullptr;
  result = ::CreateStreamOnHGlobal(nullptr, TRUE, &rawStream);
  if (FAILED(result)) return result;
  const ComPtr<IStream> stream(rawStream);
  result = persist->Save(stream.get(), TRUE);
  if (FAILED(result)) return result;
  ULARGE_INTEGER size{};
  result = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &size);
  if (FAILED(result)) return result;
  HGLOBAL memory = nullptr;
  result = ::GetHGlobalFromStream(stream.get(), &memory);
  if (FAILED(result)) return result;
  const void* data = ::GlobalLock(memory);
  if (data == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(size.QuadPart));
  ::GlobalUnlock(memory);
  return S_OK;
}

// Writes `bytes` to a new file of a fresh name in `folder` and moves it over `path`.
std::string WriteBeside(const fs::path& folder, const fs::path& path, const std::string& bytes) {
  // The temporary name is the entry's file name plus a fresh suffix, e.g. "X.lnk" followed by that
  // suffix. CREATE_NEW fails on any existing name, so up to 100 names are tried; only
  // ERROR_FILE_EXISTS leads to another try.
  fs::path temporary;
  UniqueHandle file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    temporary = folder / (path.filename().wstring() + fs::path(NewTemporaryNameOf("")).wstring());
    file.reset(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file && ::GetLastError() != ERROR_FILE_EXISTS) {
      return Failure("write", path, HRESULT_FROM_WIN32(::GetLastError()));
    }
  }
  if (!file) return Failure("write", path, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  // One WriteFile call must take every byte, and the flush must succeed before the move. The error
  // is read before the handle closes, and ERROR_WRITE_FAULT stands in when none was set.
  DWORD written = 0;
  const bool whole =
      ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size() && ::FlushFileBuffers(file.get());
  const DWORD writeError = ::GetLastError();
  file.reset();
  if (!whole) {
    ::DeleteFileW(temporary.c_str());
    return Failure("write", path,
                   HRESULT_FROM_WIN32(writeError != 0 ? writeError : ERROR_WRITE_FAULT));
  }
  // The move replaces an older entry in one step, and MOVEFILE_WRITE_THROUGH returns only once it
  // is on disk. The error is kept before DeleteFileW can overwrite it.
  if (!::MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD moveError = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    return Failure("write", path, HRESULT_FROM_WIN32(moveError));
  }
  return {};
}

// fs::equivalent compares the files themselves and gives false when either is missing. The
// case-insensitive ordinal comparison then still matches the same path written in other letter
// case.
bool SamePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

// The entry for displayName "Foo" is Startup\Foo.lnk. The result is empty when the Startup folder
// cannot be found.
fs::path AutostartEntryPath(const AutostartProgram& autostart) {
  const fs::path folder = StartupFolder();
  if (folder.empty()) return {};
  return folder / (autostart.displayName + ".lnk");
}

// The result is true only when the shortcut exists in the user's own folder, loads, and its raw
// target (SLGP_RAWPATH, environment variables unexpanded) is the executable. GetPath's S_FALSE,
// meaning no path, counts as not enabled.
bool AutostartEnabled(const AutostartProgram& autostart) {
  const fs::path path = AutostartEntryPath(autostart);
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return false;
  if (!NotTheUsersFolder(path.parent_path()).empty()) return false;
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

// An empty result means success; otherwise it holds the reason. The shortcut is built in memory
// and written through WriteBeside, not IPersistFile::Save, so the file is always new and never
// opened through a link.
std::string EnableAutostart(const AutostartProgram& autostart) {
  const fs::path path = AutostartEntryPath(autostart);
  if (path.empty()) return "Could not find the Startup folder of this user.";
  if (std::string refusal = NotTheUsersFolder(path.parent_path()); !refusal.empty()) {
    return refusal;
  }
  ComScope com;
  if (!com.usable()) return "Could not write " + path.string() + ": COM is not available.";
  const auto link = NewShellLink();
  if (!link) return "Could not write " + path.string() + ": the shell cannot make shortcuts.";
  HRESULT result = link->SetPath(autostart.executable.c_str());
  if (SUCCEEDED(result)) result = link->SetWorkingDirectory(autostart.workingFolder.c_str());
  if (SUCCEEDED(result)) result = link->SetDescription(fs::path(autostart.comment).c_str());
  if (FAILED(result)) return Failure("write", path, result);
  std::string bytes;
  result = ShortcutBytes(link.get(), bytes);
  if (FAILED(result)) return Failure("write", path, result);
  return WriteBeside(path.parent_path(), path, bytes);
}

// A missing entry or an unknown Startup folder is not an error. symlink_status counts a link at
// the path as present without following it, and fs::remove then removes the link itself.
std::string DisableAutostart(const AutostartProgram& autostart) {
  const fs::path path = AutostartEntryPath(autostart);
  if (path.empty()) return {};
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  if (std::string refusal = NotTheUsersFolder(path.parent_path()); !refusal.empty()) {
    return refusal;
  }
  fs::remove(path, ec);
  if (ec) return "Could not remove " + path.string() + ": " + ec.message();
  return {};
}

// Nothing has to be taken over on Windows.
void TakeOwnSettingsWhenRunAsSuperuser() {
  // An administrator's program runs with the administrator's own profile.
}

}  // namespace vivuve
