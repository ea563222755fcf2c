#!/usr/bin/env bash
# The surface sampler against two peers, side by side in one run, on the same
# meshes (a 261,120-triangle unit sphere and a 320,000-triangle 10 x 10
# plane, written as PLY by bench_spatial_sampler) with the same minimum
# distance between samples:
#   ours     PoissonSampler_sample_geometry (load + maximal path), best of 5;
#   Blender  "Distribute Points on Faces" in Poisson Disk mode, geometry
#            nodes evaluated headless, best of 5 seeds; Density Max is swept
#            (k / d^2, k = 1, 1.4, 3) since the count follows it;
#   MeshLab  "Poisson-disk Sampling" with an explicit radius through
#            meshlabserver under xvfb-run (it needs an OpenGL context); its
#            time is the whole run minus a load-and-save run of the same mesh.
# Prints one row per run with its thread count, sample count, milliseconds,
# samples per second and smallest distance; a peer's row adds our count over
# its count (same distance) and our rate over its rate, ours on one thread
# and ours on the pool. Ours runs at 1 thread and at the pool's thread count,
# Blender pinned to one processor (taskset -c 0, beside our one-thread
# figure) and with its own default (every processor), MeshLab pinned to one
# processor (it runs on one thread).
# The peers are Debian packages, installed through
# `scripts/install-deps.sh bench-peers`; one that cannot be installed or
# cannot run is reported and skipped. `./build.sh bench` runs this script
# after the benchmark programs.
#
# Usage: bench/sampler_peers.sh [build dir, default build/bench-sampler]
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench-sampler}
BIN=$BUILD/bench/bench_spatial_sampler
WORK=$(mktemp -d /tmp/sampler_peers.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target bench_spatial_sampler >/dev/null || { echo "build failed"; exit 1; }
fi

if ! command -v blender >/dev/null || ! command -v meshlabserver >/dev/null || ! command -v xvfb-run >/dev/null; then
  echo "installing the peers: scripts/install-deps.sh bench-peers"
  "$ROOT/scripts/install-deps.sh" bench-peers >"$WORK/install.log" 2>&1 ||
    { echo "install failed (missing peers are skipped):"; tail -5 "$WORK/install.log"; }
fi

"$BIN" --write_meshes="$WORK"
"$BIN" --peer_table >"$WORK/ours.txt"

# Minimum distance and count of a binary little-endian PLY point set.
min_distance_py='
import struct, sys, math
data = open(sys.argv[1], "rb").read()
head_end = data.index(b"end_header\n") + len("end_header\n")
header = data[:head_end].decode()
n = int([l for l in header.splitlines() if l.startswith("element vertex")][0].split()[2])
props = [l for l in header.splitlines() if l.startswith("property")]
stride = 4 * sum(1 for l in props if "list" not in l and ("float" in l or "int" in l))
d = float(sys.argv[2])
pts = [struct.unpack_from("<3f", data, head_end + i * stride) for i in range(n)]
best = float("inf")
if n <= 300000:
    grid = {}
    for i, p in enumerate(pts):
        grid.setdefault((int(p[0] // d), int(p[1] // d), int(p[2] // d)), []).append(i)
    for (cx, cy, cz), members in grid.items():
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for dz in (-1, 0, 1):
                    for j in grid.get((cx + dx, cy + dy, cz + dz), ()):
                        for i in members:
                            if i < j:
                                best = min(best, math.dist(pts[i], pts[j]))
print(n, "%.6f" % best if best < float("inf") else "-")
'

meshlab_run() {  # mesh distance -> "count ms min_distance"
  local mesh=$1 d=$2
  cat >"$WORK/pd.mlx" <<EOF
<!DOCTYPE FilterScript>
<FilterScript>
 <filter name="Poisson-disk Sampling">
  <Param type="RichInt" value="1000" name="SampleNum"/>
  <Param type="RichAbsPerc" value="$d" min="0" max="100" name="Radius"/>
  <Param type="RichInt" value="20" name="MontecarloRate"/>
  <Param type="RichBool" value="false" name="SaveMontecarlo"/>
  <Param type="RichBool" value="false" name="ApproximateGeodesicDistance"/>
  <Param type="RichBool" value="false" name="Subsample"/>
  <Param type="RichBool" value="false" name="RefineFlag"/>
  <Param type="RichMesh" value="0" name="RefineMesh"/>
  <Param type="RichBool" value="true" name="BestSampleFlag"/>
  <Param type="RichInt" value="10" name="BestSamplePool"/>
  <Param type="RichBool" value="false" name="ExactNumFlag"/>
  <Param type="RichFloat" value="1" name="RadiusVariance"/>
 </filter>
</FilterScript>
EOF
  local best=1e30 base=1e30 t0 t1 ms
  for rep in 1 2 3; do
    t0=$(date +%s.%N)
    timeout 600 taskset -c 0 xvfb-run -a meshlabserver -i "$WORK/$mesh.ply" -o "$WORK/ml.ply" -s "$WORK/pd.mlx" \
      >"$WORK/meshlab.err" 2>&1 || return 1
    t1=$(date +%s.%N)
    best=$(python3 -c "print(min($best, ($t1 - $t0) * 1000))")
    t0=$(date +%s.%N)
    timeout 600 taskset -c 0 xvfb-run -a meshlabserver -i "$WORK/$mesh.ply" -o "$WORK/base.ply" >"$WORK/meshlab.err" \
      2>&1 || return 1
    t1=$(date +%s.%N)
    base=$(python3 -c "print(min($base, ($t1 - $t0) * 1000))")
  done
  ms=$(python3 -c "print('%.1f' % max(1.0, $best - $base))")
  read -r count mind < <(python3 -c "$min_distance_py" "$WORK/ml.ply" "$d")
  echo "$count $ms $mind"
}

# Ratios beside each peer row: our count over the peer's, then our samples
# per second over the peer's, on one thread, on the pool, and on the pool
# through the cached front end (mesh loaded once, a new seed per call, as a
# re-evaluated node graph works).
rate() { python3 -c "print($1 / ($2 / 1000))"; }
ratio() { python3 -c "print('%.2f' % ($1 / $2) if $2 else '-')"; }
row() {  # mesh d peer setting threads count ms min_dist
  local r
  r=$(rate "$6" "$7")
  if [ "${3%%-*}" = ours ]; then
    printf '%-6s %-7s %-14s %-13s %7s %9s %10s %12.0f %10s %11s %9s %9s %9s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$r" "$8" - - - -
  else
    printf '%-6s %-7s %-14s %-13s %7s %9s %10s %12.0f %10s %11s %9s %9s %9s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$r" "$8" \
      "$(ratio "$ours_count" "$6")" "$(ratio "$serial_rate" "$r")" "$(ratio "$pool_rate" "$r")" "$(ratio "$cached_rate" "$r")"
  fi
}

printf '%-6s %-7s %-14s %-13s %7s %9s %10s %12s %10s %11s %9s %9s %9s\n' mesh d peer setting threads count ms samples/s \
  min_dist count/peer "1t/peer" "pool/peer" "cached/peer"
while read -r _ mesh d threads1 count1 ms1 min1 _ _ && read -r _ _ _ threads count ms min cached_count cached_ms; do
  ours_count=$count
  serial_rate=$(rate "$count1" "$ms1")
  pool_rate=$(rate "$count" "$ms")
  cached_rate=$(rate "$cached_count" "$cached_ms")
  row "$mesh" "$d" ours maximal "$threads1" "$count1" "$ms1" "$min1"
  row "$mesh" "$d" ours maximal "$threads" "$count" "$ms" "$min"
  row "$mesh" "$d" ours-cached "new seed" "$threads" "$cached_count" "$cached_ms" -
  if command -v blender >/dev/null; then
    # Pinned to one processor (beside our one-thread row) and on every one.
    for cpus in 1 all; do
      pin=()
      [ "$cpus" = 1 ] && pin=(taskset -c 0)
      for k in 1 1.4 3; do
        dens=$(python3 -c "print(round($k / ($d * $d)))")
        line=$(timeout 900 "${pin[@]}" blender -b --factory-startup --python "$ROOT/bench/sampler_peer_blender.py" \
          -- "$WORK/$mesh.ply" "$d" "$dens" 2>"$WORK/blender.err" | grep '^blender ')
        if [ -z "$line" ]; then
          echo "$mesh $d blender: no result; its last messages:"
          tail -3 "$WORK/blender.err"
          continue
        fi
        read -r _ _ _ _ bcount bms bmind <<<"$line"
        row "$mesh" "$d" blender "density=$dens" "$([ "$cpus" = 1 ] && echo 1 || nproc)" "$bcount" "$bms" "$bmind"
      done
    done
  else
    echo "blender not available: skipped"
  fi
  if command -v meshlabserver >/dev/null && command -v xvfb-run >/dev/null; then
    if result=$(meshlab_run "$mesh" "$d"); then
      read -r mcount mms mmind <<<"$result"
      row "$mesh" "$d" meshlab "montecarlo=20" 1 "$mcount" "$mms" "$mmind"
    else
      echo "$mesh $d meshlab: run failed; its last messages:"
      tail -3 "$WORK/meshlab.err"
    fi
  else
    echo "meshlab not available: skipped"
  fi
done <"$WORK/ours.txt"
