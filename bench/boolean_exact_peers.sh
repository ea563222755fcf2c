#!/usr/bin/env bash
# The exact boolean's sphere union beside both peers: bench_foundation_boolean_exact
# (ours on 1 thread and on the pool, CGAL's corefine_and_compute_union on 1
# thread, manifold-3d's WebAssembly build in node on 1 thread, with the ratio
# table), then Blender's Exact boolean on the same two
# spheres (dumped by the benchmark) run headless with as many threads as our
# pool, timing only the modifier's evaluation, and the ratio of Blender's
# median to our pool's, each with its thread count.
#
# Usage: bench/boolean_exact_peers.sh [build dir, default build/bench]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
BIN=$BUILD/bench/bench_foundation_boolean_exact
WORK=$(mktemp -d /tmp/boolean_exact_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_foundation_boolean_exact >/dev/null || { echo "build failed"; exit 1; }
fi

# manifold-3d as scripts/install-deps.sh bench-peers installs it, unless named.
export BRIM_MANIFOLD_MODULES=${BRIM_MANIFOLD_MODULES:-$ROOT/build/npm/node_modules}
"$BIN" | tee "$WORK/ours.txt"
"$BIN" --dump="$WORK/spheres" || { echo "dump failed"; exit 1; }
if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
THREADS=$(grep -oP 'BM_UnionOursAllThreads\S*\s.*threads=\K[0-9.]+' "$WORK/ours.txt" | head -1)
THREADS=${THREADS%.*}
THREADS=${THREADS:-$(nproc)}
blender -b --factory-startup -t "$THREADS" --python "$ROOT/tests/foundation/exact/blender/exact_boolean_blender.py" \
  -- --time "$WORK/spheres_a.obj" "$WORK/spheres_b.obj" 2>/dev/null | grep '^blender' | tee "$WORK/blender.txt"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" "$THREADS" <<'PY'
import re, sys
ours = None
for line in open(sys.argv[1]):
    m = re.match(r"BM_UnionOursAllThreads\S*\s+([\d.]+) ms", line)
    if m:
        ours = float(m.group(1))
theirs = None
for line in open(sys.argv[2]):
    m = re.search(r"median=([\d.]+)", line)
    if m:
        theirs = float(m.group(1))
if ours and theirs:
    print("sphere union: ours over Blender's Exact boolean, %s threads each: %.2fx (ours %.1f ms, Blender %.1f ms)"
          % (sys.argv[3], theirs / ours, ours, theirs))
PY
