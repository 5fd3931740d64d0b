// Start-up needs on Linux: the open-file limit, raised toward the hard limit if need be.
#include <sys/resource.h>

#include "StartupLimits.h"

namespace vivuve {

std::string EnsureOpenFileRoom(unsigned needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};  // nothing known: go on
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    const rlim_t raised = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed
                              ? static_cast<rlim_t>(needed)
                              : limit.rlim_max;
    limit.rlim_cur = raised;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (raised < needed) {
      return "it may open only " + std::to_string(raised) + " files and needs " +
             std::to_string(needed) + " (ulimit -n)";
    }
  }
  return {};
}

}  // namespace vivuve
