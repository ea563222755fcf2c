#!/bin/sh
# Builds one image codec's reader fuzzer (clang, libFuzzer, ASan and UBSan)
# and runs it for a while: ./fuzz/build_image_codec_fuzz.sh dds|psd|exr
# [seconds] [jobs]. The image record and the codec's sources are compiled
# here with the fuzzer's coverage; the rest of the engine comes from the
# sanitizer build's static library (build/asan). The seed corpus is the
# codec's test fixtures and fuzz/<codec>_seeds.
set -eu
codec=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BRIM_FUZZ_DIR:-$root/build/fuzz}
lib=${BRIM_FUZZ_ENGINE_LIB:-$root/build/asan/libshapeforge_static.a}
mkdir -p "$out/${codec}_corpus"
clang++ -std=c++20 -g -O1 -march=x86-64-v3 -fsanitize=fuzzer,address,undefined -DBRIM_HEAP_SYSTEM=1 -I"$root/src" \
  "$here/${codec}_read_fuzz.cpp" "$root"/src/image/"$codec"/*.cpp "$root"/src/image/record/*.cpp "$lib" -lz -lpthread \
  -o "$out/${codec}_read_fuzz"
cd "$out"
cp "$root"/tests/image/fixtures/"$codec"/*."$codec" "$here/${codec}_seeds"/* "$out/${codec}_corpus/" 2>/dev/null || true
"$out/${codec}_read_fuzz" -max_total_time="${2:-600}" -jobs="${3:-1}" -workers="${3:-1}" -rss_limit_mb=2048 \
  -max_len=65536 "$out/${codec}_corpus"
