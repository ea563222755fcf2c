#!/usr/bin/env bash
# ./build.sh         install dependencies, configure, build, run the quick-start
# ./build.sh test    build and run the whole test suite (release, sanitizers,
#                    then the Windows build under Wine)
# ./build.sh bench   build and run the benchmarks, then the sampler against
#                    its peer programs (bench/sampler_peers.sh)
set -euo pipefail
cd "$(dirname "$0")"

mode="${1:-build}"
jobs="$(nproc)"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

scripts/install-deps.sh

configure() {  # configure <dir> [cmake args...]
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

case "$mode" in
  build)
    configure build/release
    cmake --build build/release -j "$jobs"
    /usr/bin/python3 examples/quickstart.py build/release/libshapeforge.so
    ;;
  test)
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
    configure build/release
    cmake --build build/release -j "$jobs"
    (cd build/release && ctest -j "$jobs" --output-on-failure)
    # A custom heap hides memory errors from the checker, so the sanitizer
    # build routes the engine heap to the C runtime.
    configure build/asan -DBRIM_SANITIZE=ON -DBRIM_HEAP_SYSTEM=ON
    cmake --build build/asan -j "$jobs"
    (cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
       ctest -j "$jobs" --output-on-failure)
    # The Windows DLL and the test executables, cross-built and run under
    # Wine (scripts/wine-run.sh is the emulator; its prefix lives in the
    # build folder, and its server is stopped at the end).
    # The prefix is made before the build, so no test discovery (which has
    # a time limit and runs while the build loads the machine) makes it. On
    # a machine where Wine cannot start programs at all, the Windows build
    # is still made, and the run is skipped with the reason printed.
    windows_start=$SECONDS
    wine_tests=ON
    if scripts/wine-run.sh build/windows/wineprefix --prepare; then
      echo "wine prefix ready after $((SECONDS - windows_start)) s"
    else
      wine_tests=OFF
    fi
    # Libraries the cross build compiles from Debian's source packages; without
    # them it builds anyway, its mesh optimisation switched off.
    scripts/install-deps.sh windows-src ||
      echo "meshoptimizer sources could not be fetched: the Windows build goes without mesh optimisation"
    configure build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DBRIM_WINE_TESTS=$wine_tests
    cmake --build build/windows -j "$jobs"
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
      echo "windows configuration: $((SECONDS - windows_start)) s (build and tests)"
    else
      echo "WINDOWS TESTS NOT RUN: Wine could not start programs on this machine (its output is above);" \
           "the Windows build was made, its tests were not run."
    fi
    exit "$status"
    ;;
  bench)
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
