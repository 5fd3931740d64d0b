// The Windows guard as a service: registered with the service control manager, which
// starts it and stops it (or the machine's shutdown does); its one thread runs the
// worker's tick once a second.
#pragma once

#include "GuardWorkerWindows.h"

namespace vivuve {

// Hands the process to the service control manager until the service stops. 2 when the
// program was not started by it.
int RunAsService(const GuardSettings& settings);

}  // namespace vivuve
