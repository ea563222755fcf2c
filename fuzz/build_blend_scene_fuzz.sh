#!/bin/sh
# Builds the .blend scene fuzzer (clang, libFuzzer, ASan and UBSan) and runs it
# for a while: ./fuzz/build_blend_scene_fuzz.sh [seconds] [jobs]
# The .blend sources are compiled here with the fuzzer's coverage; the rest of the
# engine comes from the sanitizer build's static library (build/asan, whose heap is
# the C runtime's). The seeds are the fixtures of tests/blend and tests/blend_scene, the
# compressed ones inflated first so that the fuzzer starts from parseable bytes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BRIM_FUZZ_DIR:-$root/build/fuzz}
lib=${BRIM_FUZZ_ENGINE_LIB:-$root/build/asan/libshapeforge_static.a}
mkdir -p "$out/blend_scene_corpus"
clang++ -std=c++20 -g -O1 -march=x86-64-v3 -fsanitize=fuzzer,address,undefined -DBRIM_HEAP_SYSTEM=1 \
  -DBRIM_HAVE_ZSTD=1 -I"$root/src" \
  "$here/blend_scene_fuzz.cpp" "$root"/src/blend/*/*.cpp \
  "$lib" -lzstd -lz -lpthread \
  -o "$out/blend_scene_fuzz"
for f in "$root"/tests/blend/fixtures/*.blend "$root"/tests/blend_scene/fixtures/*.blend; do
  name=$(basename "$f")
  case "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" in
    28b52ffd) zstd -q -d -c "$f" >"$out/blend_scene_corpus/$name" 2>/dev/null || true ;;  # stray bytes after the frames
    1f8b*) gzip -d -c <"$f" >"$out/blend_scene_corpus/$name" 2>/dev/null || true ;;
    *) cp "$f" "$out/blend_scene_corpus/$name" ;;
  esac
done
cd "$out"
"$out/blend_scene_fuzz" -max_total_time="${1:-600}" -jobs="${2:-1}" -workers="${2:-1}" -rss_limit_mb=4096 \
  -max_len=1048576 "$out/blend_scene_corpus"
