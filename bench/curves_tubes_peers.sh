#!/usr/bin/env bash
# Tube meshes of 100k curves of 50 points and the wireframe of a 1M-quad
# grid against Blender's Curve to Mesh and Mesh to Curve nodes, run headless
# on the same inputs (each side builds them from one formula), both sides on
# the same number of threads: bench_curves_tubes (ours on the pool, pinned
# to THREADS processors), then bench/curves_tubes_peer_blender.py with
# Blender's -t THREADS, then Blender's median over ours.
#
# Usage: bench/curves_tubes_peers.sh [build dir, default build/bench] [threads, default 15]
# BRIM_TUBES_CURVES sets the curve count on both sides (default 100000).
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
THREADS=${2:-15}
BIN=$BUILD/bench/bench_curves_tubes
WORK=$(mktemp -d /tmp/curves_tubes_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_curves_tubes >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c 0-$((THREADS - 1)) "$BIN" | tee "$WORK/ours.txt"
BLENDER=$(command -v blender || echo /usr/bin/blender)
if [ ! -x "$BLENDER" ]; then
  echo "blender not installed: skipped"
  exit 0
fi
"$BLENDER" -b --factory-startup -t "$THREADS" --python "$ROOT/bench/curves_tubes_peer_blender.py" 2>/dev/null |
  grep '^blender' | tee "$WORK/blender.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" "$THREADS" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"Ours_(\w+?)(?:/fresh:(\d))?/iterations:\d+/real_time\s+([\d.]+) ms.*threads=(\d+)", line)
    if m:
        name = m.group(1) + ("" if m.group(2) is None else ("_fresh" if m.group(2) == "1" else "_cached"))
        ours[name] = (float(m.group(3)), m.group(4))
peer = dict(re.findall(r"blender (\w+) out=-?\d+ best=[\d.]+ median=([\d.]+)", open(sys.argv[2]).read()))
print("\n%-18s %9s %9s %11s %8s" % ("operation", "threads", "ours ms", "blender ms", "ratio"))
for name, (ms, threads) in sorted(ours.items()):
    base = name.split("_")[0]
    if base in peer and base + "_baseline" in peer:
        blender = float(peer[base]) - float(peer[base + "_baseline"])
        print("%-18s %4s/%-4s %9.2f %11.2f %7.2fx" % (name, threads, sys.argv[3], ms, blender, blender / ms))
PY
