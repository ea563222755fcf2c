// The wrap solver: per-job bundle set-up and the packing of a bundle's
// cross-section under its wrap.
#pragma once

#include <cstdint>

namespace brim {

// Most lanes one section packs (the wrap's site limit).
inline constexpr uint32_t kCableWrapPackMax = 64;

// Packs `count` (at most 64, more are ignored) 2D circle centres (u, v) of
// the given radii in place: free centres drawn together and held ones kept,
// then parted so no two overlap; `tightness` 0 leaves free centres where
// they were, 1 takes the packed arrangement. Centres at one place part along
// a direction drawn from `seed` and their indices.
void CableWrap_pack_section(float* u, float* v, const float* radius, const uint8_t* held, uint32_t count,
                            float tightness, uint64_t seed);

}  // namespace brim
