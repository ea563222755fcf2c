#!/usr/bin/env bash
# Shrinkwrap of 100k curve points onto a 1M-triangle torus against Blender's
# Shrinkwrap modifier (Nearest Surface Point, Project along -Y) on an
# edges-only mesh of the same points: bench_curves_shrinkwrap (ours on one
# thread and on the pool), then the modifier run headless with -t 1 and
# -t 15, timing only the modifier; its offset-0 positions are compared with
# ours, and the ratios of Blender's median to ours are printed with both
# sides' thread counts.
#
# Usage: bench/curves_shrinkwrap_peers.sh [build dir, default build/bench] [blender repeats, default 5]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
REPEATS=${2:-5}
BIN=$BUILD/bench/bench_curves_shrinkwrap
WORK=$(mktemp -d /tmp/shrinkwrap_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_curves_shrinkwrap >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BIN" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"

if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
"$BIN" --dump "$WORK" || { echo "dump failed"; exit 1; }
for threads in 1 15; do
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  blender -b --factory-startup -t "$threads" --python "$ROOT/bench/curves_shrinkwrap_peer_blender.py" -- "$WORK" \
    "$REPEATS" 2>/dev/null | grep '^blender' | sed "s/^blender shrinkwrap \([a-z]*\)/blender shrinkwrap \1 threads=$threads/" \
    | tee -a "$WORK/blender.txt"
done

/usr/bin/python3 - "$WORK" <<'PY'
import re, sys
import numpy as np
work = sys.argv[1]
for label in ("nearest", "project"):
    ours = np.fromfile(work + "/ours_" + label + ".f32", dtype=np.float32).reshape(-1, 3)
    theirs = np.fromfile(work + "/blender_" + label + ".f32", dtype=np.float32).reshape(-1, 3)
    gap = np.linalg.norm(ours.astype(np.float64) - theirs, axis=1)
    print("offset 0, %-8s largest gap to Blender %.3g, points over 1e-4: %d of %d"
          % (label, gap.max(), int((gap > 1e-4).sum()), gap.size))
ours = {}
for line in open(work + "/ours.txt"):
    m = re.match(r"BM_Ours_(nearest|project)_(1thread|pooled)/real_time_median\s+([\d.]+) ms.*\s(\d+)\s", line)
    if m:
        ours[(m.group(1), m.group(2))] = (float(m.group(3)), m.group(4))
print("\n%-34s %9s %9s %11s %8s" % ("against Blender Shrinkwrap", "threads", "ours ms", "blender ms", "ratio"))
for line in open(work + "/blender.txt"):
    m = re.match(r"blender shrinkwrap (\w+) threads=(\d+) points=(\d+) best=[\d.]+ median=([\d.]+)", line)
    if not m:
        continue
    kind = "1thread" if m.group(2) == "1" else "pooled"
    if (m.group(1), kind) in ours:
        ms, threads = ours[(m.group(1), kind)]
        blender = float(m.group(4))
        print("%-34s %4s/%-4s %9.2f %11.2f %7.2fx" % (m.group(1) + " 100k onto 1M " + kind, threads, m.group(2), ms,
                                                    blender, blender / ms))
PY
