#!/bin/sh
# Makes the 200 MB zstd .blend of bench_blend_container with Blender 3.4
# (once; scripts/install-deps.sh bench-peers installs it) and runs the
# benchmark beside the zstd program and Blender: ./bench/blend_container_peers.sh [build dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/bench}
input=${BRIM_BLEND_BENCH_FILE:-$root/build/bench_data/blend_200mb.blend}
if [ ! -f "$input" ]; then
  command -v blender >/dev/null || "$root/scripts/install-deps.sh" bench-peers
  mkdir -p "$(dirname "$input")"
  blender -b --factory-startup --python "$here/blend_container_peer_blender.py" -- "$input"
fi
uptime
BRIM_BLEND_BENCH_FILE="$input" "$build/bench/bench_blend_container"
uptime
