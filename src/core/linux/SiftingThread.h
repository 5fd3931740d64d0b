// A thread of its own that waits on a start trigger's descriptor and sifts what the
// kernel queued there, so that the program's event loop wakes only for what may matter:
// a start of an unlisted program then costs a wakeup of this thread alone.
#pragma once

#include <functional>
#include <thread>

#include "UniqueFd.h"

namespace vivuve {

class SiftingThread {
 public:
  SiftingThread() = default;
  SiftingThread(const SiftingThread&) = delete;
  SiftingThread& operator=(const SiftingThread&) = delete;
  ~SiftingThread() { Stop(); }

  // Waits on `sourceFd`; each time it turns readable `sift` runs on the thread, and when
  // it says it kept something, Descriptor() turns readable. False (and nothing runs)
  // when the thread or its descriptors cannot be had.
  bool Start(int sourceFd, std::function<bool()> sift);
  // Ends the thread; `sift` no longer runs once this returns.
  void Stop();
  bool Running() const { return thread_.joinable(); }

  // Readable from the time something was kept until Taken().
  int Descriptor() const { return ready_.get(); }
  // Called before what was kept is taken: what is kept later makes it readable again.
  void Taken();
  // Makes Descriptor() readable again: part of what was kept is left for the next turn.
  void Signal();

 private:
  void Run(int sourceFd);

  UniqueFd ready_;
  UniqueFd stop_;
  std::function<bool()> sift_;
  std::thread thread_;
};

}  // namespace vivuve
