#!/bin/sh
# Builds the PNG reader fuzzer (clang, libFuzzer, ASan and UBSan) and runs it
# for a while: ./fuzz/build_png_fuzz.sh [seconds] [jobs]
# The seed corpus is the image tests' PNG fixtures and fuzz/png_seeds.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BRIM_FUZZ_DIR:-$root/build/fuzz}
mkdir -p "$out/png_corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DBRIM_HEAP_SYSTEM=1 -I"$root/src" \
  "$here/png_read_fuzz.cpp" "$root"/src/image/png/*.cpp "$root"/src/image/record/*.cpp \
  "$root"/src/runtime/heap/*.cpp "$root"/src/runtime/arrays/*.cpp "$root"/src/runtime/fileio/*.cpp \
  "$root"/src/runtime/os/os_env.cpp "$root"/src/runtime/os/os_file_fault.cpp "$root"/src/runtime/os/os_sync.cpp \
  "$root"/src/runtime/os/os_linux.cpp "$root"/src/runtime/parallel/*.cpp "$root"/src/runtime/hash/*.cpp \
  "$root"/src/runtime/math/*.cpp -maes -mpclmul -mavx2 -mvaes -lz -o "$out/png_read_fuzz"
cp "$root"/tests/image/fixtures/*.png "$here"/png_seeds/*.png "$out/png_corpus/" 2>/dev/null || true
"$out/png_read_fuzz" -max_total_time="${1:-600}" -jobs="${2:-1}" -workers="${2:-1}" -rss_limit_mb=2048 \
  -max_len=65536 "$out/png_corpus"
