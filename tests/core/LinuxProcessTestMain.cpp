// The process tests' program: its tests, or, started with kLinkStartedChildFlag, only the
// child that one of them starts through a link (never listed as a test of its own).
#include <gtest/gtest.h>

#include <cstring>

#include "LinkStartedChild.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], vivuve::kLinkStartedChildFlag) == 0) {
    return vivuve::RunLinkStartedChild(argv[2]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
