#!/bin/sh
# Builds the cable settings script fuzzer (clang, libFuzzer, ASan and UBSan)
# and runs it for a while: ./fuzz/build_cable_script_fuzz.sh [seconds] [jobs]
# The script and run-log sources are compiled here with the fuzzer's
# coverage; the rest of the engine comes from the sanitizer build's static
# library (build/asan). The seed corpus is fuzz/cable_script_seeds.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BRIM_FUZZ_DIR:-$root/build/fuzz}
lib=${BRIM_FUZZ_ENGINE_LIB:-$root/build/asan/libshapeforge_static.a}
mkdir -p "$out/cable_script_corpus"
clang++ -std=c++20 -g -O1 -march=x86-64-v3 -fsanitize=fuzzer,address,undefined -DBRIM_HEAP_SYSTEM=1 -I"$root/src" \
  "$here/cable_script_fuzz.cpp" "$root"/src/cables/script/*.cpp "$root"/src/cables/run/cable_run_log.cpp \
  "$lib" -lpthread -o "$out/cable_script_fuzz"
cd "$out"
cp "$here"/cable_script_seeds/* "$out/cable_script_corpus/"
"$out/cable_script_fuzz" -max_total_time="${1:-600}" -jobs="${2:-1}" -workers="${2:-1}" -rss_limit_mb=2048 \
  -max_len=4096 "$out/cable_script_corpus"
