#!/bin/sh
# Ours and the plane clip side by side, then Blender's bisect + fill on the
# same mesh (one thread each unless the line says otherwise).
#   bench/cut_planar_peers.sh <build dir>
set -e
build=${1:-build/release}
here=$(dirname "$0")
dump=$(mktemp /tmp/cut_planar.XXXXXX)
"$build/bench/bench_cut_planar" --benchmark_min_time=1
"$build/bench/bench_cut_planar" --dump="$dump"
blender --background --factory-startup --python "$here/cut_planar_peer_blender.py" -- "$dump" 3 2>/dev/null | grep '^blender'
rm -f "$dump"
