#!/usr/bin/env bash
# Carve v2 on its rows path against our classic bevel (one binary, both on
# one thread) and Blender 3.4's bmesh.ops.bevel and Bevel modifier of the
# same edges (-t 1, bench/meshops_carve2_rows_blender.py, 3 segments), with
# the ratios of the medians.
#
# Usage: bench/meshops_carve2_rows_peers.sh [build dir, default build/bench]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
TARGET=bench_meshops_carve2_rows
BIN=$BUILD/bench/$TARGET
WORK=$(mktemp -d "/tmp/carve2_rows_peers.XXXXXX")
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
blender -b --factory-startup -t 1 --python "$ROOT/bench/meshops_carve2_rows_blender.py" -- \
  "$WORK/boxes.obj" "$WORK/edges.txt" 3 2>/dev/null | grep '^blender ' | tee "$WORK/peer.txt"
ours=$(awk '/BM_Carve2_Rows\/real_time_median/ {print $2}' "$WORK/ours.txt")
classic=$(awk '/BM_ClassicBevel\/real_time_median/ {print $2}' "$WORK/ours.txt")
ops=$(sed -n 's/^blender bmesh.ops.bevel.*median=\([0-9.]*\).*/\1/p' "$WORK/peer.txt")
mod=$(sed -n 's/^blender modifier.*median=\([0-9.]*\).*/\1/p' "$WORK/peer.txt")
[ -n "$ours" ] && [ -n "$classic" ] && awk -v o="$ours" -v c="$classic" 'BEGIN {printf "carve v2 / classic: %.2fx (goal at most 2x)\n", o / c}'
[ -n "$ours" ] && [ -n "$ops" ] && awk -v o="$ours" -v p="$ops" 'BEGIN {printf "bmesh.ops.bevel / carve v2: %.2fx (goal at least 1.0x)\n", p / o}'
[ -n "$ours" ] && [ -n "$mod" ] && awk -v o="$ours" -v p="$mod" 'BEGIN {printf "modifier / carve v2: %.2fx (goal at least 1.0x)\n", p / o}'
