#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing VivuVE needs.
# Idempotent: packages already present are left alone.
#   scripts/install-deps.sh          run-time and build packages
#   scripts/install-deps.sh --test   also the test, sanitizer and Windows cross-build packages
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-svg-dev
  libsystemd-dev libx11-dev libssl-dev
  xvfb xauth trayer x11-utils dbus dbus-x11
  qt6-qpa-plugins qt6-wayland
  librsvg2-bin
)
test_pkgs=(
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-format
  python3-dbusmock python3-dbus python3-gi
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64
  wine wine64
  imagemagick strace valgrind procps
  systemd ansible-core
  desktop-file-utils appstream
  dpkg-dev file xdotool
  weston xwayland
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
)

want=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then
  want+=("${test_pkgs[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
