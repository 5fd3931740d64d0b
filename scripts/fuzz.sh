#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs the blacklist reader's
# fuzzer for a bounded time.
#   scripts/fuzz.sh [SECONDS]    default 30
# Exits non-zero when the fuzzer finds a fault; the input that caused it is left in
# build-fuzz/fuzz-artifacts/.
set -euo pipefail

seconds="${1:-30}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVIVUVE_FUZZ=ON -DVIVUVE_BUILD_GUI=OFF -DVIVUVE_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target blacklist_split_fuzz -j2

seeds="$build/fuzz-seeds/blacklist"
corpus="$build/fuzz-corpus/blacklist"
artifacts="$build/fuzz-artifacts/"
mkdir -p "$seeds" "$corpus" "$artifacts"

seed() { printf "$2" >"$seeds/$1"; }
seed empty ''
seed crlf-two 'a.exe\r\nb.exe'
seed lf-lf 'a.exe\n\nb.exe\r\n'
seed single-crlf '\r\n'
seed lf-cr 'a\n\rb\r'
seed lone-cr 'a\rb\r'
seed blanks '  a.exe \r\n\t\r\n'
seed bom '\xef\xbb\xbfa.exe\r\n'
seed utf16 '\xff\xfea\x00.\x00e\x00x\x00e\x00\r\x00\n\x00'
seed nul-mid 'a.exe\r\nb\x00c.exe\r\n'
seed high '\xe9\x80\xff\r\n'

"$build/tests/fuzz/blacklist_split_fuzz" \
  -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$artifacts" "$corpus" "$seeds"
