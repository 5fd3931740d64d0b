// A file's content key from its status on Linux: device, inode, size, and the change and
// modify times.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "ContentChecks.h"

namespace vivuve {

inline ContentKey ContentKeyOf(const struct stat& file) {
  ContentKey key;
  key.device = file.st_dev;
  key.inode = file.st_ino;
  key.size = static_cast<std::uint64_t>(file.st_size);
  key.changeSeconds = file.st_ctim.tv_sec;
  key.changeNanoseconds = file.st_ctim.tv_nsec;
  key.modifySeconds = file.st_mtim.tv_sec;
  key.modifyNanoseconds = file.st_mtim.tv_nsec;
  return key;
}

}  // namespace vivuve
