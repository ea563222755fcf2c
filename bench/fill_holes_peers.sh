#!/usr/bin/env bash
# Hole filling against both peers on the same 50-hole mesh (rims of 20 to
# 2,000 points): bench_meshops_fill_holes (ours on 1 thread and on the pool,
# and CGAL's triangulate_hole on the rims of 1,000 points or more, with the
# ratio table), then Blender's bmesh.ops.holes_fill run headless on the mesh
# the benchmark dumps, timing only the call, and the ratio of Blender's
# median to ours (one polygon per hole, as Blender fills, and triangulated),
# each with its thread count.
#
# Usage: bench/fill_holes_peers.sh [build dir, default build/bench]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
BIN=$BUILD/bench/bench_meshops_fill_holes
WORK=$(mktemp -d /tmp/fill_holes_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_meshops_fill_holes >/dev/null || { echo "build failed"; exit 1; }
fi

"$BIN" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"

"$BIN" --dump="$WORK/holes.obj" || { echo "dump failed"; exit 1; }
if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
blender -b --factory-startup --python "$ROOT/bench/fill_holes_peer_blender.py" -- "$WORK/holes.obj" 2>/dev/null |
  grep '^blender' | tee "$WORK/blender.txt"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"(Ours/\S+?)/real_time_median\s+([\d.]+) ms.*\s(\d+)\s*$", line)
    if m:
        ours[m.group(1)] = (float(m.group(2)), m.group(3))
b = open(sys.argv[2]).read()
runs = re.findall(r"blender holes_fill (\S+) faces_added=\d+ best=[\d.]+ median=([\d.]+)", b)
if not runs:
    sys.exit("no Blender figure")
print("\n%-34s %-16s %7s %9s %11s %8s" % ("against Blender holes_fill", "Blender's edges", "threads", "ours ms", "blender ms", "ratio"))
for edges, median in runs:
    blender = float(median)
    for name in ("Ours/all_polygons_1thread", "Ours/all_1thread", "Ours/all_pooled"):
        if name in ours:
            ms, threads = ours[name]
            print("%-34s %-16s %4s/1 %9.2f %11.2f %7.2fx" % (name, edges, threads, ms, blender, blender / ms))
PY
