#!/usr/bin/env bash
# Welding against Blender on the same clouds of 1M and 10M points (about a
# tenth merging): bench_geometry_weld (ours on 1 thread and on the pool,
# with the pool-over-one-thread ratios), then Blender's
# bmesh.ops.remove_doubles run headless on the points the benchmark dumps,
# timing only the call, and the ratio of Blender's median to ours, each with
# its thread count. Blender's clusters are not transitive: speed only.
#
# Usage: bench/weld_peers.sh [build dir, default build/bench] [blender repeats, default 3]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
REPEATS=${2:-3}
BIN=$BUILD/bench/bench_geometry_weld
WORK=$(mktemp -d /tmp/weld_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_geometry_weld >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BIN" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"

if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
: > "$WORK/blender.txt"
for n in 1000000 10000000; do
  d=$("$BIN" --dump="$WORK/points.f32" $n) || { echo "dump failed"; exit 1; }
  blender -b --factory-startup --python "$ROOT/bench/weld_peer_blender.py" -- "$WORK/points.f32" "$d" "$REPEATS" \
    2>/dev/null | grep '^blender' | tee -a "$WORK/blender.txt"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"Ours/(\S+?)_(1thread|pooled)/real_time_median\s+([\d.]+) ms.*\s(\d+)\s*$", line)
    if m:
        ours[(m.group(1), m.group(2))] = (float(m.group(3)), m.group(4))
print("\n%-30s %7s %9s %11s %8s" % ("against Blender remove_doubles", "threads", "ours ms", "blender ms", "ratio"))
for line in open(sys.argv[2]):
    m = re.match(r"blender remove_doubles points=(\d+) merged=(\d+) best=[\d.]+ median=([\d.]+)", line)
    if not m:
        continue
    size = {"1000000": "1M", "10000000": "10M"}.get(m.group(1), m.group(1))
    blender = float(m.group(3))
    for kind in ("1thread", "pooled"):
        if (size, kind) in ours:
            ms, threads = ours[(size, kind)]
            print("%-30s %4s/1 %9.2f %11.2f %7.2fx" % (size + " " + kind, threads, ms, blender, blender / ms))
PY
