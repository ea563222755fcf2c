#!/usr/bin/env bash
# Carve v2 on its strips path against its rows path (one binary, the same
# 1,300 boxes and 10,000 box edges, 3 segments, both on one thread) and
# Blender 3.4's bmesh.ops.bevel of the same edges (-t 1, offset_type 'WIDTH',
# only the call; bench/meshops_carve2_rows_blender.py), with the ratios of
# the medians.
#
# Usage: bench/meshops_carve2_strips_peers.sh [build dir, default build/bench]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
TARGET=bench_meshops_carve2_rows
BIN=$BUILD/bench/$TARGET
WORK=$(mktemp -d "/tmp/carve2_strips_peers.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target "$TARGET" >/dev/null || { echo "build failed"; exit 1; }
fi

"$BIN" --benchmark_filter='BM_Carve2_(Rows|Strips)' --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  | tee "$WORK/ours.txt"
"$BIN" --dump="$WORK" || { echo "dump failed"; exit 1; }
if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
blender -b --factory-startup -t 1 --python "$ROOT/bench/meshops_carve2_rows_blender.py" -- \
  "$WORK/boxes.obj" "$WORK/edges.txt" 3 2>/dev/null | grep '^blender bmesh' | tee "$WORK/peer.txt"
strips=$(awk '/BM_Carve2_Strips\/real_time_median/ {print $2}' "$WORK/ours.txt")
rows=$(awk '/BM_Carve2_Rows\/real_time_median/ {print $2}' "$WORK/ours.txt")
ops=$(sed -n 's/^blender bmesh.ops.bevel.*median=\([0-9.]*\).*/\1/p' "$WORK/peer.txt")
[ -n "$strips" ] && [ -n "$rows" ] && awk -v s="$strips" -v r="$rows" 'BEGIN {printf "strips / rows: %.2fx (goal at most 2x)\n", s / r}'
[ -n "$strips" ] && [ -n "$ops" ] && awk -v s="$strips" -v p="$ops" 'BEGIN {printf "bmesh.ops.bevel / strips: %.2fx (goal at least 1.0x)\n", p / s}'
