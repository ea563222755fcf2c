#!/bin/sh
# Builds the glTF reading fuzzer (clang, libFuzzer, ASan and UBSan) and runs it
# for a while: ./fuzz/build_gltf_fuzz.sh [seconds] [jobs]
# The glTF document and accessor sources are compiled here with the fuzzer's
# coverage; the rest of the engine comes from the sanitizer build's static
# library (build/asan, whose heap is the C runtime's, so the checker sees
# every block), the glTF library and simdjson from the system. The seed
# corpus is the glTF reader's fixtures.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BRIM_FUZZ_DIR:-$root/build/fuzz}
lib=${BRIM_FUZZ_ENGINE_LIB:-$root/build/asan/libshapeforge_static.a}
mkdir -p "$out/gltf_corpus"
clang++ -std=c++20 -g -O1 -march=x86-64-v3 -fsanitize=fuzzer,address,undefined -DBRIM_HEAP_SYSTEM=1 \
  -DBRIM_HAVE_SIMDJSON=1 -DBRIM_HAVE_MESHOPT=1 -I"$root/src" "$here/gltf_read_fuzz.cpp" \
  "$root"/src/io/gltf/document/document_fast.cpp "$root"/src/io/gltf/document/document_load.cpp \
  "$root"/src/io/gltf/accessors/accessors.cpp "$lib" -ltinygltf -lsimdjson -lmeshoptimizer -lz -lzstd -lpthread \
  -o "$out/gltf_read_fuzz"
cd "$out"
cp "$root"/tests/io/fixtures/gltf/*.glb "$out/gltf_corpus/" 2>/dev/null || true
"$out/gltf_read_fuzz" -max_total_time="${1:-600}" -jobs="${2:-1}" -workers="${2:-1}" -rss_limit_mb=2048 \
  -max_len=65536 "$out/gltf_corpus"
