#!/usr/bin/env bash
# Before/after of the mesh rebuilds: builds bench/meshops_rebuild.cpp, as it
# stands here, against a temporary worktree of an older revision (default
# a44faf7, where collapse and flip still carried their attributes after
# installing the new faces) and
# against this tree, then runs the two binaries alternately in one run
# (bench/compare_revisions.py: interleaved rounds, medians).
#
#   bench/rebuild_before_after.sh [BASE_REVISION] [--rounds N] [--min-time S]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
base=${1:-a44faf7}
if [[ $# -gt 0 ]]; then shift; fi
jobs=${BRIM_BENCH_JOBS:-5}
old="$here/build/rebuild-base-src"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}

if [[ ! -d "$old" ]]; then
  git -C "$here" worktree add --detach "$old" "$base" >/dev/null
fi
# The temporary worktree (with its build) goes when the run ends.
trap 'git -C "$here" worktree remove --force "$old" 2>/dev/null || true' EXIT
cp "$here/bench/meshops_rebuild.cpp" "$old/bench/meshops_rebuild.cpp"

build() {  # source tree, build tree
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON >/dev/null
  ninja -C "$2" -j "$jobs" bench_meshops_rebuild >/dev/null
}
build "$old" "$old/build/bench"
build "$here" "$here/build/bench"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
python3 "$here/bench/compare_revisions.py" "$old/build/bench" "$here/build/bench" "$@" meshops_rebuild:.
