#!/bin/sh
# Builds the usdz package and crate reader fuzzers (clang, libFuzzer, ASan and
# UBSan) and runs each for a while: ./fuzz/build_usd_layers_fuzz.sh [seconds] [jobs]
# The USD sources are compiled here with the fuzzer's coverage; the rest of
# the engine comes from the sanitizer build's static library (build/asan).
# Seeds: the zip fixtures of the package tests and the usdz packages and
# crate files of the USD test data (BRIM_USD_TESTDATA).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BRIM_FUZZ_DIR:-$root/build/fuzz}
lib=${BRIM_FUZZ_ENGINE_LIB:-$root/build/asan/libshapeforge_static.a}
data=${BRIM_USD_TESTDATA:-/work/shared/testdata/usd}
usd="$root/src/usd"
for target in usd_package_fuzz usd_crate_fuzz; do
  mkdir -p "$out/${target}_corpus"
  clang++ -std=c++20 -g -O1 -march=x86-64-v3 -fsanitize=fuzzer,address,undefined -DBRIM_HEAP_SYSTEM=1 -I"$root/src" \
    "$here/$target.cpp" "$usd"/package/*.cpp "$usd"/crate/*.cpp "$usd"/stage/*.cpp "$usd"/crate_codec/*.cpp \
    "$usd"/crate_values/*.cpp "$usd"/layer/*.cpp "$usd"/arena/*.cpp "$usd"/tables/*.cpp "$lib" -lz -lpthread \
    -o "$out/$target"
  cp "$root"/tests/usd/package/fixtures/* "$out/${target}_corpus/"
  if [ -d "$data" ]; then
    find "$data" \( -name '*.usdz' -o -name '*.usd' -o -name '*.usdc' \) -size -1M |
      while read -r f; do cp "$f" "$out/${target}_corpus/"; done
  fi
  (cd "$out" && "$out/$target" -max_total_time="${1:-300}" -jobs="${2:-1}" -workers="${2:-1}" -rss_limit_mb=2048 \
    -max_len=1048576 "$out/${target}_corpus")
done
