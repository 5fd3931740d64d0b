#!/usr/bin/env bash
# scripts/run.sh without a display or a session bus, as a newcomer on a bare machine
# runs it: it picks a free X display (not one another program holds), gives the program
# a session bus of its own, and leaves nothing running once the program ends. The
# program here is a stand-in that talks to both and ends (no build).
# Usage: run_script_test.sh RUN_SCRIPT
set -euo pipefail
run_script="$(realpath "$1")"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in Xvfb trayer xdpyinfo dbus-daemon dbus-send setsid; do
  command -v "$tool" >/dev/null || skip "$tool not found"
done

work="$(mktemp -d)"
held_pid=""
cleanup() {
  [[ -n "$held_pid" ]] && kill "$held_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Another program's display, taken first: the one the script used to take blindly.
Xvfb :77 -nolisten tcp >/dev/null 2>&1 &
held_pid=$!
for _ in $(seq 100); do DISPLAY=:77 xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

cat >"$work/program" <<'PROGRAM'
#!/usr/bin/env bash
set -u
{
  echo "display=$DISPLAY"
  echo "session=$(ps -o sid= -p $$ | tr -d ' ')"
  xdpyinfo >/dev/null 2>&1 && echo "display-answers=yes"
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetId >/dev/null 2>&1 && echo "bus-answers=yes"
} >"$RUN_TEST_OUT"
PROGRAM
chmod +x "$work/program"

# In a session of its own, so that whatever the script leaves behind can be found.
RUN_TEST_OUT="$work/out" VIVUVE_RUN_PROGRAM="$work/program" XDG_RUNTIME_DIR=/nonexistent \
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  setsid --wait "$run_script" >"$work/run.log" 2>&1 &
runner=$!
wait "$runner" || fail "run.sh ended with status $?: $(cat "$work/run.log")"
session="$(sed -n 's/^session=//p' "$work/out")"
[[ -n "$session" ]] || fail "the program did not say its session"

grep -q '^display=:' "$work/out" || fail "the program had no display: $(cat "$work/out")"
display="$(sed -n 's/^display=//p' "$work/out")"
[[ "$display" != ":77" ]] || fail "run.sh took :77, which another program holds"
grep -q '^display-answers=yes' "$work/out" || fail "the program's display $display did not answer"
grep -q '^bus-answers=yes' "$work/out" || fail "the program had no session bus"
grep -qF "$display" "$work/run.log" || fail "run.sh did not say which display: $(cat "$work/run.log")"

# Nothing the script started outlives it (ps lists processes by session).
left="$(ps -o pid=,comm= -s "$session" 2>/dev/null || true)"
[[ -z "$left" ]] || fail "still running after run.sh ended: $left"
echo "ok: a free display ($display), a private session bus, nothing left behind"
