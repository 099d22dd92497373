#!/usr/bin/env bash
# Peak resident memory of storing and sending a program through a channel's
# file level, for a 2 MB and a 200 MB program: bench/file_memory.sh [BUILD_DIR]
# (a release build; default build/release). The data streams, so the two
# peaks should be the same within a little.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target tavo_file_memory >/dev/null
memory="$build/bench/tavo_file_memory"

peak() {
  local out
  out="$("$memory" "$1")" || { printf '%s\n' "$out" >&2; echo "tavo_file_memory $1 failed" >&2; exit 1; }
  printf '%s\n' "$out" >&2
  printf '%s\n' "$out" | sed -n 's/^peak RSS \([0-9.]*\) MB$/\1/p'
}

small="$(peak 2)"
large="$(peak 200)"
echo "peak RSS 2 MB: $small MB, 200 MB: $large MB"
# More than 8 MB of difference means something grows with the program.
awk -v s="$small" -v l="$large" 'BEGIN { exit (l - s > 8) ? 1 : 0 }'
