#!/usr/bin/env bash
# Whole-process throughput of `tavo codes` on a large program file, with the
# peak memory of the process: bench/codes_process.sh [SIZE_MB] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb="${1:-100}"
build="${2:-build/release}"
tavo="$build/app/tavo"
[ -x "$tavo" ] || scripts/build "$(basename "$build")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# An NC-like text: blocks of G-code with CR LF line ends.
python3 - "$work/in.nc" "$size_mb" <<'PY'
import sys
block = b"".join(b"N%05d G01 X%07.3f Y%07.3f Z-2.500 F1200\r\n" % (i, i * 0.25, i * 0.5) for i in range(2000))
target = int(sys.argv[2]) * 1024 * 1024
with open(sys.argv[1], "wb") as f:
    written = 0
    while written < target:
        f.write(block)
        written += len(block)
PY

for pair in "ASCII ISO" "ISO ASCII" "ASCII EIA"; do
  set -- $pair
  python3 - "$tavo" "$1" "$2" "$work/in.nc" "$work/out.nc" <<'PY'
import os, resource, subprocess, sys, time
tavo, src, dst, inp, out = sys.argv[1:]
start = time.monotonic()
subprocess.run([tavo, "codes", "--from", src, "--to", dst, inp, out], check=True)
secs = time.monotonic() - start
mb = os.path.getsize(inp) / 1e6
rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(f"tavo codes {src:>5} -> {dst:<5} {mb:8.1f} MB in {secs:6.3f} s = {mb / secs:8.1f} MB/s, peak RSS {rss} KiB")
PY
done
