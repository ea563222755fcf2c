#!/usr/bin/env bash
# ./build.sh         install dependencies, build the library, run the
#                    quick-start, then build the other deliverables (no tests;
#                    modules whose pyenv interpreter is missing are left out,
#                    and the last line says which)
# ./build.sh test    build and run the whole test suite (release, sanitizers,
#                    then the Windows build under Wine); it needs every
#                    interpreter and stops with the reason when one is missing
# ./build.sh bench   build and run the benchmarks, then the sampler against
#                    its peer programs (bench/sampler_peers.sh)
set -euo pipefail
cd "$(dirname "$0")"

mode="${1:-build}"
jobs="$(nproc)"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# The test sources read a precompiled header; the compiler cache can only
# reuse their objects when it takes the header's macros and times on trust.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

scripts/install-deps.sh

configure() {  # configure <dir> [cmake args...]
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

# A build started in the background at a low priority, its output kept in
# its folder; finish_build waits for it and shows the end of that output
# when it failed. A run that stops early takes its background build along.
background_pid=""
background_start=0
background_build() {  # background_build <dir>
  background_start=$SECONDS
  nice -n 10 cmake --build "$1" -j "$jobs" >"$1/build.log" 2>&1 &
  background_pid=$!
  echo "building $1 in the background (output in $1/build.log)"
}
finish_build() {  # finish_build <dir>
  local status=0
  wait "$background_pid" || status=$?
  background_pid=""
  if [ "$status" -ne 0 ]; then
    tail -n 100 "$1/build.log"
    echo "BUILD OF $1 FAILED (status $status); its whole output is in $1/build.log"
    if grep -q "No space left on device" "$1/build.log"; then
      echo "the disk is full: $(free_space) left in build/ (a test run needs about $test_run_gb GB there)"
    fi
    exit "$status"
  fi
  echo "$1 built, $((SECONDS - background_start)) s after it started"
}
prepare_pid=""
wine_started=""
process_tree() {  # process_tree <pid>: the pid and all its descendants
  local child
  echo "$1"
  for child in $(pgrep -P "$1"); do process_tree "$child"; done
}
stop_background() {
  local pid prefix
  for pid in "$background_pid" "$prepare_pid"; do
    if [ -n "$pid" ]; then
      # The whole tree: the preparation goes on in wine-run.sh's children.
      kill $(process_tree "$pid") 2>/dev/null || true
    fi
  done
  # A Wine server (and the prefix's services) outlives the programs that
  # started it; a test run that stops early must not leave one running.
  [ -n "$wine_started" ] || return 0
  for prefix in build/windows/wineprefix build/windows/wineprefix.new; do
    if [ -d "$prefix" ] && [ -x /usr/lib/wine/wineserver64 ]; then
      WINEPREFIX="$PWD/$prefix" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
    fi
  done
}
trap stop_background EXIT

# The three trees of a test run, built from nothing, take a little under
# this much (10.3 GB measured, as df and du count).
test_run_gb=11
free_space() {
  df -Pk build | awk 'NR == 2 { printf "%.1f GB", $4 / 1048576 }'
}

case "$mode" in
  build)
    # The library first, so the quick start runs as soon as it can; the
    # tests are left to ./build.sh test.
    configure build/release -DBRIM_BUILD_TESTS=OFF -DBRIM_OPTIONAL_PYENV=ON
    cmake --build build/release -j "$jobs" --target shapeforge
    /usr/bin/python3 examples/quickstart.py build/release/libshapeforge.so
    cmake --build build/release -j "$jobs"
    if [ -f build/release/left_out.txt ]; then
      cat build/release/left_out.txt
    fi
    ;;
  test)
    # Every module is built and tested here, so a missing interpreter stops
    # the run with its reason before anything is built.
    scripts/python39.sh >/dev/null
    # The usda reader's second reader, tinyusdz's wasm build, comes from npm;
    # without it that one cross-check skips.
    npm install --prefix build/npm --no-audit --no-fund --silent tinyusdz@0.9.0-rc10 ||
      echo "tinyusdz could not be fetched from npm: the usda cross-check is skipped"
    # The glTF fixtures' validator comes from npm too; without it that check
    # is not registered.
    npm install --prefix build/npm --no-audit --no-fund --silent gltf-validator@2.0.0-dev.3.10 ||
      echo "gltf-validator could not be fetched from npm: the glTF fixture check is skipped"
    # The FBX files' converter to glTF is a program inside its npm package,
    # pinned to one version (npm checks the package's hash); npm leaves it
    # without its execute bit.
    if npm install --prefix build/npm --no-audit --no-fund --silent fbx2gltf@0.9.7; then
      chmod +x build/npm/node_modules/fbx2gltf/bin/Linux/FBX2glTF
    else
      echo "fbx2gltf could not be fetched from npm: the FBX conversion check is skipped"
    fi
    # The Windows DLL and the test executables are cross-built and run under
    # Wine (scripts/wine-run.sh is the emulator; its prefix lives in the
    # build folder, and its server is stopped at the end). The prefix is
    # made before the Windows tree is configured, so no test discovery
    # (which has a time limit) makes it. On a machine where Wine cannot start
    # programs at all, the Windows build is still made, and the run is
    # skipped with the reason printed. Making the prefix, fetching the
    # sources the cross build compiles (libjpeg-turbo and libzstd from
    # Debian's source packages; without them it builds without JPEG and
    # zstd) and configuring the Windows tree go on beside the release build;
    # their output is shown once that build is done.
    mkdir -p build/windows
    wine_started=1
    (
      if scripts/wine-run.sh build/windows/wineprefix --prepare; then
        echo "wine prefix ready after $SECONDS s"
        wine_tests=ON
      else
        wine_tests=OFF
      fi
      scripts/install-deps.sh windows-src ||
        echo "libjpeg-turbo and libzstd sources could not be fetched: the Windows build goes without JPEG and zstd"
      configure build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DBRIM_WINE_TESTS=$wine_tests
      echo "$wine_tests" >build/windows/wine_tests.txt
    ) >build/windows/prepare.log 2>&1 &
    prepare_pid=$!
    # A full disk stops a build halfway with the compiler's words deep in
    # its output; say it before the hour is spent.
    free_kb="$(df -Pk build | awk 'NR == 2 { print $4 }')"
    if [ "$free_kb" -lt $((test_run_gb * 1048576)) ]; then
      echo "WARNING: $(free_space) free in build/; a test run from empty build folders writes about $test_run_gb GB"
    fi
    configure build/release -DBRIM_BUILD_TESTS=ON -DBRIM_OPTIONAL_PYENV=OFF
    # A custom heap hides memory errors from the checker, so the sanitizer
    # build routes the engine heap to the C runtime.
    configure build/asan -DBRIM_SANITIZE=ON -DBRIM_HEAP_SYSTEM=ON &
    asan_configure_pid=$!
    phase=$SECONDS
    cmake --build build/release -j "$jobs"
    echo "release build: $((SECONDS - phase)) s"
    wait "$asan_configure_pid" || { echo "CONFIGURING build/asan FAILED (its output is above)"; exit 1; }
    prepare_status=0
    wait "$prepare_pid" || prepare_status=$?
    prepare_pid=""
    cat build/windows/prepare.log
    if [ "$prepare_status" -ne 0 ]; then
      echo "CONFIGURING build/windows FAILED (status $prepare_status); its output is above"
      exit "$prepare_status"
    fi
    wine_tests="$(cat build/windows/wine_tests.txt)"
    # Each suite leaves processors idle (its short tests start processes,
    # its pinned runs hold processors 0-2), so the next build compiles
    # beside it at a low priority that yields to the tests.
    background_build build/asan
    phase=$SECONDS
    (cd build/release && ctest -j "$jobs" --output-on-failure)
    echo "release tests: $((SECONDS - phase)) s"
    finish_build build/asan
    background_build build/windows
    phase=$SECONDS
    (cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
       ctest -j "$jobs" --output-on-failure)
    echo "sanitizer tests: $((SECONDS - phase)) s"
    finish_build build/windows
    windows_start=$SECONDS
    status=0
    if [ "$wine_tests" = ON ]; then
      # Wine now and then fails a program for its own reasons when many start
      # at once (a test that passes on Linux and alone under Wine). Failed
      # tests get one more run, alone, and are named either way, so a real
      # Windows fault still fails the run and a flake stays visible.
      if ! (cd build/windows && ctest -j "$jobs" --output-on-failure); then
        echo "WINDOWS TESTS FAILED UNDER WINE, run again one at a time:"
        sed 's/^/  /' build/windows/Testing/Temporary/LastTestsFailed.log || true
        (cd build/windows && ctest --rerun-failed --output-on-failure) || status=$?
      fi
      WINEPREFIX="$PWD/build/windows/wineprefix" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
      echo "windows tests: $((SECONDS - windows_start)) s"
    else
      echo "WINDOWS TESTS NOT RUN: Wine could not start programs on this machine (its output is above);" \
           "the Windows build was made, its tests were not run."
    fi
    exit "$status"
    ;;
  bench)
    scripts/python39.sh >/dev/null
    # The benchmarks link their peers' libraries (OpenCV, OpenVDB, glm,
    # CHOLMOD), which come with the sampler's peer programs.
    scripts/install-deps.sh bench-peers
    # bench_runtime_windows reads the Windows build's probe under Wine.
    configure build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
    cmake --build build/windows -j "$jobs" --target fast_paths_probe
    configure build/bench -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF
    cmake --build build/bench -j "$jobs"
    for b in build/bench/bench/bench_*; do
      [ -x "$b" ] || continue
      echo "== $b"
      "$b" "${@:2}"
    done
    # The sampler against its peer programs, which it installs on first use
    # through scripts/install-deps.sh bench-peers.
    echo "== bench/sampler_peers.sh"
    bench/sampler_peers.sh build/bench
    # The install detector against the interpreters it starts (hyperfine).
    echo "== bench/software_detect_peers.sh"
    bench/software_detect_peers.sh build/bench
    ;;
  *)
    echo "usage: ./build.sh [test|bench]" >&2
    exit 1
    ;;
esac
