#!/usr/bin/env bash
# Bend and twist of 10M points against Blender's Simple Deform modifier on
# the same lattice: bench_meshops_deform (ours on 1 thread and on the pool,
# with the pool-over-one-thread ratios), then the modifier run headless,
# timing only the modifier, and the ratio of Blender's median to ours, each
# with its thread count.
#
# Usage: bench/deform_peers.sh [build dir, default build/bench] [blender repeats, default 5]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
REPEATS=${2:-5}
BIN=$BUILD/bench/bench_meshops_deform
WORK=$(mktemp -d /tmp/deform_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_meshops_deform >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BIN" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"

if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
side=$("$BIN" --lattice) || { echo "lattice size failed"; exit 1; }
blender -b --factory-startup --python "$ROOT/bench/deform_peer_blender.py" -- "$side" "$REPEATS" \
  2>/dev/null | grep '^blender' | tee "$WORK/blender.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"Ours/(bend|twist)_10M_(1thread|pooled)/real_time_median\s+([\d.]+) ms.*\s(\d+)\s*$", line)
    if m:
        ours[(m.group(1), m.group(2))] = (float(m.group(3)), m.group(4))
print("\n%-32s %7s %9s %11s %8s" % ("against Blender Simple Deform", "threads", "ours ms", "blender ms", "ratio"))
for line in open(sys.argv[2]):
    m = re.match(r"blender simple_deform (\w+) points=(\d+) best=[\d.]+ median=([\d.]+)", line)
    if not m:
        continue
    blender = float(m.group(3))
    for kind in ("1thread", "pooled"):
        if (m.group(1), kind) in ours:
            ms, threads = ours[(m.group(1), kind)]
            print("%-32s %4s/1 %9.2f %11.2f %7.2fx" % (m.group(1) + " 10M " + kind, threads, ms, blender,
                                                       blender / ms))
PY
