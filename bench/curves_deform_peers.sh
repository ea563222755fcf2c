#!/usr/bin/env bash
# Curve bend and twist of 10M points against Blender's Simple Deform
# modifier on an edges-only mesh of the same points, and a 1M-point mesh
# laid along a 1000-point path against Blender's Curve modifier:
# bench_curves_deform (ours on 1 thread, the mesh also on the pool), then
# Blender headless with -t 1, timing only the modifiers, and the ratio of
# Blender's median to ours, each with its thread count.
#
# Usage: bench/curves_deform_peers.sh [build dir, default build/bench] [blender repeats, default 5]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
REPEATS=${2:-5}
BIN=$BUILD/bench/bench_curves_deform
WORK=$(mktemp -d /tmp/curves_deform_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_curves_deform >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BIN" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"

if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
sizes=$("$BIN" --sizes) || { echo "sizes failed"; exit 1; }
# shellcheck disable=SC2086
blender -b --factory-startup -t 1 --python "$ROOT/bench/curves_deform_peer_blender.py" -- $sizes "$REPEATS" \
  2>/dev/null | grep '^blender' | tee "$WORK/blender.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"(Curve|Along)/(\w+?)_(1thread|pooled)/real_time_median\s+([\d.]+) ms.*\s(\d+)\s*$", line)
    if m:
        ours[(m.group(2), m.group(3))] = (float(m.group(4)), m.group(5))
peer_of = {"simple_deform_bend": "bend_10M", "simple_deform_twist": "twist_10M", "curve": "mesh_1M"}
print("\n%-36s %7s %9s %11s %8s" % ("against Blender (one thread)", "threads", "ours ms", "blender ms", "ratio"))
for line in open(sys.argv[2]):
    m = re.match(r"blender (\w+) points=(\d+) best=[-\d.]+ median=([-\d.]+)", line)
    if not m or m.group(1) not in peer_of:
        continue
    blender = float(m.group(3))
    key = peer_of[m.group(1)]
    for kind in ("1thread", "pooled"):
        if (key, kind) in ours:
            ms, threads = ours[(key, kind)]
            print("%-36s %4s/1 %9.2f %11.2f %7.2fx" % (m.group(1) + " " + kind, threads, ms, blender, blender / ms))
PY
