// Temporary files on Linux: whole writes, and stale ones removed by their owner only.
#include "TemporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "BlacklistFileAccess.h"
#include "UniqueResource.h"

namespace vivuve {

namespace {
struct DirTraits : PointerTraits<DIR> {
  static void Close(DIR* dir) { ::closedir(dir); }
};
}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RemoveStaleTemporaries(int folderFd, const std::string& fileName) {
  // A descriptor of its own for the listing, which closedir() closes.
  const int listingFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listingFd < 0) return;
  const UniqueResource<DirTraits> listing(::fdopendir(listingFd));
  if (!listing) {
    ::close(listingFd);
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!IsTemporaryNameOf(entry->d_name, fileName)) continue;
    struct stat st {};
    if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      ::unlinkat(folderFd, entry->d_name, 0);
    }
  }
}

}  // namespace vivuve
