#!/bin/sh
# Ours and the plane clip side by side, then Blender's counterparts on the
# same mesh (one thread each unless the line says otherwise):
#   planar  bench_cut_planar, then bisect + fill
#   slice   bench_cut_slice, then bisect + fill and bisect + mirror
#   bench/cut_peers.sh planar|slice <build dir>
set -e
mode=${1:-}
case "$mode" in
  planar) kinds="planar"; args="--benchmark_min_time=1" ;;
  slice) kinds="slice mirror"; args="" ;;
  *) echo "usage: $0 planar|slice [build dir]"; exit 2 ;;
esac
build=${2:-build/release}
here=$(dirname "$0")
dump=$(mktemp "/tmp/cut_$mode.XXXXXX")
"$build/bench/bench_cut_$mode" $args
"$build/bench/bench_cut_planar" --dump="$dump"
# shellcheck disable=SC2086
blender --background --factory-startup --python "$here/cut_peer_blender.py" -- "$dump" 3 $kinds 2>/dev/null | grep '^blender'
rm -f "$dump"
