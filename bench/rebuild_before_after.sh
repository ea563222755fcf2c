#!/usr/bin/env bash
# Before/after of the mesh rebuilds: builds bench/meshops_rebuild.cpp, as it
# stands here, against a temporary worktree of an older revision (default
# a44faf7, where collapse and flip still carried their attributes after
# installing the new faces) and against this tree, then runs the two
# binaries through bench/compare_revisions.py:
#  - timings of the 1M-face grid: one warm-up round, then alternating rounds
#    (default 5) and medians; the one-thread rows pinned to one processor
#    (BRIM_BENCH_ONE_CPU, default 0), the pool rows to BRIM_BENCH_POOL_CPUS
#    (default 0-14: fifteen threads);
#  - callgrind instruction counts of the one-thread rows on a smaller grid
#    (BRIM_BENCH_REBUILD_SIDE for those runs, default 250), collected inside
#    each operation's entry point only; they repeat under any load.
#
#   [BRIM_BENCH_KEEP_BASE=1] bench/rebuild_before_after.sh [BASE_REVISION] [--rounds N] [--min-time S] [--no-callgrind]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
base=${1:-a44faf7}
if [[ $# -gt 0 ]]; then shift; fi
callgrind=1
args=()
for a in "$@"; do
  if [[ $a == --no-callgrind ]]; then callgrind=0; else args+=("$a"); fi
done
jobs=${BRIM_BENCH_JOBS:-5}
one_cpu=${BRIM_BENCH_ONE_CPU:-0}
pool_cpus=${BRIM_BENCH_POOL_CPUS:-0-14}
small_side=${BRIM_BENCH_REBUILD_SIDE_SMALL:-250}
old="$here/build/rebuild-base-src"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
if [[ ! -d "$old" ]]; then
  git -C "$here" worktree add --detach "$old" "$base" >/dev/null
fi
# The temporary worktree (with its build) goes when the run ends, unless
# BRIM_BENCH_KEEP_BASE=1 keeps it for the next run.
if [[ ${BRIM_BENCH_KEEP_BASE:-0} != 1 ]]; then
  trap 'git -C "$here" worktree remove --force "$old" 2>/dev/null || true' EXIT
fi
cp "$here/bench/meshops_rebuild.cpp" "$old/bench/meshops_rebuild.cpp"

build() {  # source tree, build tree
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON >/dev/null
  ninja -C "$2" -j "$jobs" bench_meshops_rebuild >/dev/null
}
build "$old" "$old/build/bench"
build "$here" "$here/build/bench"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
rows=(Inset Extrude Shell Subdivide SubdivideLinear Repair Collapse Split CopyLarge CopyMany)
rows_args=()
for r in "${rows[@]}"; do rows_args+=("meshops_rebuild:^$r/1/@$one_cpu"); done
for r in "${rows[@]}"; do rows_args+=("meshops_rebuild:^$r/0/@$pool_cpus"); done
python3 "$here/bench/compare_revisions.py" "$old/build/bench" "$here/build/bench" "${args[@]}" "${rows_args[@]}"

if [[ $callgrind == 1 ]]; then
  # Each row's public entry point; callgrind counts it with all it calls.
  declare -A entry=([Inset]=Offset_inset_faces [Extrude]=MeshOps_extrude_faces_profile [Shell]=Offset_shell
    [Subdivide]=Subdivide_pass [SubdivideLinear]=Subdivide_pass [Repair]=Repair_mesh
    [Collapse]=MeshOps_edges_collapse [Split]=MeshOps_edges_split [CopyLarge]=MeshOps_copy_to_points
    [CopyMany]=MeshOps_copy_to_points)
  cg=()
  for r in "${rows[@]}"; do cg+=("meshops_rebuild:^$r/1/=brim::${entry[$r]}(*"); done
  echo "callgrind, one thread, $small_side x $small_side grid"
  BRIM_BENCH_REBUILD_SIDE=$small_side python3 "$here/bench/compare_revisions.py" "$old/build/bench" \
    "$here/build/bench" --callgrind "${cg[@]}"
fi
