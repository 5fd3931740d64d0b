// The guard's policy folders and files on Windows: each opened once, a link or junction in
// a name's place not followed, and checked on that handle: owned by the administrators or
// the system, and no access entry that lets anyone else write, delete or re-own it. A
// folder is held open without delete sharing, so it cannot be renamed while it is read.
#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <string>

#include "BlacklistFileAccess.h"
#include "FileReadingWindows.h"
#include "GuardPolicyFilesWindows.h"
#include "GuardPolicyFolders.h"
#include "ProcessBackendWindows.h"
#include "UniqueResource.h"
#include "WindowsHandles.h"

namespace vivuve {

namespace {

constexpr char kLinkReason[] = "A symbolic link or junction, which is not followed";
constexpr char kOwnerReason[] = "Not owned by the administrators or the system";

// Only these two codes make a name count as missing; any other failure to open, such as a denied
// access or a sharing clash, is a refusal.
bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A backslash is added only where the folder does not already end in a separator or a drive colon:
// "C:" and "x" give "C:x", while "C:\P" and "x" give "C:\P\x".
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/' || dir.back() == ':')) {
    return dir + name;
  }
  return dir + "\\" + name;
}

// The accounts that may change the policy: the administrators, the system, and the
// installer service that owns the system's own files.
bool IsAdministrativeSid(PSID sid) {
  if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
      ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinCreatorOwnerSid)) {
    return true;  // CREATOR OWNER grants nothing on the object itself
  }
  // The installer's SID is parsed anew on each call and freed when the function returns; if it
  // cannot be parsed, the account counts as not administrative.
  PSID installer = nullptr;
  if (!::ConvertStringSidToSidA("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                                &installer)) {
    return false;
  }
  const UniqueLocalMemory<void> held(installer);
  return ::EqualSid(sid, installer) != FALSE;
}

std::string AccountText(PSID sid) {
  std::array<char, 256> name{};
  std::array<char, 256> domain{};
  DWORD nameSize = name.size();
  DWORD domainSize = domain.size();
  SID_NAME_USE use{};
  // Gives "DOMAIN\name" where the account resolves, the SID's string form where it does not, and a
  // fixed phrase when even that conversion fails; a name that does not fit 256 characters makes
  // the lookup fail and falls through to the SID form.
  if (::LookupAccountSidA(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize, &use)) {
    return domainSize > 0 ? std::string(domain.data()) + "\\" + name.data()
                          : std::string(name.data());
  }
  char* text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return "an unknown account";
  const UniqueLocalMemory<void> held(text);
  return text;
}

// Why the object `handle` names is not trusted, or empty when it is.
std::string UntrustedReason(HANDLE handle) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = ::GetSecurityInfo(handle, SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, nullptr, nullptr, &descriptor);
  // The holder is set up before the result is checked, so any descriptor handed back is freed on
  // every path.
  const UniqueLocalMemory<void> held(descriptor);
  if (result != ERROR_SUCCESS) return SystemReason(result);
  return UntrustedPolicyDescriptorReason(descriptor);
}

// The handle stays open even when the status is Refused, and info is filled only once
// GetFileInformationByHandle has run.
struct Opened {
  UniqueHandle handle;
  BY_HANDLE_FILE_INFORMATION info{};
  PolicyOpenStatus status = PolicyOpenStatus::Ok;
  std::string reason;
};

Opened OpenChecked(const std::string& path, DWORD access, DWORD share, bool followLink) {
  Opened opened;
  // Backup semantics let a folder be opened as well as a file; without followLink, a reparse point
  // is opened as itself rather than as its target, so the attribute check below sees it and
  // refuses it.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  opened.handle.reset(
      ::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!opened.handle) {
    const DWORD error = ::GetLastError();
    opened.status = IsMissing(error) ? PolicyOpenStatus::Missing : PolicyOpenStatus::Refused;
    opened.reason = SystemReason(error);
    return opened;
  }
  // Refused is set first, so each check below needs only a reason; only a handle that passes every
  // check turns back to Ok.
  opened.status = PolicyOpenStatus::Refused;
  // Pipes, consoles and character devices are refused here, before their information or security
  // is read.
  if (::GetFileType(opened.handle.get()) != FILE_TYPE_DISK) {
    opened.reason = kNotRegularReason;
  } else if (!::GetFileInformationByHandle(opened.handle.get(), &opened.info)) {
    opened.reason = SystemReason(::GetLastError());
  } else if ((opened.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    opened.reason = kLinkReason;
  } else {
    opened.reason = UntrustedReason(opened.handle.get());
    if (opened.reason.empty()) opened.status = PolicyOpenStatus::Ok;
  }
  return opened;
}

class WindowsPolicyFolder : public PolicyFolder {
 public:
  WindowsPolicyFolder(UniqueHandle handle, std::string path)
      : handle_(std::move(handle)), path_(std::move(path)) {}

