// The guard's policy folders and files on Linux: each opened once, without following a
// link, and checked with fstat on that descriptor: a plain file (or folder) of root's
// that neither its group nor others may write.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BlacklistFileAccess.h"
#include "FileReadingLinux.h"
#include "GuardPolicyFolders.h"
#include "UniqueFd.h"

namespace vivuve {

namespace {

std::string ModeText(mode_t mode) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
  return text.data();
}

// Why an opened file or folder is not trusted, or empty when it is.
std::string UntrustedReason(const struct stat& st, bool folder) {
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return folder ? std::string("Not a folder") : std::string(kNotRegularReason);
  }
  if (st.st_uid != 0) return "Not owned by root (owner UID " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "Writable by group or others (mode " + ModeText(st.st_mode) + ")";
  }
  return {};
}

// Why opening failed: a link in the name's place answers ELOOP to O_NOFOLLOW.
std::string OpenReason(int error) {
  return error == ELOOP ? std::string("A symbolic link, which is not followed")
                        : SystemReason(error);
}

struct DirTraits : PointerTraits<DIR> {
  static void Close(DIR* dir) { ::closedir(dir); }
};

class LinuxPolicyFolder : public PolicyFolder {
 public:
  LinuxPolicyFolder(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  const std::string& Path() const override { return path_; }
  std::string PathOf(const std::string& name) const override {
    return !path_.empty() && path_.back() == '/' ? path_ + name : path_ + "/" + name;
  }

  bool EntryNames(std::vector<std::string>& names, std::string& reason) override {
    // A descriptor of its own for the listing, which closedir closes.
    UniqueFd listingFd(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listingFd.valid()) {
      reason = SystemReason(errno);
      return false;
    }
    const UniqueResource<DirTraits> listing(::fdopendir(listingFd.get()));
    if (!listing) {
      reason = SystemReason(errno);
      return false;
    }
    listingFd.release();
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    if (errno != 0) {
      reason = SystemReason(errno);
      return false;
    }
    return true;
  }

  PolicyFileRead ReadFile(const std::string& name) override {
    PolicyFileRead read;
    // O_NONBLOCK: a FIFO in the file's place must not hold the guard up at the open.
    const UniqueFd file(::openat(fd_.get(), name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) {
      const int error = errno;
      read.status = error == ENOENT ? PolicyOpenStatus::Missing : PolicyOpenStatus::Refused;
      read.reason = OpenReason(error);
      return read;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return RefusedPolicyRead(SystemReason(errno));
    std::string reason = UntrustedReason(st, false);
    if (!reason.empty()) return RefusedPolicyRead(std::move(reason));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxBlacklistFileBytes) {
      return RefusedPolicyRead(TooLargeReason());
    }
    // Read to its end: the file may have grown since fstat.
    const FileOutcome outcome = ReadWholeFile(file.get(), kMaxBlacklistFileBytes, read.bytes);
    if (!outcome.ok()) return RefusedPolicyRead(outcome.reason);
    return read;
  }

  std::unique_ptr<PolicyFolder> OpenFolder(const std::string& name, PolicyOpenStatus& status,
                                           std::string& reason) override {
    return Open(fd_.get(), name, PathOf(name), O_NOFOLLOW, status, reason);
  }

  // Opens `name` relative to `dirFd` as a trusted folder.
  static std::unique_ptr<PolicyFolder> Open(int dirFd, const std::string& name,
                                            const std::string& path, int extraFlags,
                                            PolicyOpenStatus& status, std::string& reason) {
    // Not O_DIRECTORY: a plain file of that name is told apart from a missing folder.
    UniqueFd fd(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags));
    if (!fd.valid()) {
      const int error = errno;
      status = error == ENOENT ? PolicyOpenStatus::Missing : PolicyOpenStatus::Refused;
      reason = OpenReason(error);
      return nullptr;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      status = PolicyOpenStatus::Refused;
      reason = SystemReason(errno);
      return nullptr;
    }
    reason = UntrustedReason(st, true);
    if (!reason.empty()) {
      status = PolicyOpenStatus::Refused;
      return nullptr;
    }
    status = PolicyOpenStatus::Ok;
    return std::make_unique<LinuxPolicyFolder>(std::move(fd), path);
  }

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace

std::unique_ptr<PolicyFolder> OpenPolicyFolder(const std::string& path, PolicyOpenStatus& status,
                                               std::string& reason) {
  return LinuxPolicyFolder::Open(AT_FDCWD, path, path, 0, status, reason);
}

}  // namespace vivuve
