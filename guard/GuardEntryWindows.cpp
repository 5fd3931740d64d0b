// vivuve-guard.exe: the Windows system guard's entry. Everything it does, as the service
// or as one of its commands, is in RunGuardService.
#include <string>
#include <vector>

#include "GuardService.h"

int main(int argc, char** argv) {
  return vivuve::RunGuardService(std::vector<std::string>(argv + 1, argv + argc));
}
