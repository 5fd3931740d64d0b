// vivuve-guard-testing.exe: the Windows guard for the tests under Wine, where every
// process is an administrator's and no folder can be trusted. It takes the test options
// besides the guard's own; it is built with the tests and never installed.
#include <string>
#include <vector>

#include "GuardService.h"

int main(int argc, char** argv) {
  return vivuve::RunGuardService(std::vector<std::string>(argv + 1, argv + argc), true);
}
