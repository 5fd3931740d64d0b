#!/usr/bin/env bash
# Checks the installation and the Debian packages of VivuVE (vivuve, the tray program,
# and vivuve-guard, the system guard):
#   1. configures and builds a Release build (default build-pkg, or the folder given);
#   2. installs it into a temporary folder and checks every installed file: the
#      program, the desktop entry (desktop-file-validate, and that it starts the
#      program in the home folder), the icons, the AppStream metainfo
#      (appstreamcli validate --no-net), the manual pages (groff warnings), the
#      guard's systemd unit (systemd-analyze verify);
#   3. builds both packages with cpack and checks their control data, maintainer
#      scripts and contents (each holds its own files and no other);
#   4. as root, unless --no-system-install is given: installs the packages with
#      apt-get, checks that the programs are on PATH and their libraries resolve, that
#      the guard's unit is enabled and verifies where it is installed, removes them
#      again (the guard purged) and checks that none of their files remain.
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
guard_installed_by_us=0
cleanup() {
  if ((installed_by_us)); then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vivuve >/dev/null 2>&1 || true
  fi
  if ((guard_installed_by_us)); then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vivuve-guard >/dev/null 2>&1 || true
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
# The guard's files under the prefix, and those at fixed places outside it (the unit
# starts /usr/sbin/vivuve-guard; only the component install and the package bring them).
guard_expected=(
  sbin/vivuve-guard
  share/man/man8/vivuve-guard.8.gz
  share/doc/vivuve-guard/copyright
  "share/dbus-1/system.d/$app_id.Guard1.conf"
)
guard_fixed=(
  /lib/systemd/system/vivuve-guard.service
  /etc/vivuve/blacklist.d/README
)

echo "== Install into a temporary folder"
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
root="$stage/usr"
for f in "${expected[@]}"; do
  [[ -f "$root/$f" ]] || fail "not installed: $f"
done
[[ -x "$root/bin/vivuve" ]] || fail "bin/vivuve is not executable"
ok "all ${#expected[@]} files installed"
for f in "${guard_expected[@]}"; do
  [[ -f "$root/$f" ]] || fail "not installed: $f"
done
[[ -x "$root/sbin/vivuve-guard" ]] || fail "sbin/vivuve-guard is not executable"
for f in "${guard_fixed[@]}"; do
  [[ ! -e "$stage$f" ]] || fail "a plain install wrote $f outside the prefix"
done
DESTDIR="$stage" cmake --install "$build" --prefix /usr --component guard >/dev/null
for f in "${guard_fixed[@]}"; do
  [[ -f "$stage$f" ]] || fail "the guard component did not install $f"
done
ok "guard: ${#guard_expected[@]} files under the prefix, unit and policy folder with --component guard"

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

man8="$root/share/man/man8/vivuve-guard.8.gz"
warnings="$(gzip -dc "$man8" | LC_ALL=C groff -man -ww -z 2>&1)"
[[ -z "$warnings" ]] || fail "guard manual page: $warnings"
gzip -dc "$man8" | grep -q "^\.TH VIVUVE-GUARD 8 .*\"VivuVE $version\"" ||
  fail "guard manual page header lacks version $version"
for word in 'journalctl \-t vivuve-guard' '\-\-config\-dir' '\-\-mark' '\-\-foreground' \
  'blacklist.d' 'NEVER REFUSED' 'FALLBACK' 'THE TRAY PROGRAM' 'EXIT STATUS'; do
  gzip -dc "$man8" | grep -qF -- "$word" || fail "guard manual page does not speak of $word"
done
ok "guard manual page"

# The unit, checked by systemd itself in a root made of this system's units, the staged
# unit and the staged guard; the manual page it names is looked up among the staged
# ones. Any word from the check (an unknown key, a missing program) fails.
verify_root="$work/verify-root"
mkdir -p "$verify_root/lib/systemd" "$verify_root/usr/sbin"
cp -a /lib/systemd/system "$verify_root/lib/systemd/"
cp "$stage/lib/systemd/system/vivuve-guard.service" "$verify_root/lib/systemd/system/"
cp -a "$root/sbin/vivuve-guard" "$verify_root/usr/sbin/"
# The unit's ExecReload= runs /bin/kill (procps, a dependency of the package).
mkdir -p "$verify_root/bin"
cp -a "$(readlink -f /bin/kill)" "$verify_root/bin/kill"
if ! verify_out="$(MANPATH="$root/share/man" systemd-analyze verify --root="$verify_root" \
  /lib/systemd/system/vivuve-guard.service 2>&1)" || [[ -n "$verify_out" ]]; then
  fail "systemd-analyze verify vivuve-guard.service: $verify_out"
fi
ok "systemd-analyze verify vivuve-guard.service"

copyright="$root/share/doc/vivuve/copyright"
grep -qx 'License: Expat' "$copyright" || fail "copyright file names no Expat (MIT) licence"
grep -qx 'Copyright: 20[0-9][0-9] the VivuVE authors' "$copyright" || fail "copyright file names no holder"
grep -qx ' THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR' "$copyright" ||
  fail "copyright file lacks the licence text"
grep -q '<project_license>MIT</project_license>' "$root/share/metainfo/$app_id.metainfo.xml" ||
  fail "metainfo names no MIT project licence"
ok "copyright file and project licence"

echo "== Debian packages"
rm -f "$build"/vivuve_*.deb "$build"/vivuve-guard_*.deb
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
extra="$(grep -v '/$' <<<"$contents" | sed 's|^\./usr/||' | grep -vxF -f <(printf '%s\n' "${expected[@]}") || true)"
[[ -z "$extra" ]] || fail "package vivuve holds files not its own: $extra"
ok "package vivuve holds no other file (no guard, no system service)"

guard_debs=("$build"/vivuve-guard_*.deb)
[[ ${#guard_debs[@]} -eq 1 && -f "${guard_debs[0]}" ]] || fail "cpack made no vivuve-guard_*.deb"
guard_deb="${guard_debs[0]}"
[[ "$(basename "$guard_deb")" == "vivuve-guard_${version}_${arch}.deb" ]] ||
  fail "unexpected package name $(basename "$guard_deb")"
dpkg-deb --info "$guard_deb" >/dev/null || fail "dpkg-deb --info $guard_deb"
[[ "$(dpkg-deb -f "$guard_deb" Package)" == vivuve-guard ]] || fail "guard package name"
[[ "$(dpkg-deb -f "$guard_deb" Version)" == "$version" ]] || fail "guard package version is not $version"
[[ "$(dpkg-deb -f "$guard_deb" Section)" == admin ]] || fail "guard package section is not admin"
guard_depends="$(dpkg-deb -f "$guard_deb" Depends)"
grep -Eq "(^|, )libsystemd0( |,|$)" <<<"$guard_depends" || fail "guard Depends lacks libsystemd0: $guard_depends"
grep -Eq "(^|, )procps( |,|$)" <<<"$guard_depends" || fail "guard Depends lacks procps: $guard_depends"
! grep -Eq "qt6|libx11" <<<"$guard_depends" || fail "the guard package depends on the desktop: $guard_depends"
[[ "$(dpkg-deb -f "$guard_deb" Description | head -1)" == *"refuses blacklisted programs"* ]] ||
  fail "guard package summary: $(dpkg-deb -f "$guard_deb" Description | head -1)"
guard_control="$work/guard-control"
dpkg-deb --control "$guard_deb" "$guard_control"
for script in postinst prerm postrm; do
  [[ -f "$guard_control/$script" && -x "$guard_control/$script" ]] || fail "guard package: no executable $script"
  sh -n "$guard_control/$script" || fail "guard package: $script is not a valid shell script"
done
grep -q 'deb-systemd-helper enable' "$guard_control/postinst" || fail "guard postinst does not enable the unit"
grep -q 'stop' "$guard_control/prerm" || fail "guard prerm does not stop the unit"
[[ "$(cat "$guard_control/conffiles")" == /etc/vivuve/blacklist.d/README ]] ||
  fail "guard conffiles: $(cat "$guard_control/conffiles" 2>&1)"
guard_contents="$(dpkg-deb --contents "$guard_deb" | awk '{print $NF}' | grep -v '/$')"
guard_all=()
for f in "${guard_expected[@]}"; do guard_all+=("./usr/$f"); done
for f in "${guard_fixed[@]}"; do guard_all+=(".$f"); done
[[ "$(sort <<<"$guard_contents")" == "$(printf '%s\n' "${guard_all[@]}" | sort)" ]] ||
  fail "package vivuve-guard holds $(tr '\n' ' ' <<<"$guard_contents"), not ${guard_all[*]}"
ok "package $(basename "$guard_deb"), Depends: $guard_depends; its ${#guard_all[@]} files and maintainer scripts"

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
for p in vivuve vivuve-guard; do
  if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    echo "$p is already installed on this system: left alone, package install not tried."
    echo "All installation checks passed."
    exit 0
  fi
done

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

echo "== Install the guard's package on this system"
# Its postinst enables the unit (deb-systemd-helper works without a running systemd)
# and starts it only where systemd runs; the policy folder holds no .lst file, so a
# guard started here refuses nothing.
wants=/etc/systemd/system/multi-user.target.wants/vivuve-guard.service
[[ ! -e "$wants" && ! -L "$wants" ]] || fail "$wants exists before the guard package is installed"
guard_installed_by_us=1
apt-get install -y -qq --no-install-recommends "$guard_deb" >/dev/null || fail "apt-get install $guard_deb"
[[ "$(command -v vivuve-guard)" == /usr/sbin/vivuve-guard ]] || fail "vivuve-guard is not on PATH as /usr/sbin/vivuve-guard"
missing_libs="$(ldd /usr/sbin/vivuve-guard | grep 'not found' || true)"
[[ -z "$missing_libs" ]] || fail "guard libraries not found: $missing_libs"
/usr/sbin/vivuve-guard --version | grep -qx "vivuve-guard $version" || fail "vivuve-guard --version is not $version"
[[ "$(readlink "$wants")" == /lib/systemd/system/vivuve-guard.service ]] ||
  fail "the package did not enable the unit: $wants is $(readlink "$wants" || echo missing)"
if ! verify_out="$(systemd-analyze verify /lib/systemd/system/vivuve-guard.service 2>&1)" || [[ -n "$verify_out" ]]; then
  fail "systemd-analyze verify of the installed unit: $verify_out"
fi
mapfile -t guard_listed < <(dpkg -L vivuve-guard)
for f in "${guard_expected[@]}"; do
  printf '%s\n' "${guard_listed[@]}" | grep -qx "/usr/$f" || fail "dpkg -L vivuve-guard lacks /usr/$f"
done
for f in "${guard_fixed[@]}"; do
  printf '%s\n' "${guard_listed[@]}" | grep -qx "$f" || fail "dpkg -L vivuve-guard lacks $f"
done
ok "guard package installed, unit enabled and verified, dpkg -L lists its files"

apt-get purge -y -qq vivuve-guard >/dev/null || fail "apt-get purge vivuve-guard"
guard_installed_by_us=0
status="$(dpkg-query -W -f='${db:Status-Status}' vivuve-guard 2>/dev/null || true)"
[[ -z "$status" || "$status" == not-installed ]] || fail "vivuve-guard still known to dpkg as $status"
for f in "${guard_listed[@]}"; do
  [[ -d "$f" ]] && continue
  [[ ! -e "$f" && ! -L "$f" ]] || fail "left behind after purge: $f"
done
for link in "$wants" /etc/systemd/system/vivuve-guard.service; do
  [[ ! -e "$link" && ! -L "$link" ]] || fail "left behind after purge: $link"
done
ok "guard package purged: no file, enablement or mask of it left"

echo "All installation checks passed."
