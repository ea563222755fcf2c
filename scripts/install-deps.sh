#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Idempotent: when everything is present it only checks and returns.
#
#   scripts/install-deps.sh              the build, test and benchmark set,
#                                        and Debian's meshoptimizer and simdjson
#                                        source packages, unpacked into
#                                        build/deps/ (meshoptimizer, simdjson):
#                                        every build compiles them into the
#                                        engine, so its calls never bind to
#                                        another copy in the host process
#   scripts/install-deps.sh bench-peers  also the sampler's peer programs
#                                        (large: a 3D suite, a mesh tool and a
#                                        virtual X server for its OpenGL
#                                        context); bench/sampler_peers.sh asks
#                                        for them, the default call never does
#   scripts/install-deps.sh windows-src  also Debian's libjpeg-turbo and libzstd
#                                        source packages, unpacked into
#                                        build/deps/ (libjpeg-turbo, libzstd)
#                                        for the Windows cross build (which
#                                        cannot use the Linux libraries)
# Source packages come through a private deb-src list; the system's sources
# stay as they are.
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
  libfcl-dev libbullet-dev
  libmeshoptimizer-dev
  nlohmann-json3-dev
  pybind11-dev libcurl4-openssl-dev openssl libssl-dev
  libmongoc-dev libbson-dev python3-bson python3-mongomock
  hyperfine
  libopenmesh-dev
  libembree-dev
  python3-dev python3-scipy libeigen3-dev libtsl-ordered-map-dev robin-map-dev
  libnoise-dev libopenblas-dev libdnnl-dev libopen3d-dev libsqlite3-dev
  libstb-dev fonts-dejavu-core fonts-liberation2 python3-fonttools libfreetype-dev python3-shapely
  libgeos-dev
  libnvtt-bin python3-pil libtinyexr-dev openexr libopenexr-dev
  zlib1g-dev libpng-dev libspng-dev imagemagick libmagickcore-6.q16-6-extra pngcheck libz-mingw-w64-dev
  libdeflate-dev
  libxml2-dev libxml2-utils
  liblz4-dev python3-lz4
  unzip
  libzstd-dev zstd python3-zstandard
  nodejs
  libfast-float-dev libfmt-dev
  libtinyobjloader-dev assimp-utils assimp-testmodels
  libtinygltf-dev libsimdjson-dev
  libassimp-dev
  icoutils libjpeg-turbo-progs libjpeg62-turbo-dev libwebp-dev webp
  g++-mingw-w64-x86-64-posix wine wine64
)

BENCH_PEERS=(blender meshlab xvfb xauth libassimp-dev libglm-dev libsuitesparse-dev zip libopenvdb-dev
  libopencv-dev python3-opencv python3-skimage)

# npm packages of the bench-peers group, installed under build/npm.
BENCH_PEERS_NPM=(manifold-3d@4.0.0 gltf-validator@2.0.0-dev.3.10 fbx2gltf@0.9.7 meshoptimizer@1.3.0)

WINDOWS_SRC=0
NPM_PEERS=0
for group in "$@"; do
  case "$group" in
    bench-peers) PACKAGES+=("${BENCH_PEERS[@]}"); NPM_PEERS=1 ;;
    windows-src) WINDOWS_SRC=1 ;;
    *) echo "install-deps.sh: unknown group '$group' (known: bench-peers, windows-src)" >&2; exit 2 ;;
  esac
done

# Source of a library the build compiles itself: one Debian source package,
# unpacked into build/deps/<dest> unless the marker file is there already.
fetch_source() {  # fetch_source <package> <dest> <marker inside dest>
  local package="$1" name="$2" marker="$3" root dest work
  root="$(cd "$(dirname "$0")/.." && pwd)"
  dest="$root/build/deps/$name"
  [ -f "$dest/$marker" ] && return 0
  work="$(mktemp -d)"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$root/build/deps"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    >"$work/sources.list"
  local apt_opts=(-q -o Dir::Etc::sourcelist="$work/sources.list" -o Dir::Etc::sourceparts=- -o Dir::Cache="$work/cache"
                  -o Dir::State::Lists="$work/lists" -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update >/dev/null
  (cd "$work" && apt-get "${apt_opts[@]}" source --download-only "$package" >/dev/null 2>&1)
  # apt checked every downloaded file against the archive's signed index;
  # --no-check only skips the uploader's own signature on the .dsc, whose
  # key is not on the machine.
  (cd "$work" && dpkg-source --no-check -x "${package}"_*.dsc unpacked >/dev/null)
  rm -rf "$dest"
  mv "$work/unpacked" "$dest"
  rm -rf "$work"
  echo "$package sources in $dest"
}

# The npm peers, once: node and npm come with the Debian package list. They
# are saved in build/npm's package list, so the test run's own npm installs
# there (tinyusdz, gltf-validator) keep them.
install_npm_peers() {
  local root
  root="$(cd "$(dirname "$0")/.." && pwd)"
  [ -f "$root/build/npm/node_modules/manifold-3d/manifold.wasm" ] &&
    [ -f "$root/build/npm/node_modules/meshoptimizer/meshopt_simplifier.js" ] && return 0
  mkdir -p "$root/build/npm"
  npm install --prefix "$root/build/npm" --no-audit --no-fund "${BENCH_PEERS_NPM[@]}" >/dev/null
  # npm leaves the FBX-to-glTF converter without its execute bit.
  chmod +x "$root/build/npm/node_modules/fbx2gltf/bin/Linux/FBX2glTF" 2>/dev/null || true
  echo "npm peers in $root/build/npm/node_modules"
}

# Compiled into the engine by every build.
fetch_engine_sources() {
  fetch_source meshoptimizer meshoptimizer src/meshoptimizer.h
  fetch_source simdjson simdjson singleheader/simdjson.h
}

fetch_windows_sources() {
  fetch_source libjpeg-turbo libjpeg-turbo jpeglib.h
  fetch_source libzstd libzstd lib/zstd.h
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  fetch_engine_sources
  [ "$WINDOWS_SRC" = 1 ] && fetch_windows_sources
  [ "$NPM_PEERS" = 1 ] && install_npm_peers
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fetch_engine_sources
[ "$WINDOWS_SRC" = 1 ] && fetch_windows_sources
[ "$NPM_PEERS" = 1 ] && install_npm_peers
exit 0
