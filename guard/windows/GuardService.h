// The Windows system guard program: a service that ends, once a second, the listed
// programs of every user but the administrators, and the commands that install it into
// the service control manager, remove it, or run one pass by hand.
#pragma once

#include <string>
#include <vector>

namespace vivuve {

// The name the guard's service is registered under.
inline constexpr char kGuardServiceName[] = "vivuve-guard";

// Runs the guard program with its command-line arguments (without the program's name);
// returns the exit status.
//   (none) | --service     run as the service (the service control manager starts it so)
//   --install              register the service, automatic start, and start it
//   --uninstall            stop the service and remove it
//   --run-once             one kill pass in the foreground, then exit
// Options of --service, --install and --run-once (--install hands them on to the
// service): --config-dir DIR (the policy folder). With `acceptTestOptions` (the test
// build of the program alone; vivuve-guard.exe never accepts them), for tests under
// Wine, where every process is an administrator's and no folder can be trusted:
// --test-ordinary-user SID (the processes of that user count as an ordinary user's) and
// --test-names N1,N2 (names listed besides those of the policy files).
int RunGuardService(const std::vector<std::string>& args, bool acceptTestOptions = false);

}  // namespace vivuve
