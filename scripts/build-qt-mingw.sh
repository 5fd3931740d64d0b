#!/usr/bin/env bash
# Cross-builds a static, minimal Qt (Core, Gui, Widgets, the windows platform plugin and
# the Vista style) for 64-bit Windows from Debian's qt6-base source package, with
# Debian's MinGW-w64 posix toolchain and the host tools of qt6-base-dev-tools.
# The result is cached outside the clone and reused while the version and the
# configure options stay the same. The last line printed is the install prefix.
#   scripts/build-qt-mingw.sh            build (or reuse) and print the prefix
#   VIVUVE_QT_CACHE=/some/dir scripts/build-qt-mingw.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${VIVUVE_QT_CACHE:-/var/cache/vivuve}
jobs=${VIVUVE_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

need=(qt6-base-dev qt6-base-dev-tools g++-mingw-w64-x86-64-posix binutils-mingw-w64
  cmake ninja-build dpkg-dev xz-utils)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The cross-built Qt must be the version of the host tools it is built against.
deb_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
qt_version=${deb_version%%+*}
qt_version=${qt_version#*:}

toolchain_text="set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
"

options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
  -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_style_windowsvista=ON
  # OpenGL off means also no dynamic OpenGL.
  -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF
  # Direct2D off needs DirectWrite 3 off as well.
  -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
  # The Debian source has no wintab.
  -DFEATURE_tabletevent=OFF
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_opengl_widget=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF
  -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_libpng=OFF -DFEATURE_system_doubleconversion=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_jpeg=OFF
)

hash=$(printf '%s\n' "$deb_version" "$toolchain_text" "${options[@]}" | sha256sum | cut -c1-12)
prefix="$cache/qt-mingw-$qt_version-$hash"

if [[ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]]; then
  echo "Qt $qt_version for MinGW-w64 (cached):" >&2
  echo "$prefix"
  exit 0
fi

"${sudo_cmd[@]}" mkdir -p "$cache"
if [[ ! -w "$cache" ]]; then "${sudo_cmd[@]}" chown "$(id -u):$(id -g)" "$cache"; fi

# One build at a time per cache; a second caller waits and then reuses the result.
exec 9>"$cache/.qt-mingw.lock"
flock 9
if [[ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]]; then
  echo "Qt $qt_version for MinGW-w64 (built meanwhile):" >&2
  echo "$prefix"
  exit 0
fi

work="$cache/work-$qt_version-$hash"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# Debian's source packages: a deb-src entry beside every deb entry, if none exists yet.
if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
  src_list=/etc/apt/sources.list.d/vivuve-deb-src.sources
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" && "$f" != "$src_list" ]] || continue
    grep -q 'deb.debian.org\|debian' "$f" || continue
    sed -e 's/^Types:.*deb\b.*/Types: deb-src/' "$f" >>"$tmp"
    echo >>"$tmp"
  done
  legacy_src=""
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    legacy_src+=$(sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' "$f")$'\n'
  done
  if [[ -s "$tmp" ]]; then
    "${sudo_cmd[@]}" install -m 644 "$tmp" "$src_list"
  fi
  if [[ -n "${legacy_src//$'\n'/}" ]]; then
    printf '%s' "$legacy_src" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/vivuve-deb-src.list >/dev/null
  fi
  rm -f "$tmp"
  "${sudo_cmd[@]}" apt-get update -qq
fi

echo "== fetching the qt6-base source package" >&2
(cd "$work" && apt-get source -qq "qt6-base=$deb_version" >&2) ||
  (cd "$work" && apt-get source -qq qt6-base >&2)
src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'qt6-base-*' | head -n1)
[[ -n "$src" ]] || { echo "qt6-base source not unpacked" >&2; exit 1; }

printf '%s' "$toolchain_text" >"$work/toolchain.cmake"

echo "== configuring Qt $qt_version for $triple" >&2
cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}" >"$work/configure.log" 2>&1 ||
  { tail -n 60 "$work/configure.log" >&2; exit 1; }

echo "== building Qt ($jobs jobs)" >&2
nice -n 10 cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log" >&2; exit 1; }

echo "== installing into $prefix" >&2
rm -rf "$prefix"
cmake --install "$work/build" >"$work/install.log" 2>&1 ||
  { tail -n 30 "$work/install.log" >&2; rm -rf "$prefix"; exit 1; }
[[ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]] || { echo "Qt install incomplete" >&2; exit 1; }

echo "Qt $qt_version for MinGW-w64 built:" >&2
echo "$prefix"
