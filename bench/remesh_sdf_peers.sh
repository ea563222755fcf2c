#!/usr/bin/env bash
# The whole SDF remesh of the one-million-triangle sphere at the default
# detail (resolution 264) against Blender's Remesh modifier in VOXEL mode at
# the same voxel size, both on one core (taskset -c 0; ours serial, Blender
# -t 1), then the Hausdorff distance of both results to the sphere (CGAL).
#
# Usage: bench/remesh_sdf_peers.sh [build dir, default build/bench]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
BIN=$BUILD/bench/bench_remesh_sdf
WORK=$(mktemp -d /tmp/remesh_sdf_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_remesh_sdf >/dev/null || { echo "build failed"; exit 1; }
fi

uptime
taskset -c 0 "$BIN" --dump="$WORK" | tee "$WORK/ours.txt" || { echo "dump failed"; exit 1; }
VOXEL=$(sed -n 's/.*voxel=\([0-9.e-]*\).*/\1/p' "$WORK/ours.txt")
if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
taskset -c 0 blender -b --factory-startup -t 1 --python "$ROOT/bench/remesh_sdf_peer_blender.py" -- \
  "$WORK/sphere.obj" "$VOXEL" "$WORK/blender.obj" 2>/dev/null | grep '^blender' | tee "$WORK/blender.txt"
"$BIN" --hausdorff "$WORK/sphere.obj" "$WORK/ours.obj" "$WORK/blender.obj"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = float(re.search(r"best=([\d.]+)", open(sys.argv[1]).read()).group(1))
peer = float(re.search(r"best=([\d.]+)", open(sys.argv[2]).read()).group(1))
print("remesh at detail 0.5, one core each: Blender's time over ours %.2fx (1 vs 1 thread)" % (peer / ours))
PY
