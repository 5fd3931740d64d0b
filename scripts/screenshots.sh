#!/usr/bin/env bash
# Takes the pictures of the README: starts VivuVE on a private Xvfb display with the
# trayer tray host, drives it with xdotool and writes PNG files to docs/:
#   main-window.png  blacklist-page.png  options-page.png
#   process-info.png  message-sender.png  warning-popup.png
# Usage: scripts/screenshots.sh [PATH/TO/vivuve] [OUTPUT_DIR]
# Without a program path it builds one (Release, in build-pkg).
#
# The program runs in a PID namespace of its own (unshare; as root, or with a user
# namespace otherwise): its process list then shows only the few processes of this
# session, and no process of the machine can be terminated by it. It keeps its
# single-instance lock in a private runtime folder, so a running copy does not stop it.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"

if [[ "${VIVUVE_SHOTS_INSIDE:-}" != 1 ]]; then
  binary="${1:-}"
  out="$(realpath -m "${2:-$src/docs}")"
  if [[ -z "$binary" ]]; then
    cmake -S "$src" -B "$src/build-pkg" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIVUVE_BUILD_TESTS=OFF >/dev/null
    cmake --build "$src/build-pkg" -j"${JOBS:-$(nproc)}"
    binary="$src/build-pkg/app/vivuve"
  fi
  binary="$(realpath "$binary")"
  [[ -x "$binary" ]] || { echo "not a program: $binary" >&2; exit 1; }
  for tool in Xvfb trayer xdotool xwininfo import compare unshare; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh --test)" >&2; exit 1; }
  done
  mkdir -p "$out"
  ns=(unshare --pid --fork --mount-proc --kill-child)
  if [[ $(id -u) -ne 0 ]]; then
    ns=(unshare --user --map-root-user --pid --fork --mount-proc --kill-child)
  fi
  exec env VIVUVE_SHOTS_INSIDE=1 "${ns[@]}" bash "$0" "$binary" "$out"
fi

# ---- From here on inside the PID namespace.
binary="$1"
out="$2"
work="$(mktemp -d)"
pids=()
cleanup() { # the program first, the X server last
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits (up to about ten seconds) until the command succeeds.
wait_for() {
  local i
  for i in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 3 -noreset -screen 0 1024x700x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$(cat "$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export VIVUVE_LOCK_DIR="$XDG_RUNTIME_DIR"  # an instance of its own beside a running one
export QT_QPA_PLATFORM=xcb

trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 \
  --transparent false 2>/dev/null &
pids+=($!)
wait_for xdotool search --class trayer || fail "trayer did not start"

mkdir "$work/run"
printf 'notepad.exe\r\nsolitaire.exe\r\ngame.exe\r\n' >"$work/run/blacklist.lst"
(cd "$work/run" && exec "$binary") &
app=$!
pids+=("$app")

# The main window shows itself at the first watch cycle.
# The largest visible window of the program whose title matches (the tray icon's own
# small window bears the main window's title too).
visible_window() {
  local id best="" area=0 WIDTH HEIGHT
  for id in $(xdotool search --all --onlyvisible --pid "$app" --name "$1" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(WIDTH|HEIGHT)=')"
    if ((WIDTH * HEIGHT > area)); then best=$id area=$((WIDTH * HEIGHT)); fi
  done
  echo "$best"
}
has_window() { [[ -n "$(visible_window "$1")" ]]; }
wait_for has_window '^VivuVE ver' || fail "the main window did not appear"
main="$(visible_window '^VivuVE ver')"

# A window opened beside the main window may reach past the screen's right edge (the
# main window sits in the bottom-right corner): move it in so that all of it is seen.
screen_width="$(xdotool getdisplaygeometry | cut -d' ' -f1)"
shot() { # window-id file
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  if ((X + WIDTH > screen_width)); then
    xdotool windowmove --sync "$1" $((screen_width - WIDTH)) "$Y"
    sleep 0.3
  fi
  import -window "$1" "$out/$2"
  echo "wrote $out/$2"
}
focus_main() { xdotool windowfocus --sync "$main"; }
# Clicks the tab at the given fraction of the window's width (the tab bar sits under
# the toolbar) and waits until the window's picture changed.
click_tab() { # x y
  import -window "$main" "$work/before.png"
  xdotool mousemove --window "$main" "$1" "$2" click 1
  local i
  for i in $(seq 30); do
    import -window "$main" "$work/after.png"
    if ! compare -metric AE "$work/before.png" "$work/after.png" null: 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}
tab_y=46

# Page 0, the process list, with the program's own row selected ('v' jumps to it: the
# only process here whose name begins with v).
focus_main
sleep 1 # a watch cycle or two, so that the list has settled
xdotool key --clearmodifiers v
sleep 0.5
shot "$main" main-window.png

click_tab 205 "$tab_y" || fail "the BLACKLIST tab did not open"
sleep 0.3
shot "$main" blacklist-page.png
click_tab 310 "$tab_y" || fail "the Options tab did not open"
sleep 0.3
shot "$main" options-page.png
click_tab 70 "$tab_y" || fail "the Running Processes tab did not open again"

# Ctrl+I: the selected process's details.
focus_main
xdotool key --clearmodifiers ctrl+i
wait_for has_window '^Process information' || fail "Ctrl+I opened no process information"
info="$(visible_window '^Process information')"
sleep 0.5
shot "$info" process-info.png
xdotool windowfocus --sync "$info" key --clearmodifiers Escape
wait_for eval "! has_window '^Process information'" || fail "the process information did not close"

# Ctrl+S: the message sender, aimed at the selected process.
focus_main
xdotool key --clearmodifiers ctrl+s
wait_for has_window '^Message Sender' || fail "Ctrl+S opened no message sender"
sender="$(visible_window '^Message Sender')"
sleep 0.5
shot "$sender" message-sender.png

# Keypad plus on the program's own row: a protected name, so the warning pops up (and
# fades out after a second or two: it is taken as soon as it is there).
known="$(xdotool search --onlyvisible --pid "$app" | sort)"
focus_main
xdotool key --clearmodifiers KP_Add
popup_window() {
  comm -13 <(printf '%s\n' "$known") <(xdotool search --onlyvisible --pid "$app" | sort) | head -n 1
}
has_popup() { [[ -n "$(popup_window)" ]]; }
wait_for has_popup || fail "no warning popup appeared"
popup="$(popup_window)"
shot "$popup" warning-popup.png

echo "All pictures written to $out."
