#!/usr/bin/env bash
# The surface scatter of a 1M-triangle terrain to about 100k instances
# against Blender's Distribute Points on Faces (Poisson Disk at the same
# minimum distance) followed by Instance on Points, run headless on the same
# terrain (each side builds it from one formula), like with like: ours on
# one thread against Blender's -t 1, ours on the pool pinned to THREADS
# processors against Blender's -t THREADS; and our warm call against our
# cold one. Prints Blender's median over ours for each pair.
#
# Usage: bench/instancing_scatter_peers.sh [build dir, default build/bench] [threads, default 15]
# BRIM_SCATTER_DENSITY_MAX sets Blender's Density Max (default 0.5).
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
THREADS=${2:-15}
BIN=$BUILD/bench/bench_instancing_scatter
WORK=$(mktemp -d /tmp/instancing_scatter_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_instancing_scatter >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c 0-$((THREADS - 1)) "$BIN" | tee "$WORK/ours.txt"
BLENDER=$(command -v blender || echo /usr/bin/blender)
if [ ! -x "$BLENDER" ]; then
  echo "blender not installed: skipped"
  exit 0
fi
for t in 1 "$THREADS"; do
  taskset -c 0-$((t - 1)) "$BLENDER" -b --factory-startup -t "$t" \
    --python "$ROOT/bench/instancing_scatter_peer_blender.py" 2>/dev/null |
    grep '^blender' | sed "s/^blender /blender t$t /" | tee -a "$WORK/blender.txt"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" "$THREADS" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"Ours_Scatter/warm:(\d)/serial:(\d)/iterations:\d+/real_time\s+([\d.]+) ms.*instances=([\d.k]+).*threads=(\d+)", line)
    if m:
        ours[(m.group(1), m.group(2))] = (float(m.group(3)), m.group(4), m.group(5))
peer = {}
for t, name, out, med in re.findall(r"blender t(\d+) (\w+) out=(-?\d+) best=[\d.]+ median=([\d.]+)", open(sys.argv[2]).read()):
    peer[(t, name)] = (float(med), out)
print("\n%-10s %-8s %10s %10s %12s %9s %8s" % ("ours", "threads", "ours ms", "instances", "blender ms", "points", "ratio"))
for (warm, serial), (ms, count, threads) in sorted(ours.items()):
    t = "1" if serial == "1" else sys.argv[3]
    if (t, "scatter") in peer and (t, "scatter_baseline") in peer:
        blender = peer[(t, "scatter")][0] - peer[(t, "scatter_baseline")][0]
        print("%-10s %3s/%-4s %10.1f %10s %12.1f %9s %7.2fx" % ("warm" if warm == "1" else "cold", threads, t, ms,
              count, blender, peer[(t, "scatter")][1], blender / ms))
for serial in ("0", "1"):
    if ("0", serial) in ours and ("1", serial) in ours:
        print("warm over cold, %s thread(s): %.2fx" % (ours[("0", serial)][2],
              ours[("0", serial)][0] / ours[("1", serial)][0]))
PY
