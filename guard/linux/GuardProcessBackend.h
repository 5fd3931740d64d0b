// The process backend of the system guard: the system backend, except that root's
// processes are never listed, never ended, and no service is ever asked to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProcessBackend.h"
#include "SparingProcessBackend.h"
#include "UniqueFd.h"

namespace vivuve {

class RootSparingProcessBackend : public SparingProcessBackend {
 public:
  explicit RootSparingProcessBackend(ProcessBackend& inner);

  // Root's processes are left out of the snapshots too.
  std::unique_ptr<ProcessSnapshot> CreateSnapshot() override;

  // True when the process of `entry` is root's (or its owner cannot be told: it is gone).
  bool IsSpared(const SnapshotEntry& entry) const override;

  // Told before a listed process of an ordinary user is signalled: it runs although it
  // may have been refused (a file root renamed into a listed name after its exec was
  // let through unasked). Told before the signal, so that nothing can run that program
  // again unasked once the process is seen to end.
  std::function<void()> beforeEnding;

 private:
  void BeforeEnding() override {
    if (beforeEnding) beforeEnding();
  }

  UniqueFd procFd_;
};

}  // namespace vivuve
