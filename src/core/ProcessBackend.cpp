// The process backend in use: the system one, or the one a test installed.
#include "ProcessBackend.h"

namespace vivuve {

namespace {
ProcessBackend* g_testBackend = nullptr;
}  // namespace

ProcessBackend& ActiveProcessBackend() {
  return g_testBackend != nullptr ? *g_testBackend : SystemProcessBackend();
}

ProcessBackend* SetActiveProcessBackend(ProcessBackend* backend) {
  return SetProcessBackendForTesting(backend);
}

ProcessBackend* SetProcessBackendForTesting(ProcessBackend* backend) {
  ProcessBackend* previous = g_testBackend;
  g_testBackend = backend;
  return previous;
}

}  // namespace vivuve
