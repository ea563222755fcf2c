// What the USD fuzz targets share: a walk over a field value down to every
// byte its payloads point to, so a value that points past its storage shows
// up under the sanitizer.
#pragma once

#include <cstdint>

#include "usd/crate_values/crate_values.h"
#include "usd/usda/usda.h"

namespace brim_fuzz {

using namespace brim;

// Recurses through nested values and returns a sum over their kinds, keys and bytes. The number
// itself means nothing: it gives the reads a result to feed, and the crate target adds it to a
// volatile sink so they are not optimised away. Callers start at depth 0.
inline uint64_t touch(const BrimUsdFieldValue& v, uint32_t depth) {
  if (depth > kBrimUsdaMaxNesting + 2) __builtin_trap();  // deeper than the reader may nest
  uint64_t sum = v.kind;
  auto bytes = [&sum](const void* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) sum += static_cast<const uint8_t*>(p)[i];
  };
  const uint32_t element = BrimUsdCrate_value_type(v.value_type).element_bytes;
  switch (v.kind) {
    case kBrimUsdValueArenaScalar: bytes(v.payload.pointer, element); break;
    // Widened before multiplying: 0x40000000 elements of 16 bytes would wrap to 0 in 32 bits, and
    // nothing would be read.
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
        // References and payloads share one record type, and its custom data is a value of its
        // own, so it counts as one more nesting level.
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
        // An edit without a value, or whose value is an index, has no literal to read. The
        // literal's size comes from the outer value's type.
        if (e.has_value && !e.value_is_index) bytes(list->literals + e.literal_offset, element);
      }
      break;
    }
    // Crate arrays end here and add only their kind; the crate target decodes and reads them
    // itself.
    default: break;
  }
  return sum;
}

}  // namespace brim_fuzz
