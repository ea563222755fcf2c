#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Idempotent: when everything is present it only checks and returns.
#
#   scripts/install-deps.sh              the build, test and benchmark set
#   scripts/install-deps.sh bench-peers  also the sampler's peer programs
#                                        (large: a 3D suite, a mesh tool and a
#                                        virtual X server for its OpenGL
#                                        context); bench/sampler_peers.sh asks
#                                        for them, the default call never does
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libmimalloc-dev libjemalloc-dev libtbb-dev
  python3
  python3-numpy
  libxxhash-dev
  libnanoflann-dev
  libqhull-dev libcgal-dev libgmp-dev python3-gmpy2
  libmeshoptimizer-dev
  nlohmann-json3-dev
  hyperfine
  libopenmesh-dev
  libembree-dev
  g++-mingw-w64-x86-64-posix wine wine64
)

BENCH_PEERS=(blender meshlab xvfb xauth)

for group in "$@"; do
  case "$group" in
    bench-peers) PACKAGES+=("${BENCH_PEERS[@]}") ;;
    *) echo "install-deps.sh: unknown group '$group' (known: bench-peers)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
