// libFuzzer target: arbitrary bytes through the crate codecs and the crate
// value decoder. The first byte picks the decoder (LZ4 block, LZ4 frame, 32-
// and 64-bit integer streams, compressed half, float and double arrays, a
// compress-and-decode round trip, or one field value over the payload as a
// crate image), the next two a count; outputs are sized exactly, so the
// sanitizer sees a write one byte too far. Built by build_usd_fuzz.sh; the
// seed corpus also runs as a test through fuzz_corpus_main.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"

namespace {

// Reads every byte a decoded value points to, so a pointer past its block
// shows up under the sanitizer; arrays go through the layer's array view.
uint64_t touch(brim::BrimUsdLayer* layer, const brim::BrimUsdFieldValue& v, int depth) {
  using namespace brim;
  if (depth > 40) __builtin_trap();  // deeper than the decoder may nest
  uint64_t sum = v.kind;
  auto bytes = [&sum](const void* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) sum += static_cast<const uint8_t*>(p)[i];
  };
  switch (v.kind) {
    case kBrimUsdValueArenaScalar: bytes(v.payload.pointer, BrimUsdCrate_value_type(v.value_type).element_bytes); break;
    case kBrimUsdValueArray:
    case kBrimUsdValueCrateArray: {
      BrimUsdArrayView view;
      if (BrimUsdLayer_array_view(layer, &v, &view) && view.count)
        bytes(view.data, view.count * BrimUsdCrate_value_type(view.value_type).element_bytes);
      break;
    }
    case kBrimUsdValueDictionary: {
      const auto* e = static_cast<const BrimUsdDictEntry*>(v.payload.pointer);
      for (uint32_t i = 0; i < v.count; ++i) sum += e[i].key + touch(layer, e[i].value, depth + 1);
      break;
    }
    case kBrimUsdValueTimeSamples: {
      const auto* s = static_cast<const BrimUsdTimeSample*>(v.payload.pointer);
      for (uint32_t i = 0; i < v.count; ++i) sum += uint64_t(s[i].time) + touch(layer, s[i].value, depth + 1);
      break;
    }
    case kBrimUsdValueListOp: {
      const auto* op = static_cast<const BrimUsdListOp*>(v.payload.pointer);
      const bool refs = op->item_kind == kBrimUsdItemReference || op->item_kind == kBrimUsdItemPayload;
      const bool wide = op->item_kind == kBrimUsdItemInt64 || op->item_kind == kBrimUsdItemUInt64;
      for (int l = 0; l < kBrimUsdListOpLists; ++l) {
        if (!refs) {
          bytes(op->items[l], uint64_t(op->counts[l]) * (wide ? 8 : 4));
          continue;
        }
        const auto* r = static_cast<const BrimUsdReference*>(op->items[l]);
        for (uint32_t i = 0; i < op->counts[l]; ++i) sum += r[i].asset_path + touch(layer, r[i].custom_data, depth + 1);
      }
      break;
    }
    case kBrimUsdValuePayload: sum += static_cast<const BrimUsdReference*>(v.payload.pointer)->prim_path; break;
    case kBrimUsdValuePathVector: bytes(v.payload.pointer, uint64_t(v.count) * 4); break;
    case kBrimUsdValueVariantSelections:
    case kBrimUsdValueRelocates: bytes(v.payload.pointer, uint64_t(v.count) * 8); break;
    case kBrimUsdValueLayerOffsets: bytes(v.payload.pointer, uint64_t(v.count) * 16); break;
    default: break;
  }
  return sum;
}

// One field: the first 8 payload bytes are the representation, the whole
// payload is the file; the count's low bits pick the crate version.
void read_value(const uint8_t* p, uint64_t len, uint64_t n) {
  using namespace brim;
  if (len < 8) return;
  static const uint32_t versions[4] = {0x400, 0x600, 0x700, 0x800};
  uint64_t rep;
  std::memcpy(&rep, p, 8);
  BrimUsdLayer layer;
  BrimUsdLayer_init(&layer);
  layer.crate_bytes = p;
  layer.crate_size = len;
  layer.crate_version = versions[n & 3];
  for (uint32_t i = 0; i < 16; ++i) {
    layer.crate_token_map.push_back(100 + i);
    layer.crate_string_map.push_back(200 + i);
    layer.crate_path_map.push_back(i == 3 ? 0xFFFFFFFFu : 300 + i);
  }
  BrimUsdArena arena;
  const BrimUsdCrateReader reader = BrimUsdCrate_reader_of_layer(&layer);
  BrimUsdFieldValue value;
  if (BrimUsdCrate_read_value(&reader, rep, &value, &arena, 0)) touch(&layer, value, 0);
  BrimUsdArena_free(&arena);
  BrimUsdLayer_close(&layer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0] % 9;
  const uint64_t n = uint64_t(data[1]) | uint64_t(data[2]) << 8;  // a count or a capacity
  // The payload in a block of its own, so reads past its end are caught.
  std::vector<uint8_t> in(data + 3, data + size);
  const uint8_t* p = in.data();
  const uint64_t len = in.size();
  switch (mode) {
    case 0: {
      std::vector<uint8_t> out(n);
      const int64_t got = brim::BrimUsdCrate_lz4_decompress_block(p, len, out.data(), out.size());
      if (got > int64_t(n)) __builtin_trap();
      break;
    }
    case 1: {
      std::vector<uint8_t> out(n);
      const int64_t got = brim::BrimUsdCrate_lz4_decompress(p, len, out.data(), out.size());
      if (got > int64_t(n)) __builtin_trap();
      break;
    }
    case 2: {
      std::vector<int32_t> out(n);
      brim::BrimUsdCrate_decode_ints32(p, len, n, out.data());
      brim::BrimUsdCrate_decompress_ints32(p, len, n, out.data(), nullptr, 0);
      break;
    }
    case 3: {
      std::vector<int64_t> out(n);
      brim::BrimUsdCrate_decode_ints64(p, len, n, out.data());
      brim::BrimUsdCrate_decompress_ints64(p, len, n, out.data(), nullptr, 0);
      break;
    }
    case 4: {
      std::vector<uint16_t> out(n);
      if (len) brim::BrimUsdCrate_decode_halfs(p, p + len, n, out.data());
      break;
    }
    case 5: {
      std::vector<float> out(n);
      if (len) brim::BrimUsdCrate_decode_floats(p, p + len, n, out.data());
      break;
    }
    case 6: {
      std::vector<double> out(n);
      if (len) brim::BrimUsdCrate_decode_doubles(p, p + len, n, out.data());
      break;
    }
    case 8:
      read_value(p, len, n);
      break;
    default: {
      std::vector<uint8_t> frame(brim::BrimUsdCrate_lz4_bound(len));
      const uint64_t framed = brim::BrimUsdCrate_lz4_compress(p, len, frame.data(), frame.size());
      if (framed == 0) __builtin_trap();
      std::vector<uint8_t> back(len);
      if (brim::BrimUsdCrate_lz4_decompress(frame.data(), framed, back.data(), back.size()) != int64_t(len))
        __builtin_trap();
      if (len && std::memcmp(back.data(), p, len) != 0) __builtin_trap();
      break;
    }
  }
  return 0;
}
