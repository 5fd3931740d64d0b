#!/usr/bin/env bash
# Sets up this machine (Debian 12), builds VivuVE and starts it in the current folder,
# where it keeps "blacklist.lst". Without a display it starts a private Xvfb display
# with a tray host, so that the watcher runs all the same (its window is then only
# visible in screenshots, taken with ImageMagick's import, which it tells how to get).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"

"$src/scripts/install-deps.sh"
cmake -S "$src" -B "$src/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIVUVE_BUILD_TESTS=OFF
cmake --build "$src/build/release" -j"$(nproc)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  display=:77
  echo "No display: starting a private X display $display (Xvfb) with a tray host (trayer)."
  Xvfb "$display" -noreset -screen 0 1280x800x24 -nolisten tcp &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null' EXIT
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 &
  if command -v import >/dev/null; then
    echo "A screenshot of it: DISPLAY=$display import -window root shot.png"
  else
    echo "A screenshot of it: DISPLAY=$display import -window root shot.png" \
      "(import is in Debian's imagemagick package: sudo apt-get install imagemagick)"
  fi
fi

"$src/build/release/app/vivuve" "$@"
