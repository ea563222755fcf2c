// libFuzzer target: arbitrary bytes as a usda layer text. The input is
// copied into a block of exactly its size, so a read past the end of the
// text shows up under the sanitizer; a successful read's fields are walked
// down to every byte their payloads point to. Built by build_usda_fuzz.sh;
// the seed corpus also runs as a test through fuzz_corpus_main.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "usd/crate_values/crate_values.h"
#include "usd/usda/usda.h"
#include "usd_field_touch.h"

using brim_fuzz::touch;
using namespace brim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tables = std::make_unique<BrimUsdTables>();
  const int tokens = BrimUsdTokens_init(&tables->tokens);
  const int paths = BrimUsdPaths_init(&tables->paths);
  if (!tokens || !paths) {
    BrimUsdPaths_free(&tables->paths);
    BrimUsdTokens_free(&tables->tokens);
    return 0;
  }
  auto layer = std::make_unique<BrimUsdLayer>();
  BrimUsdLayer_init(layer.get());
  layer->identifier = "fuzz.usda";
  layer->tables = tables.get();
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  if (size) std::memcpy(text.get(), data, size);
  std::string error;
  volatile uint64_t sink = 0;
  if (BrimUsda_read_layer(layer.get(), text.get(), size, &error)) {
    for (const BrimUsdField& f : layer->fields) sink = sink + f.id + touch(f.value, 0);
  } else if (error.empty() || error.back() != '\n') {
    __builtin_trap();  // a failure must leave its one line
  }
  BrimUsdLayer_close(layer.get());
  BrimUsdPaths_free(&tables->paths);
  BrimUsdTokens_free(&tables->tokens);
  return 0;
}
