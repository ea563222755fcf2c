#!/bin/sh
# Builds the PNG reader fuzzer (clang, libFuzzer, ASan and UBSan) and runs it
# for a while: ./fuzz/build_png_fuzz.sh [seconds] [jobs]
# The image record and PNG sources are compiled here with the fuzzer's
# coverage; the rest of the engine comes from the sanitizer build's static
# library (build/asan, whose heap is the C runtime's, so the checker sees
# every block). The seed corpus is the image tests' PNG fixtures and
# fuzz/png_seeds.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BRIM_FUZZ_DIR:-$root/build/fuzz}
lib=${BRIM_FUZZ_ENGINE_LIB:-$root/build/asan/libshapeforge_static.a}
mkdir -p "$out/png_corpus"
clang++ -std=c++20 -g -O1 -march=x86-64-v3 -fsanitize=fuzzer,address,undefined -DBRIM_HEAP_SYSTEM=1 -I"$root/src" \
  "$here/png_read_fuzz.cpp" "$root"/src/image/png/*.cpp "$root"/src/image/record/*.cpp "$lib" -lz -lpthread \
  -o "$out/png_read_fuzz"
cd "$out"
cp "$root"/tests/image/fixtures/*.png "$here"/png_seeds/*.png "$out/png_corpus/" 2>/dev/null || true
"$out/png_read_fuzz" -max_total_time="${1:-600}" -jobs="${2:-1}" -workers="${2:-1}" -rss_limit_mb=2048 \
  -max_len=65536 "$out/png_corpus"
