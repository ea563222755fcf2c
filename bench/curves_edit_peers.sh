#!/usr/bin/env bash
# The curve edit benchmarks (bench_curves_edit: ours beside GEOS, and the
# pooled Bezier beside one thread), then Blender's Resample Curve node on
# the same 100k curves run headless on one thread, timing only the node,
# and the ratio of Blender's median to ours, each with its thread count.
#
# Usage: bench/curves_edit_peers.sh [build dir, default build/bench] [blender repeats, default 5]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
REPEATS=${2:-5}
BIN=$BUILD/bench/bench_curves_edit
WORK=$(mktemp -d /tmp/curves_edit_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_curves_edit >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BIN" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"

if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
"$BIN" --write-input "$WORK/curves.bin" || { echo "writing the input failed"; exit 1; }
blender -b -t 1 --factory-startup --python "$ROOT/bench/curves_resample_peer_blender.py" -- "$WORK/curves.bin" 32 \
  "$REPEATS" 2>/dev/null | grep '^blender' | tee "$WORK/blender.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = None
for line in open(sys.argv[1]):
    m = re.match(r"Ours/resample_by_count_100k_1thread/real_time_median\s+([\d.]+) ms", line)
    if m:
        ours = float(m.group(1))
print("\n%-40s %7s %9s %11s %8s" % ("against Blender Resample Curve", "threads", "ours ms", "blender ms", "ratio"))
for line in open(sys.argv[2]):
    m = re.match(r"blender resample_count curves=(\d+) best=[-\d.]+ median=([-\d.]+)", line)
    if m and ours:
        blender = float(m.group(2))
        print("%-40s %7s %9.2f %11.2f %7.2fx" % ("resample by count 100k x 50 -> 32", "1/1", ours, blender,
                                                 blender / ours))
PY
