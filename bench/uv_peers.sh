#!/usr/bin/env bash
# Box and cylindrical UV projection against Blender on the same tube of 10M
# corners: bench_meshops_uv (ours on 1 thread and on the pool, with the
# pool-over-one-thread ratios), then Blender's cube and cylinder projection
# operators run headless in edit mode on the tube the benchmark dumps,
# timing only the operator call, and the ratio of Blender's median to ours,
# each with its thread count. The two map the sides differently (each its
# own convention): speed only.
#
# Usage: bench/uv_peers.sh [build dir, default build/bench] [blender repeats, default 3]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
REPEATS=${2:-3}
BIN=$BUILD/bench/bench_meshops_uv
WORK=$(mktemp -d /tmp/uv_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_meshops_uv >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BIN" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"

if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
"$BIN" --dump="$WORK/tube" >/dev/null || { echo "dump failed"; exit 1; }
blender -b --factory-startup --python "$ROOT/bench/uv_peer_blender.py" -- "$WORK/tube" "$REPEATS" \
  2>/dev/null | grep '^blender' | tee "$WORK/blender.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"Ours/(box|cylinder)_(1thread|pooled)/real_time_median\s+([\d.]+) ms.*\s(\d+)\s*$", line)
    if m:
        ours[(m.group(1), m.group(2))] = (float(m.group(3)), m.group(4))
print("\n%-34s %7s %9s %11s %8s" % ("against Blender (its median)", "threads", "ours ms", "blender ms", "ratio"))
for line in open(sys.argv[2]):
    m = re.match(r"blender (cube|cylinder) corners=(\d+) best=[\d.]+ median=([\d.]+)", line)
    if not m:
        continue
    kind = {"cube": "box", "cylinder": "cylinder"}[m.group(1)]
    blender = float(m.group(3))
    for run in ("1thread", "pooled"):
        if (kind, run) in ours:
            ms, threads = ours[(kind, run)]
            print("%-34s %4s/1 %9.2f %11.2f %7.2fx" % (kind + " " + run, threads, ms, blender, blender / ms))
PY
