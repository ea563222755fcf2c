#!/bin/sh
# Builds one image codec fuzzer (clang, libFuzzer, ASan and UBSan) and runs
# it for a while: ./fuzz/build_codec_fuzz.sh tga|hdr|ico|png_fast [seconds] [jobs]
# The target links the sanitizer build's static library (build/asan, whose
# heap is the C runtime's, so the checker sees every block). The seed
# corpus is fuzz/codec_seeds/<codec> (png_fast: the PNG fixtures and
# fuzz/png_seeds).
set -eu
codec=${1:?tga, hdr, ico or png_fast}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BRIM_FUZZ_DIR:-$root/build/fuzz}
lib=${BRIM_FUZZ_ENGINE_LIB:-$root/build/asan/libshapeforge_static.a}
jpeg_kit=$(dirname "$lib")/platform/jpeg/libbrim_jpeg_kit.a
mkdir -p "$out/${codec}_corpus"
clang++ -std=c++20 -g -O1 -march=x86-64-v3 -fsanitize=fuzzer,address,undefined -DBRIM_HEAP_SYSTEM=1 -I"$root/src" \
  -I"$root" "$(ls "$here/${codec}_read_fuzz.cpp" "$here/${codec}_fuzz.cpp" 2>/dev/null | head -1)" \
  "$root"/src/image/"$codec"/*.cpp "$lib" "$jpeg_kit" -ljpeg -lz -lpthread -o "$out/${codec}_fuzz"
cd "$out"
if [ "$codec" = png_fast ]; then
  cp "$root"/tests/image/fixtures/*.png "$here"/png_seeds/*.png "$out/${codec}_corpus/"
else
  cp "$here"/codec_seeds/"$codec"/* "$out/${codec}_corpus/"
fi
"$out/${codec}_fuzz" -max_total_time="${2:-600}" -jobs="${3:-1}" -workers="${3:-1}" -rss_limit_mb=2048 \
  -max_len=65536 "$out/${codec}_corpus"
