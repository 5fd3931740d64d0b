#!/usr/bin/env bash
# Sets up this machine (Debian 12), builds VivuVE and passes every test:
#   1. the Linux build with warnings as errors, all tests; the guard's bus tests again
#      with another project id;
#   2. the same tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the Windows cross-build: tests under Wine (64-bit), compile-only (32-bit);
#   4. a short fuzzing run of the blacklist file reader.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test

jobs=$(nproc)
# Tests start their own X servers, tray hosts and buses; keep them off the user's.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS

echo "== Linux build (warnings as errors)"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIVUVE_WERROR=ON
cmake --build build/ci -j"$jobs"
ctest --test-dir build/ci --output-on-failure

echo "== Another project id: the guard's bus name, object, interface and policy follow it"
cmake -S . -B build/other-id -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIVUVE_WERROR=ON \
  -DVIVUVE_BUILD_GUI=OFF -DVIVUVE_APP_ID=org.example.VivuVEOtherId
cmake --build build/other-id -j"$jobs" --target vivuve-guard guard_bus_tests
ctest --test-dir build/other-id -R guard_bus_tests --output-on-failure

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIVUVE_WERROR=ON -DVIVUVE_SANITIZE=ON
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure

echo "== Install, desktop files and the Debian package"
scripts/check-install.sh build/package

echo "== Windows cross-build"
scripts/test-windows.sh

echo "== Fuzzing the blacklist reader"
scripts/fuzz.sh 30

echo "All test stages passed."
