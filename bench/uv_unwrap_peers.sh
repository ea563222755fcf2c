#!/usr/bin/env bash
# UV packing of 10,000 islands against Blender's uv.pack_islands(rotate=True,
# margin=0.002) on the same islands, one thread each: bench_uv_pack (ours
# on one thread and on the pool, and the working mesh build against
# OpenMesh and CGAL), then Blender headless pinned to one processor
# (taskset -c 0), timing only the pack, and the ratios with both thread
# counts and both efficiencies.
#
# Then the automatic unwrap: bench_uv_unwrap (a 100k-face trefoil tube, a
# 100k- and a 1M-face bumpy torus, each with the serial switch and on the
# pool) beside Blender's uv.smart_project on the same meshes, pinned to one
# processor and timed around the operator, with the efficiency and the
# singular-value ratios of both sides; and our pool against our serial run.
#
# Last, the unfold along our seams beside Blender's conformal unwrap on the
# same seams (bench/uv_unfold_peer_blender.py).
#
# Usage: bench/uv_unwrap_peers.sh [build dir, default build/bench] [blender repeats, default 3]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
REPEATS=${2:-3}
BIN=$BUILD/bench/bench_uv_pack
WORK=$(mktemp -d /tmp/uv_unwrap_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_uv_pack >/dev/null || { echo "build failed"; exit 1; }
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BIN" | tee "$WORK/ours.txt"

if command -v blender >/dev/null; then
  taskset -c 0 blender -b --factory-startup --python "$ROOT/bench/uv_pack_peer_blender.py" -- 100 "$REPEATS" 1 \
    2>/dev/null | grep '^blender' | tee "$WORK/blender.txt"
else
  echo "blender not installed: skipped"
  : > "$WORK/blender.txt"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/ours.txt" "$WORK/blender.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"(\S+?)(?:/iterations:\d+)?(?:/real_time)?\s+([\d.]+) ms.*", line)
    if not m:
        continue
    eff = re.search(r"efficiency=([\d.]+)", line)
    thr = re.search(r"threads=(\d+)", line)
    ours[m.group(1)] = (float(m.group(2)), eff.group(1) if eff else "", thr.group(1) if thr else "")
def row(what, a, b, ta, tb, extra=""):
    print("%-44s %4s/%-4s %10.2f %10.2f %7.2fx %s" % (what, ta, tb, a, b, b / a, extra))
print("\n%-44s %9s %10s %10s %8s" % ("ratio (theirs / ours)", "threads", "ours ms", "theirs ms", "ratio"))
serial = ours.get("Pack/islands_10k_1thread")
pooled = ours.get("Pack/islands_10k_pooled")
for line in open(sys.argv[2]):
    m = re.match(r"blender pack_islands islands=\d+ threads=(\d+) best=[\d.]+ median=([\d.]+) efficiency=([\d.]+)", line)
    if m and serial:
        row("pack 10k islands vs Blender pack_islands", serial[0], float(m.group(2)), serial[2], m.group(1),
            "efficiency ours %s, Blender %s" % (serial[1], m.group(3)))
if serial and pooled:
    row("pack 10k islands, pool vs one thread", pooled[0], serial[0], pooled[2], serial[2])
build = ours.get("Build_ours")
for peer in ("Build_openmesh", "Build_cgal"):
    if build and peer in ours:
        row("working mesh 1M triangles vs " + peer[6:], build[0], ours[peer][0], build[2], ours[peer][2])
PY

UNWRAP=$BUILD/bench/bench_uv_unwrap
if [ ! -x "$UNWRAP" ]; then
  cmake --build "$BUILD" --target bench_uv_unwrap >/dev/null || { echo "build failed"; exit 1; }
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$UNWRAP" --benchmark_filter=Unwrap | tee "$WORK/unwrap.txt"
if command -v blender >/dev/null; then
  taskset -c 0 blender -b --factory-startup --python "$ROOT/bench/uv_unwrap_peer_blender.py" -- 1 \
    2>/dev/null | grep '^blender' | tee "$WORK/smart.txt"
else
  : > "$WORK/smart.txt"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$WORK/unwrap.txt" "$WORK/smart.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"Unwrap/(\S+?)/mesh:\d+/serial:(\d)\S*\s+([\d.]+) ms.*", line)
    if m:
        q = dict(re.findall(r"(\w+)=([\d.]+)", line))
        ours[(m.group(1), m.group(2))] = (float(m.group(3)), q)
print("\n%-40s %9s %10s %10s %8s" % ("ratio (theirs / ours)", "threads", "ours ms", "theirs ms", "ratio"))
for line in open(sys.argv[2]):
    m = re.match(r"blender smart_project mesh=(\S+) .*median=([\d.]+) (.*)", line)
    if not m or (m.group(1), "1") not in ours:
        continue
    mine, q = ours[(m.group(1), "1")]
    theirs = dict(re.findall(r"(\w+)=([\d.]+)", m.group(3)))
    print("%-40s %4s/%-4s %10.2f %10.2f %7.2fx efficiency %s/%s, max sv ratio %s/%s" % (
        "unwrap " + m.group(1) + " vs smart_project", "1", "1", mine, float(m.group(2)), float(m.group(2)) / mine,
        q.get("efficiency"), theirs.get("efficiency"), q.get("sv_ratio_max"), theirs.get("sv_ratio_max")))
for (name, serial), (ms, q) in sorted(ours.items()):
    if serial == "0" and (name, "1") in ours:
        print("%-40s %4s/%-4s %10.2f %10.2f %7.2fx" % ("unwrap " + name + ", pool vs serial", q.get("threads"), "1",
                                                       ms, ours[(name, "1")][0], ours[(name, "1")][0] / ms))
PY

# The unfold along our seams against Blender's conformal unwrap on the same
# seams (Blender's operator also packs; ours does not), one thread each.
"$UNWRAP" --benchmark_filter=Unfold | tee "$WORK/unfold.txt"
[ -f "$BUILD/libshapeforge.so" ] || cmake --build "$BUILD" --target shapeforge >/dev/null
if command -v blender >/dev/null; then
  SHAPEFORGE_LIB=$BUILD/libshapeforge.so taskset -c 0 blender -b --factory-startup \
    --python "$ROOT/bench/uv_unfold_peer_blender.py" -- 3 2>/dev/null | grep '^blender' | tee "$WORK/conformal.txt"
else
  : > "$WORK/conformal.txt"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$WORK/unfold.txt" "$WORK/conformal.txt" <<'PY'
import re, sys
ours = {}
for line in open(sys.argv[1]):
    m = re.match(r"Unfold/(\S+?)/mesh:\d+\S*\s+([\d.]+) ms.*", line)
    if m:
        ours[m.group(1)] = float(m.group(2))
for line in open(sys.argv[2]):
    m = re.match(r"blender conformal mesh=(\S+) .*median=([\d.]+)", line)
    if m and m.group(1) in ours:
        print("%-40s %4s/%-4s %10.2f %10.2f %7.2fx" % ("unfold " + m.group(1) + " vs conformal unwrap", "1", "1",
                                                       ours[m.group(1)], float(m.group(2)),
                                                       float(m.group(2)) / ours[m.group(1)]))
PY
