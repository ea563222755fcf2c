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

namespace {

using namespace brim;

uint64_t touch(const BrimUsdFieldValue& v, uint32_t depth) {
  if (depth > kBrimUsdaMaxNesting + 2) __builtin_trap();  // deeper than the reader may nest
  uint64_t sum = v.kind;
  auto bytes = [&sum](const void* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) sum += static_cast<const uint8_t*>(p)[i];
  };
  const uint32_t element = BrimUsdCrate_value_type(v.value_type).element_bytes;
  switch (v.kind) {
    case kBrimUsdValueArenaScalar: bytes(v.payload.pointer, element); break;
    case kBrimUsdValueArray: bytes(v.payload.pointer, uint64_t(v.count) * element); break;
    case kBrimUsdValueDictionary: {
      const auto* e = static_cast<const BrimUsdDictEntry*>(v.payload.pointer);
      for (uint32_t i = 0; i < v.count; ++i) sum += e[i].key + touch(e[i].value, depth + 1);
      break;
    }
    case kBrimUsdValueTimeSamples: {
      const auto* s = static_cast<const BrimUsdTimeSample*>(v.payload.pointer);
      for (uint32_t i = 0; i < v.count; ++i) sum += touch(s[i].value, depth + 1);
      break;
    }
    case kBrimUsdValueListOp: {
      const auto* op = static_cast<const BrimUsdListOp*>(v.payload.pointer);
      const bool refs = op->item_kind == kBrimUsdItemReference || op->item_kind == kBrimUsdItemPayload;
      for (int s = 0; s < kBrimUsdListOpLists; ++s) {
        if (!refs) {
          bytes(op->items[s], uint64_t(op->counts[s]) * 4);
          continue;
        }
        const auto* r = static_cast<const BrimUsdReference*>(op->items[s]);
        for (uint32_t i = 0; i < op->counts[s]; ++i) sum += r[i].asset_path + touch(r[i].custom_data, depth + 1);
      }
      break;
    }
    case kBrimUsdValuePathVector: bytes(v.payload.pointer, uint64_t(v.count) * 4); break;
    case kBrimUsdValueVariantSelections:
    case kBrimUsdValueRelocates: bytes(v.payload.pointer, uint64_t(v.count) * 8); break;
    case kBrimUsdValueLayerOffsets: bytes(v.payload.pointer, uint64_t(v.count) * 16); break;
    case kBrimUsdValueArrayEdits: {
      const auto* list = static_cast<const BrimUsdArrayEditList*>(v.payload.pointer);
      for (uint32_t i = 0; i < list->count; ++i) {
        const BrimUsdArrayEdit& e = list->edits[i];
        if (e.has_value && !e.value_is_index) bytes(list->literals + e.literal_offset, element);
      }
      break;
    }
    default: break;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tables = std::make_unique<BrimUsdTables>();
  BrimUsdTokens_init(&tables->tokens);
  BrimUsdPaths_init(&tables->paths);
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
