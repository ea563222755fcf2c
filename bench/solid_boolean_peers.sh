#!/usr/bin/env bash
# The solid boolean's union of two 200k-triangle spheres against Blender's
# Fast boolean modifier on one thread: bench_foundation_solid_boolean (ours
# on the pool and on one thread), then Blender (-t 1) on the spheres the
# benchmark dumps, timing the modifier's evaluation, and the ratio of
# Blender's median to ours on one thread.
#
# Usage: bench/solid_boolean_peers.sh [build dir, default build/bench] [blender repeats, default 3]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
REPEATS=${2:-3}
BIN=$BUILD/bench/bench_foundation_solid_boolean
WORK=$(mktemp -d /tmp/solid_boolean_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_foundation_solid_boolean >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BIN" | tee "$WORK/ours.txt"

if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
"$BIN" --dump="$WORK" || { echo "dump failed"; exit 1; }
blender -b -t 1 --factory-startup --python "$ROOT/bench/solid_boolean_peer_blender.py" -- "$WORK" "$REPEATS" \
  2>/dev/null | grep '^blender' | tee "$WORK/blender.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = None
for line in open(sys.argv[1]):
    m = re.match(r"BM_Union_OneThread/iterations:\d+/real_time\s+([\d.]+) ms", line)
    if m:
        ours = float(m.group(1))
for line in open(sys.argv[2]):
    m = re.match(r"blender fast union spheres triangles=(\d+) best=[\d.]+ median=([\d.]+)", line)
    if m and ours:
        blender = float(m.group(2))
        print("\n%-36s %7s %9s %11s %8s" % ("against Blender's Fast boolean", "threads", "ours ms", "blender ms", "ratio"))
        print("%-36s %7s %9.2f %11.2f %7.2fx" % ("union, 2 x 200k triangles", "1/1", ours, blender, blender / ours))
PY
