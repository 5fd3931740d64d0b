#!/usr/bin/env bash
# Builds VivuVE for Windows and tests it under Wine (64-bit): the static MinGW Qt (built
# once, then reused from its cache), the whole program with its installer and portable
# zip (scripts/package-windows.sh), and every Windows test: the process-control core,
# the window messages, the program's windows, the program as a user starts it, and the
# installer. Then it compiles the core for 32-bit Windows (not run: this machine cannot
# run 32-bit Windows code). Idempotent; exits non-zero on any failure.
#   scripts/test-windows.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build64="$root/build-win64-gui"
build32="$root/build-win32"
jobs=${VIVUVE_JOBS:-2}

common=(-DVIVUVE_BUILD_GUI=OFF -DVIVUVE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
# Keep the generator a build directory was made with.
generator_for() { [[ -f "$1/CMakeCache.txt" ]] && return 0; printf '%s\n' "${generator[@]}"; }

echo "== Qt for MinGW-w64, the program, its installer and zip ($build64)"
VIVUVE_JOBS=$jobs "$root/scripts/package-windows.sh" "$build64"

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
