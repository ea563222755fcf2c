#!/usr/bin/env bash
# Carve v1 mode 1 (border rebuild) against mode 2 and against Blender's
# bevel of the same edges of the same 200 subdivided boxes, all on one
# thread: our benchmark, then bmesh.ops.bevel run headless (-t 1,
# bench/bevel_peer_blender.py: offset_type 'WIDTH', width 0.2, only the
# call timed) on the boxes and edge pairs the benchmark dumps, and the
# ratios.
#
# Usage: bench/bevel_carve1_border_peers.sh [build dir, default build/bench]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
TARGET=bench_meshops_bevel_carve1_border
BIN=$BUILD/bench/$TARGET
WORK=$(mktemp -d "/tmp/bevel_carve1_border_peers.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target "$TARGET" >/dev/null || { echo "build failed"; exit 1; }
fi

"$BIN" | tee "$WORK/ours.txt"
"$BIN" --dump="$WORK" || { echo "dump failed"; exit 1; }
if command -v blender >/dev/null; then
  for segments in 1 3; do
    blender -b --factory-startup -t 1 --python "$ROOT/bench/bevel_peer_blender.py" -- \
      "$WORK/boxes.obj" "$WORK/edges.txt" boxes "$segments" 2>/dev/null | grep '^blender' | tee -a "$WORK/blender.txt"
  done
else
  echo "blender not installed: no peer column"
  : >"$WORK/blender.txt"
fi

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"Ours/carve/mode:(\d)/segments:(\d+)/snap:(\d)/iterations:1/real_time\s+([\d.]+) ms", line)
    if m:
        ours[(m.group(1), m.group(2), m.group(3))] = float(m.group(4))
blender = {seg: float(med) for seg, med in
           re.findall(r"blender bevel boxes_(\d+) edges=\d+ best=[\d.]+ median=([\d.]+)", open(sys.argv[2]).read())}
print("\n%-9s %-8s %13s %13s %13s %14s %15s" % ("segments", "snap", "mode 1 1 thr", "mode 2 1 thr",
      "blender 1 thr", "mode1/mode2", "blender/mode1"))
for seg in ("1", "3"):
    for snap in ("1", "0"):
        m1, m2, b = ours.get(("1", seg, snap)), ours.get(("2", seg, "1")), blender.get(seg)
        if m1 and m2:
            print("%-9s %-8s %10.2f ms %10.2f ms %13s %13.2fx %14s" % (seg, snap, m1, m2, "%.2f ms" % b if b else "-",
                  m1 / m2, "%.2fx" % (b / m1) if b else "-"))
PY
