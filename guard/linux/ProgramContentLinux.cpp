// The program file of a running process on Linux: /proc/PID/exe, opened for reading,
// keyed by its device, inode, size and times.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "ContentKeyLinux.h"
#include "FileDigestLinux.h"
#include "ProgramContent.h"
#include "UniqueFd.h"

namespace vivuve {

namespace {
// statfs's f_type of a FUSE file system.
constexpr decltype(statfs::f_type) kFuseSuperMagic = 0x65735546;
}  // namespace

std::string RunningProgramDigest(std::uint32_t pid, ContentDigestCache& cache) {
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const UniqueFd file(::open(exe.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct statfs fileSystem {};
  struct stat status {};
  // A file a user-space server provides could hold up the read as long as it likes.
  if (!file.valid() || ::fstatfs(file.get(), &fileSystem) != 0 ||
      fileSystem.f_type == kFuseSuperMagic || ::fstat(file.get(), &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return std::string();
  }
  const ContentKey key = ContentKeyOf(status);
  if (auto known = cache.Find(key)) return *known;
  timespec start{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
  std::optional<std::string> read = DigestOfWholeFile(file.get());
  if (!read) return std::string();
  std::string digest = std::move(*read);
  if (MayKeepDigest(key, start.tv_sec, start.tv_nsec)) cache.Store(key, digest);
  return digest;
}

}  // namespace vivuve
