#!/usr/bin/env bash
# Checks the installation and the Debian package of VivuVE:
#   1. configures and builds a Release build (default build-pkg, or the folder given);
#   2. installs it into a temporary folder and checks every installed file: the
#      program, the desktop entry (desktop-file-validate, and that it starts the
#      program in the home folder), the icons, the AppStream metainfo
#      (appstreamcli validate --no-net), the manual page (groff warnings);
#   3. builds the package with cpack and checks its control data and contents;
#   4. as root, unless --no-system-install is given: installs the package with
#      apt-get, checks that vivuve is on PATH and its libraries resolve, removes it
#      again and checks that none of its files remain.
# Usage: scripts/check-install.sh [--no-system-install] [BUILD_DIR]
# Exits non-zero at the first failure.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"

system_install=1
build=""
for arg in "$@"; do
  case "$arg" in
    --no-system-install) system_install=0 ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $arg" >&2; exit 2 ;;
    *) build="$arg" ;;
  esac
done
build="$(realpath -m "${build:-$src/build-pkg}")"
jobs="${JOBS:-$(nproc)}"

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

work="$(mktemp -d)"
installed_by_us=0
cleanup() {
  if ((installed_by_us)); then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vivuve >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== Release build in $build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIVUVE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
app_id="$(sed -n 's/^VIVUVE_APP_ID:STRING=//p' "$build/CMakeCache.txt")"
[[ -n "$version" && -n "$app_id" ]] || fail "project version or application id not in $build/CMakeCache.txt"

# The files every installation holds, relative to the prefix.
expected=(
  bin/vivuve
  "share/applications/$app_id.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  share/man/man1/vivuve.1.gz
  share/doc/vivuve/copyright
  "share/icons/hicolor/scalable/apps/$app_id.svg"
)
for size in 16 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done

echo "== Install into a temporary folder"
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
root="$stage/usr"
for f in "${expected[@]}"; do
  [[ -f "$root/$f" ]] || fail "not installed: $f"
done
[[ -x "$root/bin/vivuve" ]] || fail "bin/vivuve is not executable"
ok "all ${#expected[@]} files installed"

for size in 16 32 48 64 128 256; do
  png="$root/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  [[ "$(identify -format '%wx%h' "$png")" == "${size}x${size}" ]] || fail "$png is not ${size}x${size}"
done
ok "icon sizes"

desktop="$root/share/applications/$app_id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
grep -qx "Icon=$app_id" "$desktop" || fail "desktop entry does not name the icon $app_id"
ok "desktop entry valid"

# The desktop entry's command, run as a launcher runs it (its Exec value holds no
# escapes, so the shell reads it as the launcher does), with a stand-in program that
# notes the folder it was started in.
exec_line="$(sed -n 's/^Exec=//p' "$desktop")"
mkdir -p "$work/bin" "$work/home dir" "$work/elsewhere"
printf '#!/bin/sh\npwd > "%s/started-in"\n' "$work" >"$work/bin/vivuve"
chmod +x "$work/bin/vivuve"
(cd "$work/elsewhere" && export HOME="$work/home dir" PATH="$work/bin:$PATH" && eval "$exec_line")
[[ "$(cat "$work/started-in")" == "$work/home dir" ]] ||
  fail "the desktop entry started the program in $(cat "$work/started-in"), not in the home folder"
ok "desktop entry starts the program in the home folder"

metainfo="$root/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "metainfo does not launch $app_id.desktop"
ok "metainfo valid, release $version"

man="$root/share/man/man1/vivuve.1.gz"
warnings="$(gzip -dc "$man" | LC_ALL=C groff -man -ww -z 2>&1)"
[[ -z "$warnings" ]] || fail "manual page: $warnings"
gzip -dc "$man" | grep -q "^\.TH VIVUVE 1 .*\"VivuVE $version\"" || fail "manual page header lacks version $version"
for word in 'journalctl \-t vivuve' '/HIDE' 'blacklist.lst' 'QBV32.lock' 'NUL' 'EXIT STATUS' 'PROTECTED NAMES'; do
  gzip -dc "$man" | grep -qF -- "$word" || fail "manual page does not speak of $word"
done
ok "manual page"

copyright="$root/share/doc/vivuve/copyright"
grep -qx 'License: Expat' "$copyright" || fail "copyright file names no Expat (MIT) licence"
grep -qx 'Copyright: 20[0-9][0-9] the VivuVE authors' "$copyright" || fail "copyright file names no holder"
grep -qx ' THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR' "$copyright" ||
  fail "copyright file lacks the licence text"
grep -q '<project_license>MIT</project_license>' "$root/share/metainfo/$app_id.metainfo.xml" ||
  fail "metainfo names no MIT project licence"
ok "copyright file and project licence"

echo "== Debian package"
rm -f "$build"/vivuve_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/vivuve_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "cpack made no vivuve_*.deb"
deb="${debs[0]}"
arch="$(dpkg --print-architecture)"
[[ "$(basename "$deb")" == "vivuve_${version}_${arch}.deb" ]] || fail "unexpected package name $(basename "$deb")"

dpkg-deb --info "$deb" >/dev/null || fail "dpkg-deb --info $deb"
[[ "$(dpkg-deb -f "$deb" Package)" == vivuve ]] || fail "package name"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "package version is not $version"
[[ "$(dpkg-deb -f "$deb" Section)" == utils ]] || fail "package section is not utils"
depends="$(dpkg-deb -f "$deb" Depends)"
for dep in libqt6widgets6 libsystemd0 qt6-qpa-plugins libqt6svg6; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
ok "package $(basename "$deb"), Depends: $depends"

contents="$(dpkg-deb --contents "$deb" | awk '{print $NF}')"
for f in "${expected[@]}"; do
  grep -qx "\./usr/$f" <<<"$contents" || fail "package lacks /usr/$f"
done
ok "package holds all ${#expected[@]} files"

if ((system_install == 0)); then
  echo "Skipped installing the package on this system (--no-system-install)."
  echo "All installation checks passed."
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "Not root: skipped installing the package on this system."
  echo "All installation checks passed."
  exit 0
fi
if dpkg-query -W -f='${db:Status-Status}' vivuve 2>/dev/null | grep -qx installed; then
  echo "vivuve is already installed on this system: left alone, package install not tried."
  echo "All installation checks passed."
  exit 0
fi

echo "== Install the package on this system"
export DEBIAN_FRONTEND=noninteractive
installed_by_us=1
apt-get install -y -qq --no-install-recommends "$deb" >/dev/null || fail "apt-get install $deb"
[[ "$(command -v vivuve)" == /usr/bin/vivuve ]] || fail "vivuve is not on PATH as /usr/bin/vivuve"
missing_libs="$(ldd /usr/bin/vivuve | grep 'not found' || true)"
[[ -z "$missing_libs" ]] || fail "libraries not found: $missing_libs"
mapfile -t listed < <(dpkg -L vivuve)
for f in "${expected[@]}"; do
  printf '%s\n' "${listed[@]}" | grep -qx "/usr/$f" || fail "dpkg -L vivuve lacks /usr/$f"
done
ok "package installed, vivuve on PATH, dpkg -L lists its files"

apt-get remove -y -qq vivuve >/dev/null || fail "apt-get remove vivuve"
installed_by_us=0
status="$(dpkg-query -W -f='${db:Status-Status}' vivuve 2>/dev/null || true)"
[[ -z "$status" || "$status" == not-installed ]] || fail "vivuve still known to dpkg as $status"
for f in "${listed[@]}"; do
  [[ -d "$f" ]] && continue # shared folders such as /usr/share/icons stay
  [[ ! -e "$f" && ! -L "$f" ]] || fail "left behind after removal: $f"
done
ok "package removed, no file of it left"

echo "All installation checks passed."
