// A file descriptor that closes itself.
#pragma once

#include <unistd.h>

#include "UniqueResource.h"

namespace vivuve {

struct FdTraits {
  using Handle = int;
  static constexpr int Invalid() { return -1; }
  static bool IsValid(int fd) { return fd >= 0; }
  static void Close(int fd) { ::close(fd); }
};
using UniqueFd = UniqueResource<FdTraits>;

}  // namespace vivuve
