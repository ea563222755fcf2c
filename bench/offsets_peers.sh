#!/usr/bin/env bash
# Inset and extrusion of a 100k-quad grid against Blender's bmesh operators,
# run headless on the same grid (each side builds it from one formula), and
# copies of a 1k-triangle tile on 10k seeded points against Blender's
# Instance on Points with Realize Instances (10k, not 100k: Blender needs
# about 14 GB for 100M triangles; ours is also timed at 100k):
# bench_meshops_offsets (ours on the pool, medians of 5), then
# bench/offsets_peer_blender.py, then Blender's median over ours with the
# thread counts (Blender's bmesh operators run on one thread, its node
# trees on its own pool of one thread per core).
#
# Usage: bench/offsets_peers.sh [build dir, default build/bench]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
BIN=$BUILD/bench/bench_meshops_offsets
WORK=$(mktemp -d /tmp/offsets_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_meshops_offsets >/dev/null || { echo "build failed"; exit 1; }
fi

"$BIN" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | tee "$WORK/ours.txt"
if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi
BRIM_COPIES_POINTS=${BRIM_COPIES_POINTS:-10000} \
  blender -b --factory-startup --python "$ROOT/bench/offsets_peer_blender.py" 2>/dev/null | grep '^blender' |
  tee "$WORK/blender.txt"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"Ours_([a-z_]+)(?:/(\d+))?/real_time_median\s+([\d.]+) ms.*threads=(\d+)", line)
    if m:
        name = m.group(1) + ("_" + m.group(2) if m.group(2) else "")
        ours[name] = (float(m.group(3)), m.group(4))
print("\n%-18s %8s %9s %11s %8s" % ("operation", "threads", "ours ms", "blender ms", "ratio"))
# Blender's copies time is its whole evaluation of the point object; the
# baseline (modifier off) is subtracted, so only the node tree counts.
peer = dict(re.findall(r"blender (\w+) faces_out=\d+ best=[\d.]+ median=([\d.]+)", open(sys.argv[2]).read()))
for name, median in peer.items():
    if name + "_baseline" in peer:
        median = float(median) - float(peer[name + "_baseline"])
    if name in ours:
        ms, threads = ours[name]
        # bmesh operators run on one thread; node trees on Blender's pool.
        peer_threads = "pool" if name.startswith("copies") else "1"
        print("%-18s %3s/%-4s %9.2f %11.2f %7.2fx" % (name, threads, peer_threads, ms, float(median), float(median) / ms))
PY
