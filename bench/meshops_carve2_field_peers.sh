#!/usr/bin/env bash
# The carve v2 stages from the selection to the clamp against Blender's
# whole bevel of the same edges, both on one thread: our benchmark
# (bench_meshops_carve2_field, which also times the field against Boost
# Graph's Dijkstra in the same run), then bmesh.ops.bevel run headless
# (-t 1, bench/bevel_peer_blender.py, 3 segments) on the boxes and edge
# pairs the benchmark dumps, and the ratio of the medians.
#
# Usage: bench/meshops_carve2_field_peers.sh [build dir, default build/bench]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
TARGET=bench_meshops_carve2_field
BIN=$BUILD/bench/$TARGET
WORK=$(mktemp -d "/tmp/carve2_field_peers.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target "$TARGET" >/dev/null || { echo "build failed"; exit 1; }
fi

"$BIN" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"
"$BIN" --dump="$WORK" || { echo "dump failed"; exit 1; }
if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
blender -b --factory-startup -t 1 --python "$ROOT/bench/bevel_peer_blender.py" -- \
  "$WORK/boxes.obj" "$WORK/edges.txt" carve2 3 2>/dev/null | grep '^blender bevel' | tee "$WORK/peer.txt"
ours=$(awk '/BM_Carve2_SelectToClamp\/real_time_median/ {print $2}' "$WORK/ours.txt")
peer=$(sed -n 's/.*median=\([0-9.]*\).*/\1/p' "$WORK/peer.txt")
field=$(awk '/BM_Carve2_Field\/real_time_median/ {print $2}' "$WORK/ours.txt")
boost=$(awk '/BM_Carve2_Field_BoostDijkstra\/real_time_median/ {print $2}' "$WORK/ours.txt")
[ -n "$ours" ] && [ -n "$peer" ] && awk -v o="$ours" -v p="$peer" 'BEGIN {printf "select to clamp / blender bevel: %.3fx (goal at most 0.25x)\n", o / p}'
[ -n "$field" ] && [ -n "$boost" ] && awk -v f="$field" -v b="$boost" 'BEGIN {printf "boost dijkstra / field: %.3fx (goal at least 1.0x)\n", b / f}'
