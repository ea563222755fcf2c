#!/usr/bin/env bash
# The bevel against Blender's whole bevel of the same edges on the same
# 1M-quad grid, both on one thread: our benchmark, then bmesh.ops.bevel run
# headless (-t 1, bench/bevel_peer_blender.py) on the grid and edge pairs
# the benchmark dumps, and the ratios of the medians.
#   setup    bench_meshops_bevel_setup, the driver's set-up
#   points   bench_meshops_bevel_points, the probe run (and the points and
#            edge-profile stages serial against the pool)
#   classic  bench_meshops_bevel_classic, the whole uncarved bevel on one
#            thread and on the pool, at 1 and 3 segments
#
# Usage: bench/bevel_peers.sh setup|points|classic [build dir, default build/bench]
set -uo pipefail

MODE=${1:-}
case "$MODE" in
  setup | points) SEGMENTS="" REPETITIONS=5 ;;
  classic) SEGMENTS="1 3" REPETITIONS=3 ;;
  *) echo "usage: $0 setup|points|classic [build dir]"; exit 2 ;;
esac
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$ROOT/build/bench}
TARGET=bench_meshops_bevel_$MODE
BIN=$BUILD/bench/$TARGET
WORK=$(mktemp -d "/tmp/bevel_${MODE}_peers.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target "$TARGET" >/dev/null || { echo "build failed"; exit 1; }
fi

"$BIN" --benchmark_repetitions=$REPETITIONS --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"
"$BIN" --dump="$WORK" || { echo "dump failed"; exit 1; }
if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
for label in 10k 100k; do
  if [ -z "$SEGMENTS" ]; then
    blender -b --factory-startup -t 1 --python "$ROOT/bench/bevel_peer_blender.py" -- \
      "$WORK/grid.obj" "$WORK/edges_$label.txt" "$label" 2>/dev/null | grep '^blender' | tee -a "$WORK/blender.txt"
  else
    for segments in $SEGMENTS; do
      blender -b --factory-startup -t 1 --python "$ROOT/bench/bevel_peer_blender.py" -- \
        "$WORK/grid.obj" "$WORK/edges_$label.txt" "$label" "$segments" 2>/dev/null | grep '^blender' |
        tee -a "$WORK/blender.txt"
    done
  fi
done

python3 - "$MODE" "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
mode = sys.argv[1]
blender = re.findall(r"blender bevel (\S+) edges=(\d+) best=[\d.]+ median=([\d.]+)", open(sys.argv[3]).read())
ours = {}
for line in open(sys.argv[2]):
    if mode == "classic":
        m = re.match(r"Ours/bevel/stride:(\d+)/segments:(\d+)/serial:(\d)/real_time_median\s+([\d.]+) ms", line)
        if m:
            label = "10k" if m.group(1) == "10" else "100k"
            ours[(label + "_" + m.group(2), m.group(3))] = float(m.group(4))
    else:
        m = re.match(r"Ours/(\w+?)/\d+/real_time_median\s+([\d.]+) ms", line)
        if m:
            ours[m.group(1)] = float(m.group(2))
if mode == "classic":
    print("\n%-10s %12s %12s %14s %12s %12s" % ("case", "ours 1 thr", "ours pool", "blender 1 thr",
                                                "blender/ours", "pool speedup"))
    for label, edges, median in blender:
        one, pool = ours.get((label, "1")), ours.get((label, "0"))
        if one and pool:
            print("%-10s %9.2f ms %9.2f ms %11.2f ms %11.2fx %11.2fx" % (label, one, pool, float(median),
                                                                      float(median) / one, one / pool))
else:
    stage = "probe" if mode == "points" else "setup"
    print("\n%-10s %8s %12s %14s %10s" % ("edges", "threads", "ours " + stage, "blender bevel", "ratio"))
    for label, edges, median in blender:
        key = stage + "_" + label
        if key in ours:
            print("%-10s %8s %9.2f ms %11.2f ms %9.3fx" % (label, "1/1", ours[key], float(median),
                                                        ours[key] / float(median)))
    if "stages_1" in ours and "stages_pool" in ours:
        print("stages: one thread %.2f ms, pool %.2f ms, speed-up %.2fx"
              % (ours["stages_1"], ours["stages_pool"], ours["stages_1"] / ours["stages_pool"]))
PY
