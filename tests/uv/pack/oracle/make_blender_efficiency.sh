#!/usr/bin/env bash
# Writes blender_efficiency.txt beside this script: the efficiency (UV area
# in the unit square) of Blender 3.4's uv.pack_islands(margin=0.002) on the
# island grids the pack suite packs, one "<side> <efficiency>" line each.
# The pack suite's oracle test expects at least these. Run by hand; CI
# never runs Blender.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../../.." && pwd)
OUT=$HERE/blender_efficiency.txt
: > "$OUT.new"
for n in 20 100; do
  line=$(blender -b --factory-startup --python "$ROOT/bench/uv_pack_peer_blender.py" -- "$n" 1 2>/dev/null | grep '^blender')
  echo "$n ${line##*efficiency=}" >> "$OUT.new"
done
mv "$OUT.new" "$OUT"
cat "$OUT"
