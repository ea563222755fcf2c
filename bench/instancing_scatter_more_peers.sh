#!/usr/bin/env bash
# The component scatter (one instance per face of a 1M-face quad grid) on
# one thread against Blender's Mesh to Points (Faces) and Instance on Points
# at -t 1, headless on the same grid; and the terrain deposit of 100k
# instances on a 1M-triangle terrain on the pool (pinned to THREADS
# processors) against our own serial run. Prints both ratios.
#
# Usage: bench/instancing_scatter_more_peers.sh [build dir, default build/bench] [threads, default 15]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
THREADS=${2:-15}
BIN=$BUILD/bench/bench_instancing_scatter_more
WORK=$(mktemp -d /tmp/instancing_scatter_more_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_instancing_scatter_more >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c 0-$((THREADS - 1)) "$BIN" | tee "$WORK/ours.txt"
BLENDER=$(command -v blender || echo /usr/bin/blender)
if [ -x "$BLENDER" ]; then
  taskset -c 0 "$BLENDER" -b --factory-startup -t 1 \
    --python "$ROOT/bench/instancing_scatter_more_peer_blender.py" 2>/dev/null |
    grep '^blender' | tee "$WORK/blender.txt"
else
  echo "blender not installed: component peer skipped"
  : >"$WORK/blender.txt"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
comp = re.search(r"Ours_ComponentScatter/iterations:\d+/real_time\s+([\d.]+) ms", text)
deposit = dict((s, (float(ms), t)) for s, ms, t in
               re.findall(r"Ours_TerrainDeposit/serial:(\d)/iterations:\d+/real_time\s+([\d.]+) ms.*threads=(\d+)", text))
peer = dict((name, float(med)) for name, med in
            re.findall(r"blender (\w+) out=-?\d+ best=[\d.]+ median=([\d.]+)", open(sys.argv[2]).read()))
if comp and "component" in peer and "component_baseline" in peer:
    blender = peer["component"] - peer["component_baseline"]
    print("component scatter, 1 thread each: ours %.1f ms, blender %.1f ms, ratio %.2fx" %
          (float(comp.group(1)), blender, blender / float(comp.group(1))))
if "0" in deposit and "1" in deposit:
    print("terrain deposit: pool %s threads %.1f ms, serial %.1f ms, ratio %.2fx" %
          (deposit["0"][1], deposit["0"][0], deposit["1"][0], deposit["1"][0] / deposit["0"][0]))
PY
