// OpacityCutIndexMap: an open-addressing map from non-zero-hashed 64-bit keys
// to 32-bit indices, sized once for an expected count, for the duplicate
// checks of the opacity cut (triangles of a trace, corners of a source).
#pragma once

#include <cstdint>
#include <vector>

namespace brim {

struct OpacityCutIndexMap {
  std::vector<uint64_t> keys;
  std::vector<uint32_t> values;
  std::vector<uint8_t> used;
  uint64_t mask = 0;
};

// Empties the map with room for `count` keys at most half full. Throws
// std::bad_alloc.
void OpacityCutIndexMap_reset(OpacityCutIndexMap* map, uint64_t count);
// Adds key -> value unless the key is present; returns the value stored for
// the key (the old one when present). The map must not be full.
uint32_t OpacityCutIndexMap_insert(OpacityCutIndexMap* map, uint64_t key, uint32_t value);
// The value of the key, or UINT32_MAX.
uint32_t OpacityCutIndexMap_find(const OpacityCutIndexMap* map, uint64_t key);

}  // namespace brim
