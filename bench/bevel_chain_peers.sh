#!/usr/bin/env bash
# The uncarved bevel of the quick start's mesh, of drilled blocks (the quick
# start's chain on drawn holes) and, where the shared test data is beside
# the clone, of a cube, two tori and a remeshed terrain, against Blender's
# bmesh.ops.bevel of
# the same edges, one thread each (ours pinned to one processor, whose pool
# then has no workers; Blender with -t 1 on the same processor). The inputs
# come from bench/bevel_chain_inputs.py; every round runs each library given
# and Blender once, in turn, and the ratios are Blender's best time over
# each library's.
#
# Usage: bench/bevel_chain_peers.sh [rounds] [label=libshapeforge.so ...]
#   (the first library also writes the inputs)
#   (default: 4 rounds of build/release/libshapeforge.so as "ours")
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROUNDS=${1:-4}
shift || true
LIBS=("$@")
[ ${#LIBS[@]} -eq 0 ] && LIBS=("ours=$ROOT/build/release/libshapeforge.so")
WORK=$(mktemp -d /tmp/bevel_chain_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
if ! command -v blender >/dev/null; then
  echo "blender not installed: skipped"
  exit 0
fi

TERRAIN=$ROOT/../shared/testdata/outside-faults/bevel_terrain_chain.obj
[ -f "$TERRAIN" ] || TERRAIN=""
python3 "$ROOT/bench/bevel_chain_inputs.py" "${LIBS[0]#*=}" "$WORK/inputs" 12 4242 $TERRAIN || { echo "inputs failed"; exit 1; }
for round in $(seq "$ROUNDS"); do
  for entry in "${LIBS[@]}"; do
    taskset -c 0 python3 "$ROOT/bench/bevel_chain_ours.py" "${entry#*=}" "$WORK/inputs" 5 |
      sed "s/^ours /${entry%%=*} /" >>"$WORK/times.txt"
  done
  taskset -c 0 blender -b --factory-startup -t 1 --python "$ROOT/bench/bevel_chain_peer_blender.py" -- \
    "$WORK/inputs" 5 2>/dev/null | grep '^blender' >>"$WORK/times.txt"
done

python3 - "$WORK/times.txt" <<'PY'
import re, sys
from collections import defaultdict
best = defaultdict(list)  # (side, input) -> best time of each round
edges = {}
for line in open(sys.argv[1]):
    m = re.match(r"(\S+) (\S+) edges=(\d+) faces=(\d+) best=([\d.]+) median=([\d.]+)", line)
    if m:
        best[(m[1], m[2])].append(float(m[5]))
        edges[(m[1], m[2])] = (int(m[3]), int(m[4]))
sides = sorted({s for s, _ in best if s != "blender"})
inputs = sorted({i for _, i in best}, key=lambda n: (n != "quickstart", n))
print("input         edges  faces out (ours / blender)  " + "  ".join("%-22s" % s for s in sides))
for name in inputs:
    peer = best.get(("blender", name))
    if not peer:
        continue
    cells = []
    for s in sides:
        ours = best.get((s, name))
        ratios = sorted(b / o for b, o in zip(peer, ours)) if ours else []
        cells.append("%.2fx to %.2fx (%.2f ms)" % (ratios[0], ratios[-1], min(ours)) if ratios else "-")
    e, f = edges[(sides[0], name)]
    print("%-12s %6d %6d / %-6d (%.2f ms)  %s" % (name, e, f, edges[("blender", name)][1], min(peer), "  ".join(cells)))
PY
