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
# Prints one row per peer run with counts, milliseconds, samples per second
# and our samples-per-second ratio. The peers come from Debian's packages,
# installed here when missing (this script only; not a build dependency).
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

need=()
command -v blender >/dev/null || need+=(blender)
command -v meshlabserver >/dev/null || need+=(meshlab)
command -v xvfb-run >/dev/null || need+=(xvfb xauth)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]} (at most 10 minutes)"
  DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y "${need[@]}" >"$WORK/apt.log" 2>&1 ||
    echo "install failed or timed out; missing peers are skipped"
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
    timeout 600 xvfb-run -a meshlabserver -i "$WORK/$mesh.ply" -o "$WORK/ml.ply" -s "$WORK/pd.mlx" >/dev/null 2>&1 || return 1
    t1=$(date +%s.%N)
    best=$(python3 -c "print(min($best, ($t1 - $t0) * 1000))")
    t0=$(date +%s.%N)
    timeout 600 xvfb-run -a meshlabserver -i "$WORK/$mesh.ply" -o "$WORK/base.ply" >/dev/null 2>&1 || return 1
    t1=$(date +%s.%N)
    base=$(python3 -c "print(min($base, ($t1 - $t0) * 1000))")
  done
  ms=$(python3 -c "print('%.1f' % max(1.0, $best - $base))")
  read -r count mind < <(python3 -c "$min_distance_py" "$WORK/ml.ply" "$d")
  echo "$count $ms $mind"
}

# Ratios: our samples per second over the peer's, for the uncached front end
# (mesh loaded on every call) and the cached one (a new seed per call on a
# loaded mesh, as a re-evaluated node graph works).
row() {  # mesh d peer setting count ms min_dist
  local rate
  rate=$(python3 -c "print($5 / ($6 / 1000))")
  if [ "$3" = ours ] || [ "$3" = ours-cached ]; then
    printf '%-7s %-7s %-12s %-14s %9s %10s %12.0f %10s %11s %11s %s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$rate" "$7" - - -
  else
    printf '%-7s %-7s %-12s %-14s %9s %10s %12.0f %10s %11.2f %11.2f %s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$rate" "$7" \
      "$(python3 -c "print($ours_rate / $rate)")" "$(python3 -c "print($cached_rate / $rate)")" \
      "$([ "$ours_count" -ge "$5" ] && echo yes || echo no)"
  fi
}

printf '%-7s %-7s %-12s %-14s %9s %10s %12s %10s %11s %11s %s\n' mesh d peer setting count ms samples/s min_dist \
  fresh/peer cached/peer "ours>=count"
while read -r _ mesh d ours_count ours_ms ours_min cached_count cached_ms; do
  ours_rate=$(python3 -c "print($ours_count / ($ours_ms / 1000))")
  cached_rate=$(python3 -c "print($cached_count / ($cached_ms / 1000))")
  row "$mesh" "$d" ours maximal "$ours_count" "$ours_ms" "$ours_min"
  row "$mesh" "$d" ours-cached "new seed" "$cached_count" "$cached_ms" -
  if command -v blender >/dev/null; then
    for k in 1 1.4 3; do
      dens=$(python3 -c "print(round($k / ($d * $d)))")
      line=$(timeout 900 blender -b --factory-startup --python "$ROOT/bench/sampler_peer_blender.py" -- \
        "$WORK/$mesh.ply" "$d" "$dens" 2>/dev/null | grep '^blender ')
      [ -n "$line" ] || { echo "$mesh $d blender: no result"; continue; }
      read -r _ _ _ _ count ms mind <<<"$line"
      row "$mesh" "$d" blender "density=$dens" "$count" "$ms" "$mind"
    done
  else
    echo "blender not available: skipped"
  fi
  if command -v meshlabserver >/dev/null && command -v xvfb-run >/dev/null; then
    if result=$(meshlab_run "$mesh" "$d"); then
      read -r count ms mind <<<"$result"
      row "$mesh" "$d" meshlab "montecarlo=20" "$count" "$ms" "$mind"
    else
      echo "$mesh $d meshlab: run failed (no OpenGL context?)"
    fi
  else
    echo "meshlab not available: skipped"
  fi
done <"$WORK/ours.txt"
