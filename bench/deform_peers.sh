#!/usr/bin/env bash
# Bend and twist of 10M points against Blender's Simple Deform modifier on
# the same lattice: bench_meshops_deform (ours on 1 thread and on the pool,
# with the pool-over-one-thread ratios), then the modifier run headless,
# timing only the modifier, once pinned to one processor (taskset -c 0) and
# once on every processor (the cores column says how many it kept busy),
# and the ratios of Blender's median to ours: pinned Blender against ours on
# one thread, unpinned Blender against ours on the pool, each with both
# thread counts and the processor time Blender used over its wall time.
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
for pin in pinned unpinned; do
  run=(blender)
  [ "$pin" = pinned ] && run=(taskset -c 0 blender)
  "${run[@]}" -b --factory-startup --python "$ROOT/bench/deform_peer_blender.py" -- "$side" "$REPEATS" \
    2>/dev/null | grep '^blender' | sed "s/^/$pin /" | tee -a "$WORK/blender.txt"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"Ours/(bend|twist)_10M_(1thread|pooled)/real_time_median\s+([\d.]+) ms.*\s(\d+)\s*$", line)
    if m:
        ours[(m.group(1), m.group(2))] = (float(m.group(3)), m.group(4))
print("\n%-36s %9s %9s %11s %6s %8s" % ("against Blender Simple Deform", "threads", "ours ms", "blender ms", "cores",
                                          "ratio"))
for line in open(sys.argv[2]):
    m = re.match(r"(pinned|unpinned) blender simple_deform (\w+) points=\d+ threads=(\d+) cores=([\d.]+) "
                 r"best=[\d.]+ median=([\d.]+)", line)
    if not m:
        continue
    kind = {"pinned": "1thread", "unpinned": "pooled"}[m.group(1)]
    if (m.group(2), kind) in ours:
        blender = float(m.group(5))
        ms, threads = ours[(m.group(2), kind)]
        print("%-36s %4s/%-4s %9.2f %11.2f %6s %7.2fx" % (m.group(2) + " 10M " + kind, threads, m.group(3), ms,
                                                          blender, m.group(4), blender / ms))
PY
