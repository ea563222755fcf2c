// EdgeKeyMap: an open-addressing scratch table of i32 values under 64-bit
// keys, which are point indices or undirected edges packed as
// (smaller point << 32) | larger point. One owner at a time; no single-key removal, only clear. The
// all-ones key is the empty-slot marker, so it lives in a side slot.
#pragma once

#include <cstdint>

namespace brim {

struct EdgeKeyMap {
  uint64_t* keys;
  int32_t* values;
  uint64_t size;      // keys held, the side slot included
  uint64_t capacity;  // 0 or a power of two (at least 16 once used)
  uint64_t mask;
  uint32_t has_side;
  int32_t side_value;
};

inline constexpr uint64_t kEdgeKeyEmpty = ~uint64_t{0};

// Empty record without storage; frees nothing.
void EdgeKeyMap_init(EdgeKeyMap* m);
// Releases the storage and re-initialises.
void EdgeKeyMap_free(EdgeKeyMap* m);
// Forgets every key but keeps the storage.
void EdgeKeyMap_clear(EdgeKeyMap* m);
// Room for n keys at load one half; 0 (map unchanged) when n > 2^63 - 1
// or memory runs out.
[[nodiscard]] int EdgeKeyMap_reserve(EdgeKeyMap* m, uint64_t n);
// 1 and *out = value when present.
int EdgeKeyMap_find(const EdgeKeyMap* m, uint64_t key, int32_t* out);
// Stores or overwrites; 0 (map unchanged) when growing fails.
[[nodiscard]] int EdgeKeyMap_insert(EdgeKeyMap* m, uint64_t key, int32_t value);
// Insert that reports the previous value (-1 when absent).
[[nodiscard]] int EdgeKeyMap_exchange(EdgeKeyMap* m, uint64_t key, int32_t value, int32_t* previous);

// Undirected edge key of two point indices.
inline uint64_t EdgeKey_of(uint32_t a, uint32_t b) {
  return a < b ? (uint64_t{a} << 32 | b) : (uint64_t{b} << 32 | a);
}

}  // namespace brim
