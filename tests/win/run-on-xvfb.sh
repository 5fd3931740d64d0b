#!/usr/bin/env bash
# Runs a Windows program under Wine on a private Xvfb display (the display number chosen
# by Xvfb itself) and returns its exit code. The Wine settings (WINEPREFIX, ...) come
# from the caller.
#   run-on-xvfb.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
fdfile=$(mktemp)
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$fdfile"' EXIT
exec {fd}<>"$fdfile"
Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 200); do
  display=$(head -n1 "$fdfile" 2>/dev/null || true)
  [[ -n "$display" ]] && break
  sleep 0.05
done
[[ -n "${display:-}" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
status=0
wine "$@" || status=$?
exit "$status"
