#!/usr/bin/env bash
# The program in a Wayland session: a headless Weston with XWayland, the session's
# DISPLAY and WAYLAND_DISPLAY set and no platform chosen. The program must come up on
# XWayland (its window maps there) and terminate a blacklisted process. (The warning
# popup needs a pointer: headless Weston has no seat, and XTEST input through its
# XWayland breaks the connection, so the popup is tested on Xvfb only.)
# Usage: weston_xwayland_test.sh <vivuve binary> <its version>. Exit 77 (skipped) without
# weston.
set -euo pipefail
program="$1"
caption="VivuVE ver.$2"
for tool in weston Xwayland xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work="$(mktemp -d)"
runtime="$work/runtime"
mkdir -m 700 "$runtime"
# A lock of its own: another instance of the user's must not keep this one from starting.
export VIVUVE_LOCK_DIR="$work/lock"
mkdir -m 700 "$VIVUVE_LOCK_DIR"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- weston log" >&2; tail -20 "$work/weston.log" >&2 || true
  echo "--- program output" >&2; tail -20 "$work/vivuve.log" >&2 || true
  exit 1
}
# Polls `$@` up to 300 times, 0.1 s apart.
until_true() {
  for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
  return 1
}

socket="wl-vivuve-test-$$"
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --xwayland --socket="$socket" \
  --idle-time=0 --width=1280 --height=800 >"$work/weston.log" 2>&1 &
pids+=($!)
until_true grep -q 'xserver listening on display' "$work/weston.log" ||
  fail "weston did not start XWayland"
display="$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log" | head -1)"
echo "weston on $socket, XWayland on $display"

# A blacklisted program.
victim_name="vvweston$$"
cp /bin/sleep "$work/$victim_name"
mkdir "$work/run"
printf '%s\r\n' "$victim_name" >"$work/run/blacklist.lst"
"$work/$victim_name" 600 &
victim=$!
pids+=("$victim")

(
  cd "$work/run"
  unset QT_QPA_PLATFORM
  export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" DISPLAY="$display"
  exec "$program"
) >"$work/vivuve.log" 2>&1 &
pids+=($!)

export DISPLAY="$display"
mapped() { xwininfo -name "$caption" 2>/dev/null | grep -q 'Map State: IsViewable'; }
until_true mapped || fail "the main window did not map on XWayland"
echo "ok: the main window maps on XWayland"

ended() { [[ ! -e /proc/$victim ]] || grep -q '^[^ ]* ([^)]*) Z' "/proc/$victim/stat"; }
until_true ended || fail "the blacklisted process $victim_name was not terminated"
echo "ok: the blacklisted process was terminated"

# Still running, on the xcb platform rather than natively on Wayland.
program_pid="${pids[-1]}"
grep -q 'libqxcb' "/proc/$program_pid/maps" || fail "the program does not run on the xcb platform"
echo "ok: the program runs on the xcb platform"

# Without DISPLAY it runs natively on Wayland.
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
(
  cd "$work/run"
  unset QT_QPA_PLATFORM DISPLAY
  export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket"
  exec "$program"
) >"$work/vivuve.log" 2>&1 &
pids+=($!)
on_wayland() { grep -q 'libqwayland' "/proc/${pids[-1]}/maps" 2>/dev/null; }
until_true on_wayland || fail "without DISPLAY the program did not run on Wayland"
echo "ok: without DISPLAY the program runs natively on Wayland"
echo "PASS"
