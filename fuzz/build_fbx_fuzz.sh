#!/bin/sh
# Builds the FBX kit fuzzer (clang, libFuzzer, ASan and UBSan) and runs it
# for a while: ./fuzz/build_fbx_fuzz.sh [seconds] [jobs]
# The kit's sources are compiled here with the fuzzer's coverage. The seed
# corpus is fuzz/fbx_seeds and the reader tests' fixtures.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BRIM_FUZZ_DIR:-$root/build/fuzz}
mkdir -p "$out/fbx_corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I"$root" \
  "$here/fbx_load_fuzz.cpp" "$root"/platform/fbx/*.cpp -lz -lpthread -o "$out/fbx_load_fuzz"
cd "$out"
cp "$here"/fbx_seeds/* "$root"/tests/io/fbx/fixtures/*.fbx "$out/fbx_corpus/" 2>/dev/null || true
"$out/fbx_load_fuzz" -max_total_time="${1:-600}" -jobs="${2:-1}" -workers="${2:-1}" -rss_limit_mb=2048 \
  -max_len=65536 "$out/fbx_corpus"
