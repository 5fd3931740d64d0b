#!/usr/bin/env bash
# Sets up this machine (Debian 12), builds VivuVE and starts it in the current folder,
# where it keeps "blacklist.lst". Without a display it starts a private Xvfb display
# (the first free one) with a tray host, so that the watcher runs all the same (its
# window is then only visible in screenshots, taken with ImageMagick's import, which it
# tells how to get). Without a session bus it starts one for the program's life, so that
# nothing launches one that outlives it. Whatever it started ends with the program.
#
# For its own test: VIVUVE_RUN_PROGRAM runs that program instead of the one built, with
# no set-up and no build.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"

program="${VIVUVE_RUN_PROGRAM:-}"
if [[ -z "$program" ]]; then
  "$src/scripts/install-deps.sh"
  cmake -S "$src" -B "$src/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIVUVE_BUILD_TESTS=OFF
  cmake --build "$src/build/release" -j"$(nproc)"
  program="$src/build/release/app/vivuve"
fi

started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # Xvfb takes the first free display and writes its number once it takes connections.
  number_file="$(mktemp)"
  Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$number_file" &
  started+=($!)
  for _ in $(seq 100); do [[ -s "$number_file" ]] && break; sleep 0.1; done
  number="$(tr -dc '0-9' <"$number_file")"
  rm -f "$number_file"
  [[ -n "$number" ]] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  echo "No display: started a private X display $DISPLAY (Xvfb) with a tray host (trayer)."
  trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 &
  started+=($!)
  if command -v import >/dev/null; then
    echo "A screenshot of it: DISPLAY=$DISPLAY import -window root shot.png"
  else
    echo "A screenshot of it: DISPLAY=$DISPLAY import -window root shot.png" \
      "(import is in Debian's imagemagick package: sudo apt-get install imagemagick)"
  fi
fi

# Without a session bus, the D-Bus library would launch one (dbus-launch) that outlives
# the program: a private one instead, ended with it.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]]; then
  address_file="$(mktemp)"
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$address_file" &
  started+=($!)
  for _ in $(seq 100); do [[ -s "$address_file" ]] && break; sleep 0.1; done
  DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$address_file")"
  export DBUS_SESSION_BUS_ADDRESS
  rm -f "$address_file"
fi

status=0
"$program" "$@" || status=$?
exit "$status"
