#!/usr/bin/env bash
# ./build.sh         install dependencies, configure, build, run the quick-start
# ./build.sh test    build and run the whole test suite (release + sanitizers)
# ./build.sh bench   build and run the benchmarks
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
    configure build/release
    cmake --build build/release -j "$jobs"
    (cd build/release && ctest -j "$jobs" --output-on-failure)
    # A custom heap hides memory errors from the checker, so the sanitizer
    # build routes the engine heap to the C runtime.
    configure build/asan -DBRIM_SANITIZE=ON -DBRIM_HEAP_SYSTEM=ON
    cmake --build build/asan -j "$jobs"
    (cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
       ctest -j "$jobs" --output-on-failure)
    ;;
  bench)
    configure build/bench -DBRIM_BUILD_BENCH=ON -DBRIM_BUILD_TESTS=OFF
    cmake --build build/bench -j "$jobs"
    for b in build/bench/bench/bench_*; do
      [ -x "$b" ] || continue
      echo "== $b"
      "$b" "${@:2}"
    done
    ;;
  *)
    echo "usage: ./build.sh [test|bench]" >&2
    exit 1
    ;;
esac
