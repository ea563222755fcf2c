#!/usr/bin/env bash
# Tube output of 10k rigid cables of 50 points (8 sides, no caps) against
# Blender's Curve to Mesh, headless on the same curves: ours under the serial
# switch against Blender -t 1, ours on the pool (pinned to THREADS
# processors) against Blender -t THREADS; and the mesh export of a 4M-face
# tube mesh on the pool against its serial run.
#
# Usage: bench/cables_tubes_peers.sh [build dir, default build/bench] [threads, default 15]
# BRIM_CABLE_CURVES sets the cable count on both sides (default 10000).
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
THREADS=${2:-15}
BIN=$BUILD/bench/bench_cables_tubes
WORK=$(mktemp -d /tmp/cables_tubes_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_cables_tubes >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c 0-$((THREADS - 1)) "$BIN" | tee "$WORK/ours.txt"
BLENDER=$(command -v blender || echo /usr/bin/blender)
if [ ! -x "$BLENDER" ]; then
  echo "blender not installed: skipped"
  exit 0
fi
for t in 1 "$THREADS"; do
  "$BLENDER" -b --factory-startup -t "$t" --python "$ROOT/bench/cables_tubes_peer_blender.py" 2>/dev/null |
    grep '^blender' | sed "s/^blender /blender t$t /" | tee -a "$WORK/blender.txt"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" "$THREADS" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"Ours_(\w+)/serial:(\d)/iterations:\d+/real_time\s+([\d.]+) ms", line)
    if m:
        ours[(m.group(1), m.group(2))] = float(m.group(3))
peer = {}
for t, name, med in re.findall(r"blender t(\d+) (\w+) out=-?\d+ best=[\d.]+ median=([\d.]+)", open(sys.argv[2]).read()):
    peer[(t, name)] = float(med)
threads = sys.argv[3]
print("\n%-24s %9s %9s %11s %8s" % ("operation", "threads", "ours ms", "peer ms", "ratio"))
for serial, t in (("1", "1"), ("0", threads)):
    if ("cable_tubes", serial) in ours and (t, "cable_tubes") in peer:
        ms = ours[("cable_tubes", serial)]
        blender = peer[(t, "cable_tubes")] - peer[(t, "cable_tubes_baseline")]
        print("%-24s %4s/%-4s %9.2f %11.2f %7.2fx" % ("tubes vs blender", t, t, ms, blender, blender / ms))
if ("cable_mesh_export", "0") in ours and ("cable_mesh_export", "1") in ours:
    pool, serial = ours[("cable_mesh_export", "0")], ours[("cable_mesh_export", "1")]
    print("%-24s %4s/%-4s %9.2f %11.2f %7.2fx" % ("mesh export vs serial", threads, "1", pool, serial, serial / pool))
PY
