#!/bin/sh
# Ours and the plane clip side by side, then Blender's bisect + fill and
# bisect + mirror on the same mesh (one thread each).
#   bench/cut_slice_peers.sh <build dir>
set -e
build=${1:-build/release}
here=$(dirname "$0")
dump=$(mktemp /tmp/cut_slice.XXXXXX)
"$build/bench/bench_cut_slice"
"$build/bench/bench_cut_planar" --dump="$dump"
blender --background --factory-startup --python "$here/cut_slice_peer_blender.py" -- "$dump" 3 2>/dev/null | grep '^blender'
rm -f "$dump"
