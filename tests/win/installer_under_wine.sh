#!/usr/bin/env bash
# The Windows installer under Wine: a silent install puts the program, the licence texts,
# the uninstaller and a Start-menu shortcut (working folder: the user's Documents) in
# place; the installed program starts; a silent uninstall removes every file it wrote.
# The system guard is not installed unless chosen; chosen with /GUARD, its service runs,
# and the uninstaller stops and removes it. The event log sources "VivuVE" (and
# "vivuve-guard" with the guard) are registered with the installed program as their
# message file, and removed by the uninstaller.
# Exits 77 (skipped) when the installer has not been built. The Wine settings
# (WINEPREFIX, ...) come from the caller.
#   installer_under_wine.sh SETUP.exe
set -euo pipefail

setup=$1
[[ -f "$setup" ]] || { echo "no installer at $setup (scripts/package-windows.sh builds it)"; exit 77; }
setup=$(realpath "$setup")
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"

source "$(dirname "${BASH_SOURCE[0]}")/wine-test-common.sh"

# A folder of this run's own, so that nothing of an earlier run counts.
folder="VivuVE-test-$$"
target="$WINEPREFIX/drive_c/$folder"
rm -rf "$target"

wine "$setup" /S "/D=C:\\$folder" >"$work/install.log" 2>&1 || fail "the installer failed"
# The installer may hand over to a child; wait until the uninstaller, its last file, exists.
wait_for 60 "the installer wrote no uninstaller" test -f "$target/uninstall.exe"
for f in vivuve.exe LICENSE.txt README.txt licenses/Qt-LGPL-3.0.txt licenses/GPL-3.0.txt \
  licenses/Qt-source.txt; do
  [[ -f "$target/$f" ]] || fail "not installed: $f"
done
echo "files installed"

# The registry values of an event log source, as reg prints them: "name REG_... data".
event_source() {
  wine reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\$1" 2>/dev/null | tr -d '\r'
}
# The source $1 names C:\$folder\$2 as its message file, and the three types.
event_source_registered() {
  local values
  values=$(event_source "$1")
  grep -qiE "EventMessageFile +REG_EXPAND_SZ +C:\\\\$folder\\\\$2\$" <<<"$values" &&
    grep -qiE "TypesSupported +REG_DWORD +0x0*7\$" <<<"$values"
}
event_source_gone() {
  ! wine reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\$1" >/dev/null 2>&1
}

service_exists() { wine sc query vivuve-guard >/dev/null 2>&1; }
service_running() { wine sc query vivuve-guard 2>/dev/null | grep -q RUNNING; }
service_gone() { ! service_exists; }
[[ ! -e "$target/vivuve-guard.exe" ]] || fail "the system guard was installed without being chosen"
service_gone || fail "the service vivuve-guard was installed without being chosen"
echo "system guard not installed by default"
# Written after the uninstaller, which the wait above saw.
wait_for 60 "the event log source VivuVE is not registered with the program" \
  event_source_registered VivuVE vivuve.exe
event_source_gone vivuve-guard || fail "the event log source vivuve-guard was registered without the guard"
echo "event log source registered"

user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/VivuVE/VivuVE.lnk"
[[ -f "$shortcut" ]] || fail "no Start-menu shortcut at $shortcut"
# The shortcut's strings are UTF-16: the target and the working folder.
strings -el "$shortcut" | grep -qi "$folder.vivuve.exe" || fail "the shortcut does not start the installed program"
strings -el "$shortcut" | grep -qiE 'documents$' || fail "the shortcut's working folder is not Documents"
echo "shortcut in place"

# The installed program starts (in Documents, as from the shortcut).
documents="$user_dir/Documents"
mkdir -p "$documents"
(cd "$documents" && exec wine "C:\\$folder\\vivuve.exe") >"$work/run.log" 2>&1 &
pids+=("$!")
wait_for 90 "the installed program showed no window" xdotool search --onlyvisible --name '^VivuVE'
echo "installed program started"
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true

wine "$target/uninstall.exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller failed"
# The uninstaller runs from a copy of itself in the temporary folder and ends later.
wait_for 60 "the uninstaller left files behind: $(find "$target" 2>/dev/null | tr '\n' ' ')" \
  test ! -e "$target"
[[ ! -e "$(dirname "$shortcut")" ]] || fail "the uninstaller left the Start-menu folder"
# Removed after the files.
wait_for 60 "the uninstaller left the event log source VivuVE" event_source_gone VivuVE
echo "uninstalled"

wine "$setup" /S /GUARD "/D=C:\\$folder" >"$work/install-guard.log" 2>&1 ||
  fail "the installer with the system guard failed"
wait_for 60 "the system guard was not installed" test -f "$target/vivuve-guard.exe"
wait_for 60 "the service vivuve-guard is not running" service_running
echo "system guard installed and running"
event_source_registered vivuve-guard vivuve-guard.exe ||
  fail "the event log source vivuve-guard is not registered with the guard: $(event_source vivuve-guard)"
wine "$target/uninstall.exe" /S >"$work/uninstall-guard.log" 2>&1 || fail "the uninstaller failed"
wait_for 60 "the uninstaller left files behind: $(find "$target" 2>/dev/null | tr '\n' ' ')" \
  test ! -e "$target"
wait_for 60 "the uninstaller left the service vivuve-guard" service_gone
event_source_gone vivuve-guard || fail "the uninstaller left the event log source vivuve-guard"
wait_for 60 "the uninstaller left the event log source VivuVE" event_source_gone VivuVE
echo "system guard stopped and removed"
echo "PASS"
