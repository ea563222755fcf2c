#!/usr/bin/env bash
# The whole uncarved bevel against Blender's bmesh.ops.bevel of the same
# edges on the same 1M-quad grid: bench_meshops_bevel_classic (ours, one
# thread and the pool), then Blender headless (-t 1) at 1 and 3 segments on
# the grid and edges the benchmark dumps; prints both ratios.
#
# Usage: bench/bevel_classic_peers.sh [build dir, default build/bench]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
BIN=$BUILD/bench/bench_meshops_bevel_classic
WORK=$(mktemp -d /tmp/bevel_classic_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_meshops_bevel_classic >/dev/null || { echo "build failed"; exit 1; }
fi

"$BIN" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"
"$BIN" --dump="$WORK" || { echo "dump failed"; exit 1; }
if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
for label in 10k 100k; do
  for segments in 1 3; do
    blender -b --factory-startup -t 1 --python "$ROOT/bench/bevel_classic_peer_blender.py" -- \
      "$WORK/grid.obj" "$WORK/edges_$label.txt" "$label" "$segments" 2>/dev/null | grep '^blender' |
      tee -a "$WORK/blender.txt"
  done
done

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"Ours/bevel/stride:(\d+)/segments:(\d+)/serial:(\d)/real_time_median\s+([\d.]+) ms", line)
    if m:
        label = "10k" if m.group(1) == "10" else "100k"
        ours[(label + "_" + m.group(2), m.group(3))] = float(m.group(4))
print("\n%-10s %12s %12s %14s %12s %12s" % ("case", "ours 1 thr", "ours pool", "blender 1 thr",
                                            "blender/ours", "pool speedup"))
for label, edges, median in re.findall(r"blender bevel (\S+) edges=(\d+) best=[\d.]+ median=([\d.]+)",
                                       open(sys.argv[2]).read()):
    one, pool = ours.get((label, "1")), ours.get((label, "0"))
    if one and pool:
        print("%-10s %9.2f ms %9.2f ms %11.2f ms %11.2fx %11.2fx" % (label, one, pool, float(median),
                                                                  float(median) / one, one / pool))
PY
