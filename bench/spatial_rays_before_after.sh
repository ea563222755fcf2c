#!/usr/bin/env bash
# Before/after of the triangle hierarchy build and the first-hit rays beside
# Embree: builds bench/spatial_rays.cpp, as it stands here, against a
# temporary worktree of an older revision (default 42e48e3) and against this
# tree, then runs the two binaries alternately (bench/compare_revisions.py:
# interleaved rounds, medians). Embree's rows are the same library in both
# binaries, so their after/before shows how much the machine drifted.
#
# Two passes: the pooled rows (ours and Embree at the pool's thread count,
# left unpinned), then the one-thread rows pinned to one core with
# taskset -c 0 (ours with the serial switch on or on the calling thread,
# Embree on its threads=1 device or on the calling thread).
#
#   bench/spatial_rays_before_after.sh [BASE_REVISION] [--rounds N] [--min-time S]
#
# BRIM_BENCH_RAYS (default 1e7) shortens the ray rows.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
base=${1:-42e48e3}
if [[ $# -gt 0 ]]; then shift; fi
jobs=${BRIM_BENCH_JOBS:-5}
old="$here/build/rays-base-src"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}

if [[ ! -d "$old" ]]; then
  git -C "$here" worktree add --detach "$old" "$base" >/dev/null
fi
trap 'git -C "$here" worktree remove --force "$old" 2>/dev/null || true' EXIT
cp "$here/bench/spatial_rays.cpp" "$old/bench/spatial_rays.cpp"

build() {  # source tree, build tree
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON >/dev/null
  ninja -C "$2" -j "$jobs" bench_spatial_rays >/dev/null
}
build "$old" "$old/build/bench"
build "$here" "$here/build/bench"

pooled='Build/Mtris:1/embree:[01]/single:0|Rays_/kind:[01]/occl:0/embree:[01]/pool:1'
single='Build/Mtris:1/embree:[01]/single:1|Rays_/kind:[01]/occl:0/embree:[01]/pool:0'
echo "pooled rows; load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
python3 "$here/bench/compare_revisions.py" "$old/build/bench" "$here/build/bench" "$@" "spatial_rays:$pooled"
echo "one-thread rows, taskset -c 0; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/bench/compare_revisions.py" "$old/build/bench" "$here/build/bench" --cpus 0 "$@" \
  "spatial_rays:$single"
