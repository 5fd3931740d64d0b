# What the Wine test scripts share, sourced by them: a temporary folder ($work) removed
# at the end with every process listed in $pids, fail, wait_for, and a private Xvfb
# display (the number chosen by Xvfb itself) exported as DISPLAY.

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  kill "${xvfb:-}" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Polls `command...` every 0.2 s for up to `seconds`; fails with `what` when it never holds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq 1 $((seconds * 5))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  fail "$what"
}

# The display number, once Xvfb has written its whole line.
display_written() { grep -q '^[0-9][0-9]*$' "$work/display"; }

exec {fd}<>"$work/display"
Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
wait_for 10 "Xvfb did not start" display_written
export DISPLAY=":$(head -n1 "$work/display")"
