#!/usr/bin/env bash
# The Windows program as a user starts it, under Wine on a private Xvfb display: its
# window maps, a blacklisted program started beside it is terminated by its watch cycle,
# a second start exits at once with code 0 while the first runs on, and its tray icon
# reaches Wine's system tray. The Wine settings (WINEPREFIX, ...) come from the caller.
#   program_under_wine.sh VIVUVE.exe VICTIM.exe [SCREENSHOT.png]
# With a third argument, a screenshot of the display is written there.
set -euo pipefail

vivuve=$(realpath "$1")
victim=$(realpath "$2")
screenshot=${3:-}

source "$(dirname "${BASH_SOURCE[0]}")/wine-test-common.sh"

# The program runs in its own folder, where its blacklist.lst is, written as a Windows
# editor would.
mkdir "$work/run"
cp "$victim" "$work/run/unwanted-program.exe"
printf 'unwanted-program.exe\r\n' >"$work/run/blacklist.lst"
cd "$work/run"

wine "$vivuve" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
wait_for 90 "the main window did not map" \
  xdotool search --onlyvisible --name '^VivuVE'
kill -0 "$first" 2>/dev/null || fail "the program ended after showing its window"
echo "main window mapped"

# A blacklisted program started now is ended by the next watch cycle.
wine "$work/run/unwanted-program.exe" >/dev/null 2>&1 &
victim_pid=$!
pids+=("$victim_pid")
ended=0
for _ in $(seq 1 300); do
  if ! kill -0 "$victim_pid" 2>/dev/null; then ended=1; break; fi
  sleep 0.2
done
((ended)) || fail "the blacklisted program was not terminated"
echo "blacklisted program terminated"

# The file the program read is untouched: still CR LF.
[[ $(od -An -c blacklist.lst | tr -s ' ') == *'\r \n'* ]] || fail "blacklist.lst lost its CR LF ends"

# A second start ends at once, with code 0; the first runs on.
status=0
timeout 60 wine "$vivuve" >"$work/second.log" 2>&1 || status=$?
((status == 0)) || fail "a second start exited with $status (124: it did not end)"
kill -0 "$first" 2>/dev/null || fail "the first instance ended when a second one started"
echo "second start exited with 0; the first runs on"

# The tray icon: without an XEmbed tray on the display, Wine's explorer shows the icons
# in a window of its own, "Wine System Tray", mapped while it holds an icon.
tray_window() {
  xwininfo -name "Wine System Tray" | grep -q "Map State: IsViewable"
}
wait_for 30 "no tray icon in Wine's system tray" tray_window
echo "tray icon shown"

if [[ -n "$screenshot" ]]; then
  import -window root "$screenshot"
  echo "screenshot: $screenshot"
fi
echo "PASS"
