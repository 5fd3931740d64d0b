// Lines read from a descriptor (a started program's standard output), waited for with a
// deadline: what the tests and benchmarks that start the system guard read its state from.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace vivuve::testing {

class LineReader {
 public:
  // Reads from `fd` from now on; what was buffered from an earlier descriptor is dropped.
  void Reset(vivuve::UniqueFd fd = {}) {
    fd_ = std::move(fd);
    buffered_.clear();
  }

  // Reads lines until one begins with `prefix`; that line, or nullopt when `within` has
  // passed or the output ended.
  std::optional<std::string> WaitForLine(std::string_view prefix,
                                         std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (true) {
      const std::size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        if (line.starts_with(prefix)) return line;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd wait{fd_.get(), POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  vivuve::UniqueFd fd_;
  std::string buffered_;
};

}  // namespace vivuve::testing
