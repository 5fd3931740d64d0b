// What the tray program tells its user when the system guard refused one of the user's
// starts: the words, and how often.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace vivuve {

// "NAME was stopped before it started: system policy" (or "your blacklist", "a content
// rule"); an unknown source is named as it came.
std::string GuardRefusalNotice(const std::string& name, const std::string& source);

// Lets a notice about one name through at most once in kInterval, so that a program
// started in a loop does not bury the screen. Memory stays bounded: names whose
// interval has passed are forgotten, and at most kMaxNames are held (a notice that finds
// the table full of fresh names is left out).
class RefusalNoticeLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kInterval{10};
  static constexpr std::size_t kMaxNames = 256;

  bool Admit(const std::string& name, Clock::time_point now);

 private:
  std::map<std::string, Clock::time_point> shown_;
};

}  // namespace vivuve
