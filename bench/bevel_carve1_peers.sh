#!/usr/bin/env bash
# Carve v1 mode 2 against Blender's bevel of the same 10,000 edges of the
# same waved grid, both on one thread, beside our uncarved bevel on one thread
# and the cut stage on the pool against one thread: our benchmark, then
# bmesh.ops.bevel run headless (-t 1, bench/bevel_peer_blender.py) on the
# grid and edge pairs the benchmark dumps, and the ratios of the medians.
#
# Usage: bench/bevel_carve1_peers.sh [build dir, default build/bench]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
TARGET=bench_meshops_bevel_carve1
BIN=$BUILD/bench/$TARGET
WORK=$(mktemp -d "/tmp/bevel_carve1_peers.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target "$TARGET" >/dev/null || { echo "build failed"; exit 1; }
fi

"$BIN" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"
"$BIN" --dump="$WORK" || { echo "dump failed"; exit 1; }
if command -v blender >/dev/null; then
  for segments in 1 3; do
    blender -b --factory-startup -t 1 --python "$ROOT/bench/bevel_peer_blender.py" -- \
      "$WORK/grid.obj" "$WORK/edges_10k.txt" 10k "$segments" 2>/dev/null | grep '^blender' | tee -a "$WORK/blender.txt"
  done
else
  echo "blender not installed: no peer column"
  : >"$WORK/blender.txt"
fi

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours, cut = {}, {}
for line in open(sys.argv[1]):
    m = re.match(r"Ours/bevel/mode:(\d)/segments:(\d+)/serial:(\d)/real_time_median\s+([\d.]+) ms.*?cut_ms=([\d.]+)", line)
    if m:
        key = (m.group(1), m.group(2), m.group(3))
        ours[key] = float(m.group(4))
        cut[key] = float(m.group(5))
blender = {seg: float(med) for seg, med in
           re.findall(r"blender bevel 10k_(\d+) edges=\d+ best=[\d.]+ median=([\d.]+)", open(sys.argv[2]).read())}
print("\n%-9s %13s %14s %13s %12s %12s %14s %14s" % ("segments", "carve 1 thr", "classic 1 thr", "blender 1 thr",
      "blender/carve", "carve/classic", "cut 1 thr", "cut pool"))
for seg in ("1", "3"):
    c1, k1 = ours.get(("2", seg, "1")), ours.get(("0", seg, "1"))
    b = blender.get(seg)
    cs, cp = cut.get(("2", seg, "1")), cut.get(("2", seg, "0"))
    if c1 and k1:
        print("%-9s %10.2f ms %11.2f ms %13s %12s %11.2fx %11.2f ms %11.2f ms (%.2fx)" % (
            seg, c1, k1, "%.2f ms" % b if b else "-", "%.2fx" % (b / c1) if b else "-", c1 / k1, cs, cp,
            cs / cp if cp else 0))
PY
