#!/usr/bin/env bash
# Builds VivuVE for 64-bit Windows against the static MinGW Qt (built or reused by
# scripts/build-qt-mingw.sh) and packs it: an NSIS installer and a portable zip.
#   scripts/package-windows.sh [BUILD_DIR]     default BUILD_DIR: build-win64-gui
# Writes BUILD_DIR/vivuve-<version>-setup.exe and BUILD_DIR/vivuve-<version>-win64.zip.
# Extra CMake options may be given in VIVUVE_WINDOWS_CMAKE_OPTIONS.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win64-gui}")
jobs=${VIVUVE_JOBS:-$(nproc)}

missing=()
for p in nsis zip librsvg2-bin g++-mingw-w64-x86-64-posix; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

qt=$("$root/scripts/build-qt-mingw.sh" | tail -n1)
qt_version=$(basename "$qt" | sed -n 's/^qt-mingw-\([0-9.]*\)-.*/\1/p')

echo "== configure and build $build against $qt"
read -r -a extra <<<"${VIVUVE_WINDOWS_CMAKE_OPTIONS:-}"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr \
  -DCMAKE_BUILD_TYPE=Release -DVIVUVE_WERROR=ON -DVIVUVE_BUILD_GUI=ON "${extra[@]}"
cmake --build "$build" -j "$jobs"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
stage="$build/stage/vivuve-$version"
rm -rf "$build/stage"
mkdir -p "$stage/licenses"
x86_64-w64-mingw32-strip -o "$stage/vivuve.exe" "$build/app/vivuve.exe"
x86_64-w64-mingw32-strip -o "$stage/vivuve-guard.exe" "$build/guard/vivuve-guard.exe"

# Text files with Windows line ends.
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
crlf "$root/LICENSE" "$stage/LICENSE.txt"
crlf /usr/share/common-licenses/LGPL-3 "$stage/licenses/Qt-LGPL-3.0.txt"
crlf /usr/share/common-licenses/GPL-3 "$stage/licenses/GPL-3.0.txt"
qt_deb=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
cat >"$stage/licenses/Qt-source.txt.in" <<TEXT
VivuVE for Windows contains the Qt $qt_version libraries Qt Core, Qt Gui and Qt Widgets,
with the windows platform plugin and the windowsvista style, linked statically.
Qt is licensed under the GNU Lesser General Public License version 3 (Qt-LGPL-3.0.txt,
which builds on the GNU General Public License version 3, GPL-3.0.txt).

The Qt source code used is Debian's source package qt6-base, version $qt_deb:
  https://deb.debian.org/debian/pool/main/q/qt6-base/
  (apt-get source qt6-base=$qt_deb)
Upstream: https://download.qt.io/archive/qt/${qt_version%.*}/$qt_version/submodules/
It was configured and built by scripts/build-qt-mingw.sh of the VivuVE sources, which
lists every option used. VivuVE's own source code is under the MIT License (LICENSE.txt);
with it and a modified Qt, the program can be rebuilt and relinked
(scripts/package-windows.sh).
TEXT
crlf "$stage/licenses/Qt-source.txt.in" "$stage/licenses/Qt-source.txt"
rm "$stage/licenses/Qt-source.txt.in"
cat >"$stage/README.txt.in" <<TEXT
VivuVE $version for Windows (64-bit)

VivuVE keeps unwanted programs from running. It sits in the notification area, lists
the running processes and keeps a blacklist of executable names in the file
blacklist.lst in its working folder; once a second it terminates every running process
whose name is on the blacklist.

Start vivuve.exe; /H or /HIDE as the first argument starts it with its window hidden.
The program asks for administrator rights. Licences: LICENSE.txt and licenses\\.

The installer's optional component "System guard" installs vivuve-guard.exe as the
Windows service vivuve-guard: once a second it ends, for every user but the
administrators, the programs listed in %ProgramData%\\VivuVE\\blacklist.lst and
blacklist.d\\*.lst (taken only while no ordinary user may change them). Windows cannot
refuse a program before it runs without a driver; the guard ends it instead. Its records
are in the Application event log. vivuve-guard.exe --help lists its commands.
TEXT
crlf "$stage/README.txt.in" "$stage/README.txt"
rm "$stage/README.txt.in"

setup="$build/vivuve-$version-setup.exe"
zip="$build/vivuve-$version-win64.zip"
echo "== installer $setup"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup" \
  "$root/packaging/windows/vivuve.nsi"
echo "== portable zip $zip"
rm -f "$zip"
(cd "$build/stage" && zip -q -r -X "$zip" "vivuve-$version")
echo "$setup"
echo "$zip"
