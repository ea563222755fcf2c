#!/usr/bin/env bash
# Catmull-Clark, 2 levels, of a 100k-quad torus: bench_meshops_subdivide
# (ours on the pool beside OpenMesh 9 on one thread, with that ratio), then
# Blender's Subdivision Surface modifier applied headless on the torus the
# benchmark dumps, timing only the apply, and the ratio of Blender's median
# to ours, each with its thread count.
#
# Usage: bench/subdivide_peers.sh [build dir, default build/bench] [blender repeats, default 5]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
REPEATS=${2:-5}
BIN=$BUILD/bench/bench_meshops_subdivide
WORK=$(mktemp -d /tmp/subdivide_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_meshops_subdivide >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BIN" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"

if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
"$BIN" --dump="$WORK/torus.bin" || { echo "dump failed"; exit 1; }
blender -b --factory-startup --python "$ROOT/bench/subdivide_peer_blender.py" -- "$WORK/torus.bin" 2 "$REPEATS" \
  2>/dev/null | grep '^blender' | tee "$WORK/blender.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = None
for line in open(sys.argv[1]):
    m = re.match(r"BM_Ours/real_time_median\s+([\d.]+) ms.*\s(\d+)\s*$", line)
    if m:
        ours = (float(m.group(1)), m.group(2))
for line in open(sys.argv[2]):
    m = re.match(r"blender subsurf .*threads=(\d+) best=[\d.]+ median=([\d.]+)", line)
    if m and ours:
        blender = float(m.group(2))
        print("\n%-36s %9s %9s %11s %8s" % ("against Blender subsurf apply", "threads", "ours ms", "blender ms", "ratio"))
        print("%-36s %4s/%-4s %9.2f %11.2f %7.2fx" % ("Catmull-Clark x2, 100k quads", ours[1], m.group(1), ours[0],
                                                    blender, blender / ours[0]))
PY
