// libFuzzer target: arbitrary bytes as a crate layer, or, for a zip archive,
// every member of it as one. Each input is copied into a block of exactly its
// size; a read layer's fields are walked down to their payloads' bytes and
// its crate arrays decoded. Built by build_usd_layers_fuzz.sh; the seed
// corpus also runs as a test through fuzz_corpus_main.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "usd/crate/crate.h"
#include "usd/package/package.h"
#include "usd_field_touch.h"

using namespace brim;

namespace {

void read_crate(const uint8_t* data, uint64_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  auto tables = std::make_unique<BrimUsdTables>();
  const int tokens = BrimUsdTokens_init(&tables->tokens);
  const int paths = BrimUsdPaths_init(&tables->paths);
  if (!tokens || !paths) {
    BrimUsdPaths_free(&tables->paths);
    BrimUsdTokens_free(&tables->tokens);
    return;
  }
  auto layer = std::make_unique<BrimUsdLayer>();
  BrimUsdLayer_init(layer.get());
  layer->identifier = "fuzz.usdc";
  layer->tables = tables.get();
  tables->serial = 1;  // the fuzzer's own thread only
  std::string error;
  volatile uint64_t sink = 0;
  if (BrimUsdCrate_read_layer(layer.get(), bytes.get(), size, &error)) {
    for (const BrimUsdField& f : layer->fields) {
      sink = sink + f.id + brim_fuzz::touch(f.value, 0);
      BrimUsdArrayView view;
      if (f.value.kind == kBrimUsdValueCrateArray && BrimUsdLayer_read_crate_array(layer.get(), &f.value, &view)) {
        const uint64_t element = BrimUsdCrate_value_type(view.value_type).element_bytes;
        const auto* b = static_cast<const uint8_t*>(view.data);
        for (uint64_t i = 0; i < view.count * element; ++i) sink = sink + b[i];
      }
    }
  } else if (error.empty() || error.back() != '\n') {
    __builtin_trap();  // a failure must leave its one line
  }
  BrimUsdLayer_close(layer.get());
  BrimUsdPaths_free(&tables->paths);
  BrimUsdTokens_free(&tables->tokens);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0) {
    BrimUsdPackage package;
    if (BrimUsdPackage_open(&package, "fuzz.usdz", data, size, nullptr)) {
      for (const BrimUsdPackageEntry& e : package.entries) {
        const uint8_t* member = nullptr;
        uint64_t n = 0;
        if (BrimUsdPackage_read_entry(&package, &e, &member, &n)) read_crate(member, n);
      }
    }
    BrimUsdPackage_close(&package);
    return 0;
  }
  read_crate(data, size);
  return 0;
}
