#!/bin/sh
# Builds the font initialisation fuzzer (clang, libFuzzer, ASan and UBSan)
# and runs it for a while: ./fuzz/build_font_fuzz.sh [seconds] [jobs]
# The seed corpus is the packaged DejaVu and Liberation fonts and the tiny
# test fonts (one with compact outlines).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BRIM_FUZZ_DIR:-$root/build/fuzz}
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I"$root/src" \
  "$here/font_init_fuzz.cpp" "$root/src/meshops/text/font_list.cpp" "$here/font_fuzz_shims.cpp" \
  -o "$out/font_init_fuzz"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf \
  "$root"/tests/meshops/text/fixtures/tiny_*.[ot]tf "$out/corpus/" 2>/dev/null || true
"$out/font_init_fuzz" -max_total_time="${1:-600}" -jobs="${2:-1}" -workers="${2:-1}" -rss_limit_mb=2048 \
  -max_len=1048576 "$out/corpus"
