#!/bin/sh
# Makes the .blend of bench_blend_scene with Blender 3.4 (once;
# scripts/install-deps.sh bench-peers installs it) and runs the benchmark,
# which also has Blender load the same file, and the whole asset read of it:
# ./bench/blend_scene_peers.sh [build dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/bench}
input=${BRIM_BLEND_SCENE_BENCH_FILE:-$root/build/bench_data/blend_scene_200.blend}
if [ ! -f "$input" ]; then
  command -v blender >/dev/null || "$root/scripts/install-deps.sh" bench-peers
  mkdir -p "$(dirname "$input")"
  blender -b --factory-startup --python "$here/blend_scene_peer_blender.py" -- "$input"
fi
uptime
BRIM_BLEND_SCENE_BENCH_FILE="$input" "$build/bench/bench_blend_scene"
# The whole asset read of the same file (bench/blend_read.cpp).
BRIM_BLEND_SCENE_BENCH_FILE="$input" "$build/bench/bench_blend_read"
uptime
