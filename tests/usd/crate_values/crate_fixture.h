// A crate image built byte by byte in a test, and a layer that reads it:
// values are placed at known offsets and the layer's index maps are set by
// hand, so each decoder case states its expected result in closed form.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "usd/crate_values/crate_values.h"

namespace brim {

struct CrateBytes {
  // Offset 0 holds nothing: a payload of 0 means "empty" for several forms.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);

  uint64_t at() const { return bytes.size(); }
  template <typename T>
  uint64_t put(T v) {
    const uint64_t p = bytes.size();
    bytes.resize(p + sizeof(T));
    std::memcpy(bytes.data() + p, &v, sizeof(T));
    return p;
  }
  template <typename T>
  void set(uint64_t p, T v) {
    std::memcpy(bytes.data() + p, &v, sizeof(T));
  }
  uint64_t put_bytes(const void* data, uint64_t n) {
    const uint64_t p = bytes.size();
    bytes.resize(p + n);
    if (n) std::memcpy(bytes.data() + p, data, n);
    return p;
  }
  // A jump at the cursor to a representation written right after it.
  uint64_t put_jump_to_next(uint64_t rep) {
    const uint64_t p = put<int64_t>(8);
    put<uint64_t>(rep);
    return p;
  }
};

inline uint64_t crate_rep(uint32_t type, uint64_t payload, bool inlined = false, bool array = false,
                          bool compressed = false) {
  uint64_t r = (uint64_t(type) << 48) | (payload & kBrimUsdRepPayloadMask);
  if (inlined) r |= kBrimUsdRepInlined;
  if (array) r |= kBrimUsdRepArray;
  if (compressed) r |= kBrimUsdRepCompressed;
  return r;
}

// A layer over a CrateBytes image with maps of its own: token index i maps
// to 1000 + i, string index i to 2000 + i, path index i to 3000 + i.
struct CrateLayer {
  BrimUsdLayer layer;
  BrimUsdArena arena;

  CrateLayer(const CrateBytes& image, uint32_t version, uint32_t tokens = 4, uint32_t strings = 4,
             uint32_t paths = 4) {
    BrimUsdLayer_init(&layer);
    layer.crate_bytes = image.bytes.data();
    layer.crate_size = image.bytes.size();
    layer.crate_version = version;
    for (uint32_t i = 0; i < tokens; ++i) layer.crate_token_map.push_back(1000 + i);
    for (uint32_t i = 0; i < strings; ++i) layer.crate_string_map.push_back(2000 + i);
    for (uint32_t i = 0; i < paths; ++i) layer.crate_path_map.push_back(3000 + i);
  }
  ~CrateLayer() {
    BrimUsdArena_free(&arena);
    BrimUsdLayer_close(&layer);
  }
  bool read(uint64_t rep, BrimUsdFieldValue* out, uint32_t depth = 0) {
    const BrimUsdCrateReader r = BrimUsdCrate_reader_of_layer(&layer);
    return BrimUsdCrate_read_value(&r, rep, out, &arena, depth);
  }
};

}  // namespace brim
