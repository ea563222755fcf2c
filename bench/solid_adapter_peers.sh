#!/usr/bin/env bash
# The solid kernel through the boolean front end against Blender's Fast
# boolean modifier on the same operands: bench_foundation_solid_adapter
# (ours on one thread and on the pool, the cached repeat beside a first
# run), then Blender on the operands the benchmark dumps, with -t 1 and with
# -t at the pool's thread count, timing the modifier's evaluation, and the
# ratios of Blender's medians to ours at equal thread counts.
#
# Usage: bench/solid_adapter_peers.sh [build dir, default build/bench] [blender repeats, default 3]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
REPEATS=${2:-3}
BIN=$BUILD/bench/bench_foundation_solid_adapter
WORK=$(mktemp -d /tmp/solid_adapter_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_foundation_solid_adapter >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BIN" | tee "$WORK/ours.txt"
POOL=$(sed -n 's/^BM_SpheresUnionPool\/iterations:[0-9]*\/real_time .* \([0-9][0-9]*\) *[0-9.]*k* *$/\1/p' "$WORK/ours.txt" | head -1)
POOL=${POOL:-$(nproc)}

if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
"$BIN" --dump="$WORK" || { echo "dump failed"; exit 1; }
for t in 1 "$POOL"; do
  blender -b -t "$t" --factory-startup --python "$ROOT/bench/solid_boolean_peer_blender.py" -- "$WORK" "$REPEATS" \
    2>/dev/null | grep '^blender' | sed "s/^/threads=$t /" | tee -a "$WORK/blender.txt"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" "$POOL" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"BM_(\w+?)(OneThread|Pool)/iterations:\d+/real_time\s+([\d.]+) ms", line)
    if m:
        ours[(m.group(1), m.group(2))] = float(m.group(3))
pool = sys.argv[3]
names = {"union spheres": "SpheresUnion", "intersect cube-torus": "CubeTorusMeet"}
print("\n%-40s %9s %9s %11s %8s" % ("against Blender's Fast boolean", "threads", "ours ms", "blender ms", "ratio"))
for line in open(sys.argv[2]):
    m = re.match(r"threads=(\d+) blender fast (.+?) triangles=\d+ best=[\d.]+ median=([\d.]+)", line)
    if not m:
        continue
    t, label, blender = m.group(1), m.group(2), float(m.group(3))
    key = (names[label], "OneThread" if t == "1" else "Pool")
    if key in ours:
        print("%-40s %9s %9.2f %11.2f %7.2fx" % (label, "%s/%s" % (t if t == "1" else pool, t), ours[key], blender,
                                                  blender / ours[key]))
PY
