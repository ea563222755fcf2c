#!/bin/sh
# Builds the usda reader fuzzer (clang, libFuzzer, ASan and UBSan) and runs it
# for a while: ./fuzz/build_usda_fuzz.sh [seconds] [jobs]
# The usda reader and the USD sources below it are compiled here with the
# fuzzer's coverage; the rest of the engine comes from the sanitizer build's
# static library (build/asan, whose heap is the C runtime's). Seeds: the
# small texts of fuzz/usda_seeds and every text layer of the USD test data
# (BRIM_USD_TESTDATA, default /work/shared/testdata/usd).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BRIM_FUZZ_DIR:-$root/build/fuzz}
lib=${BRIM_FUZZ_ENGINE_LIB:-$root/build/asan/libshapeforge_static.a}
data=${BRIM_USD_TESTDATA:-/work/shared/testdata/usd}
mkdir -p "$out/usda_corpus"
clang++ -std=c++20 -g -O1 -march=x86-64-v3 -fsanitize=fuzzer,address,undefined -DBRIM_HEAP_SYSTEM=1 -I"$root/src" \
  "$here/usda_read_fuzz.cpp" "$root"/src/usd/usda/*.cpp "$root"/src/usd/crate_codec/*.cpp \
  "$root"/src/usd/crate_values/*.cpp "$root"/src/usd/layer/*.cpp "$root"/src/usd/arena/*.cpp \
  "$root"/src/usd/tables/*.cpp "$lib" -lpthread -o "$out/usda_read_fuzz"
cp "$here"/usda_seeds/* "$out/usda_corpus/"
if [ -d "$data" ]; then
  find "$data" -name '*.usda' -size -256k | while read -r f; do cp "$f" "$out/usda_corpus/"; done
fi
cd "$out"
"$out/usda_read_fuzz" -max_total_time="${1:-600}" -jobs="${2:-1}" -workers="${2:-1}" -rss_limit_mb=2048 \
  -max_len=65536 -dict="$here/usda.dict" "$out/usda_corpus"
