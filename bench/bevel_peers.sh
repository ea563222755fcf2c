#!/usr/bin/env bash
# The bevel driver against Blender's whole bevel of the same edges on the
# same 1M-quad grid, both on one thread: our benchmark, then bmesh.ops.bevel
# run headless (-t 1) on the grid and edge pairs the benchmark dumps, and
# the ratios of our medians to Blender's.
#   setup   bench_meshops_bevel_setup, the driver's set-up
#   points  bench_meshops_bevel_points, the probe run (and the points and
#           edge-profile stages serial against the pool)
#
# Usage: bench/bevel_peers.sh setup|points [build dir, default build/bench]
set -uo pipefail

MODE=${1:-}
case "$MODE" in
  setup | points) ;;
  *) echo "usage: $0 setup|points [build dir]"; exit 2 ;;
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

"$BIN" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"
"$BIN" --dump="$WORK" || { echo "dump failed"; exit 1; }
if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
for label in 10k 100k; do
  blender -b --factory-startup -t 1 --python "$ROOT/bench/bevel_setup_peer_blender.py" -- \
    "$WORK/grid.obj" "$WORK/edges_$label.txt" "$label" 2>/dev/null | grep '^blender' | tee -a "$WORK/blender.txt"
done

python3 - "$MODE" "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
mode = sys.argv[1]
ours = {}
for line in open(sys.argv[2]):
    m = re.match(r"Ours/(\w+?)/\d+/real_time_median\s+([\d.]+) ms", line)
    if m:
        ours[m.group(1)] = float(m.group(2))
stage = "probe" if mode == "points" else "setup"
print("\n%-10s %8s %12s %14s %10s" % ("edges", "threads", "ours " + stage, "blender bevel", "ratio"))
for label, edges, median in re.findall(r"blender bevel (\S+) edges=(\d+) best=[\d.]+ median=([\d.]+)",
                                       open(sys.argv[3]).read()):
    key = stage + "_" + label
    if key in ours:
        print("%-10s %8s %9.2f ms %11.2f ms %9.3fx" % (label, "1/1", ours[key], float(median),
                                                    ours[key] / float(median)))
if "stages_1" in ours and "stages_pool" in ours:
    print("stages: one thread %.2f ms, pool %.2f ms, speed-up %.2fx"
          % (ours["stages_1"], ours["stages_pool"], ours["stages_1"] / ours["stages_pool"]))
PY
