// Installing the Windows guard as a service of the service control manager, and
// removing it: the policy folder, the event source, the service's command line.
#pragma once

#include "GuardWorkerWindows.h"

namespace vivuve {

// Makes the policy folder, registers the event source, creates (or changes) the service
// with these settings and starts it. The exit status of --install.
int Install(const GuardSettings& settings, bool configDirGiven);
// Stops and removes the service, then its event source. The exit status of --uninstall.
int Uninstall();

}  // namespace vivuve
