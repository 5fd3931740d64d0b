#!/usr/bin/env bash
# Cross-builds the process-control core and its tests for Windows with MinGW-w64 and
# runs the tests under Wine (64-bit), then compiles the 32-bit build (not run: this
# machine cannot run 32-bit Windows code). Idempotent; exits non-zero on any failure.
#   scripts/test-windows.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build64="$root/build-win64"
build32="$root/build-win32"
jobs=${VIVUVE_JOBS:-2}

common=(-DVIVUVE_BUILD_GUI=OFF -DVIVUVE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
# Keep the generator a build directory was made with.
generator_for() { [[ -f "$1/CMakeCache.txt" ]] && return 0; printf '%s\n' "${generator[@]}"; }

echo "== configure and build $build64 (x86_64)"
mapfile -t gen < <(generator_for "$build64")
cmake -S "$root" -B "$build64" "${gen[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "${common[@]}"
cmake --build "$build64" -j "$jobs"

# A private Wine prefix, never a display: no DISPLAY means no window can open, and
# without Mono and Gecko Wine does not offer to install them.
export WINEPREFIX="$build64/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "== initialising the Wine prefix $WINEPREFIX"
  wineboot -i 2>&1 | grep -v -e 'wine32 is missing' -e 'multiarch needs' \
    -e 'dpkg --add-architecture' -e 'apt-get install wine32' || true
  wineserver -w
  [[ -f "$WINEPREFIX/system.reg" ]] || { echo "Wine prefix could not be created" >&2; exit 1; }
fi

echo "== run the tests under Wine"
status=0
(cd "$build64" && ctest --output-on-failure --timeout 600) || status=$?
wineserver -w || true
if ((status != 0)); then
  echo "ctest failed with status $status" >&2
  exit "$status"
fi

echo "== configure and build $build32 (i686, compile only)"
mapfile -t gen < <(generator_for "$build32")
cmake -S "$root" -B "$build32" "${gen[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" "${common[@]}"
cmake --build "$build32" -j "$jobs"

echo "== Windows builds done"
