#!/bin/sh
# Builds the crate codec and value fuzzer (clang, libFuzzer, ASan and UBSan) and runs it
# for a while: ./fuzz/build_usd_fuzz.sh [seconds] [jobs]
# The crate codec, value, layer and arena sources are compiled here with the fuzzer's coverage; the
# rest of the engine comes from the sanitizer build's static library
# (build/asan, whose heap is the C runtime's). The seed corpus is fuzz/usd_seeds.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BRIM_FUZZ_DIR:-$root/build/fuzz}
lib=${BRIM_FUZZ_ENGINE_LIB:-$root/build/asan/libshapeforge_static.a}
mkdir -p "$out/usd_corpus"
clang++ -std=c++20 -g -O1 -march=x86-64-v3 -fsanitize=fuzzer,address,undefined -DBRIM_HEAP_SYSTEM=1 -I"$root/src" \
  "$here/usd_codecs_fuzz.cpp" "$root"/src/usd/crate_codec/*.cpp \
  "$root"/src/usd/crate_values/*.cpp "$root"/src/usd/layer/*.cpp "$root"/src/usd/arena/*.cpp "$lib" -lpthread \
  -o "$out/usd_codecs_fuzz"
cd "$out"
cp "$here"/usd_seeds/*.bin "$out/usd_corpus/" 2>/dev/null || true
"$out/usd_codecs_fuzz" -max_total_time="${1:-600}" -jobs="${2:-1}" -workers="${2:-1}" -rss_limit_mb=2048 \
  -max_len=65536 "$out/usd_corpus"