  const std::string& Path() const override { return path_; }
  std::string PathOf(const std::string& name) const override { return JoinPath(path_, name); }

  // Appends to names without clearing them; ERROR_FILE_NOT_FOUND from the first search means an
  // empty folder and counts as success.
  bool EntryNames(std::vector<std::string>& names, std::string& reason) override {
    WIN32_FIND_DATAA found{};
    const UniqueFindHandle search(::FindFirstFileA(JoinPath(path_, "*").c_str(), &found));
    if (!search) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return true;
      reason = SystemReason(error);
      return false;
    }
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileA(search.get(), &found));
    // The loop ends when FindNextFileA fails; only ERROR_NO_MORE_FILES means the listing is
    // complete, and any other error fails the call with the names found so far left in names.
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) {
      reason = SystemReason(error);
      return false;
    }
    return true;
  }

  PolicyFileRead ReadFile(const std::string& name) override {
    PolicyFileRead read;
    // Others may read the file while it is read, but not change it.
    Opened file = OpenChecked(PathOf(name), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, false);
    if (file.status == PolicyOpenStatus::Ok &&
        (file.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      file.status = PolicyOpenStatus::Refused;
      file.reason = kNotRegularReason;
    }
    if (file.status != PolicyOpenStatus::Ok) {
      read.status = file.status;
      read.reason = std::move(file.reason);
      return read;
    }
    // The size joins the two halves of the handle's information: a high part of 1 and a low part
    // of 16 give 4294967312 bytes.
    const std::uint64_t size =
        (static_cast<std::uint64_t>(file.info.nFileSizeHigh) << 32) | file.info.nFileSizeLow;
    // A file over the limit is refused before any byte is read; the size is also passed on, so
    // that ReadWholeFile can compare the bytes it reads with it.
    if (size > kMaxBlacklistFileBytes) return RefusedPolicyRead(TooLargeReason());
    // Read to its end: others may read it meanwhile, never change it.
    const FileOutcome outcome =
        ReadWholeFile(file.handle.get(), kMaxBlacklistFileBytes, read.bytes, size);
    if (!outcome.ok()) return RefusedPolicyRead(outcome.reason);
    return read;
  }

  std::unique_ptr<PolicyFolder> OpenFolder(const std::string& name, PolicyOpenStatus& status,
                                           std::string& reason) override {
    // An entry inside a folder is never followed through a link, unlike the top folder opened by
    // OpenPolicyFolder.
    return Open(PathOf(name), false, status, reason);
  }

  static std::unique_ptr<PolicyFolder> Open(const std::string& path, bool followLink,
                                            PolicyOpenStatus& status, std::string& reason) {
    Opened folder = OpenChecked(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, followLink);
    if (folder.status == PolicyOpenStatus::Ok &&
        (folder.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      folder.status = PolicyOpenStatus::Refused;
      folder.reason = "Not a folder";
    }
    status = folder.status;
    reason = std::move(folder.reason);
    if (status != PolicyOpenStatus::Ok) return nullptr;
    // The handle moves into the folder object, so the sharing it was opened with lasts as long as
    // that object.
    return std::make_unique<WindowsPolicyFolder>(std::move(folder.handle), path);
  }

 private:
  UniqueHandle handle_;  // held so that the folder is not renamed away while it is read
  std::string path_;
};

}  // namespace

// The owner is checked first, then each access entry in order; the first rule broken gives the
// reason, and an empty string means the object passed.
std::string UntrustedPolicyDescriptorReason(PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) {
    return SystemReason(::GetLastError());
  }
  // CREATOR OWNER passes IsAdministrativeSid for access entries but is refused as an owner.
  if (owner == nullptr || !IsAdministrativeSid(owner) ||
      ::IsWellKnownSid(owner, WinCreatorOwnerSid)) {
    return kOwnerReason;
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    return SystemReason(::GetLastError());
  }
  // A missing or null access list grants every access to everyone.
  if (!present || dacl == nullptr) return "Writable by everyone: it has no access list";
  // Allow entries only: deny entries are not weighed against them, so a file is refused
  // rather than trusted when in doubt.
  constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) return SystemReason(::GetLastError());
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    // Inherit-only entries apply to the children of a folder, not to the folder itself, so they
    // are skipped.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      continue;
    }
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    PSID sid = &ace->SidStart;
    // For example, an entry that allows Users FILE_APPEND_DATA refuses the object, even when an
    // earlier entry denies Users that access.
    if ((ace->Mask & kChanging) != 0 && !IsAdministrativeSid(sid)) {
      return "Writable by users other than the administrators and the system (" + AccountText(sid) +
             ")";
    }
  }
  return {};
}

std::unique_ptr<PolicyFolder> OpenPolicyFolder(const std::string& path, PolicyOpenStatus& status,
                                               std::string& reason) {
  // The top folder is followed through a link; everything opened beneath it is not.
  return WindowsPolicyFolder::Open(path, true, status, reason);
}

}  // namespace vivuve
