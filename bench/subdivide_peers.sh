#!/usr/bin/env bash
# Catmull-Clark, 2 levels, of a 100k-quad torus: bench_meshops_subdivide
# (ours on one thread and on the pool beside OpenMesh 9 on one thread, with
# those ratios), then Blender's Subdivision Surface modifier applied headless
# on the torus the benchmark dumps, timing only the apply, once pinned to one
# processor (taskset -c 0) and once on every processor, and the ratios of
# Blender's median to ours: pinned Blender against ours on one thread,
# unpinned Blender against ours on the pool, each with both thread counts
# and the processor time Blender used over its wall time.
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
for pin in pinned unpinned; do
  run=(blender)
  [ "$pin" = pinned ] && run=(taskset -c 0 blender)
  "${run[@]}" -b --factory-startup --python "$ROOT/bench/subdivide_peer_blender.py" -- "$WORK/torus.bin" 2 \
    "$REPEATS" 2>/dev/null | grep '^blender' | sed "s/^/$pin /" | tee -a "$WORK/blender.txt"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"BM_Ours/(1thread|pooled)/real_time_median\s+([\d.]+) ms.*\s(\d+)\s*$", line)
    if m:
        ours[m.group(1)] = (float(m.group(2)), m.group(3))
print("\n%-40s %9s %9s %11s %6s %8s" % ("against Blender subsurf apply", "threads", "ours ms", "blender ms", "cores",
                                          "ratio"))
for line in open(sys.argv[2]):
    m = re.match(r"(pinned|unpinned) blender subsurf .*threads=(\d+) cores=([\d.]+) best=[\d.]+ median=([\d.]+)",
                 line)
    kind = {"pinned": "1thread", "unpinned": "pooled"}[m.group(1)] if m else None
    if m and kind in ours:
        blender, (ms, threads) = float(m.group(4)), ours[kind]
        print("%-40s %4s/%-4s %9.2f %11.2f %6s %7.2fx" % ("Catmull-Clark x2, 100k quads, " + kind, threads,
                                                          m.group(2), ms, blender, m.group(3), blender / ms))
PY
