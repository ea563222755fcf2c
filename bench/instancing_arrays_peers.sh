#!/usr/bin/env bash
# The merge of 100k copies of a 1,024-triangle object into one mesh against
# Blender's Instance on Points with Realize Instances on the same points
# and object, run headless (each side builds them from one formula), like
# with like: ours serial against Blender's -t 1, ours on the pool pinned to
# THREADS processors against Blender's -t THREADS. Also prints the matrix
# transform of 10M instances on the pool over its serial run. Prints each
# ratio with both sides' thread counts.
#
# Usage: bench/instancing_arrays_peers.sh [build dir, default build/bench] [threads, default 15]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
THREADS=${2:-15}
BIN=$BUILD/bench/bench_instancing_arrays
WORK=$(mktemp -d /tmp/instancing_arrays_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_instancing_arrays >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c 0-$((THREADS - 1)) "$BIN" | tee "$WORK/ours.txt"
BLENDER=$(command -v blender || echo /usr/bin/blender)
if [ -x "$BLENDER" ]; then
  for t in 1 "$THREADS"; do
    taskset -c 0-$((t - 1)) "$BLENDER" -b --factory-startup -t "$t" \
      --python "$ROOT/bench/instancing_arrays_peer_blender.py" 2>/dev/null |
      grep '^blender' | sed "s/^blender /blender t$t /" | tee -a "$WORK/blender.txt"
  done
else
  echo "blender not installed: peer skipped"
  touch "$WORK/blender.txt"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" "$THREADS" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"BM_(\w+)/serial:(\d)/.*?real_time\s+([\d.]+) ms.*threads=(\d+)", line)
    if m:
        ours[(m.group(1), m.group(2))] = (float(m.group(3)), m.group(4))
peer = {}
for t, name, out, med in re.findall(r"blender t(\d+) (\w+) out=(\d+) best=[\d.]+ median=([\d.]+)", open(sys.argv[2]).read()):
    peer[(t, name)] = (float(med), out)
print()
for serial in ("1", "0"):
    t = "1" if serial == "1" else sys.argv[3]
    if ("ToGeometry", serial) in ours and (t, "realize") in peer and (t, "realize_baseline") in peer:
        ms, threads = ours[("ToGeometry", serial)]
        blender = peer[(t, "realize")][0] - peer[(t, "realize_baseline")][0]
        print("to_geometry: ours %.1f ms (%s threads), blender %.1f ms (-t %s, %s triangles): %.2fx" %
              (ms, threads, blender, t, peer[(t, "realize")][1], blender / ms))
if ("Transform", "1") in ours and ("Transform", "0") in ours:
    print("transform 10M: serial %.1f ms (1 thread), pool %.1f ms (%s threads): %.2fx" %
          (ours[("Transform", "1")][0], ours[("Transform", "0")][0], ours[("Transform", "0")][1],
           ours[("Transform", "1")][0] / ours[("Transform", "0")][0]))
PY
