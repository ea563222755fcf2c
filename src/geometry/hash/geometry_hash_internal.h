// The folding steps shared by the Geometry hashes.
#pragma once

#include <cstdint>

#include "geometry/hash/geometry_hash.h"
#include "geometry/record/geometry.h"
#include "runtime/hash/hash.h"

namespace brim {

// combine(h, x) = Hash_fold(x ^ kHashK1, h ^ kHashK2).
inline uint64_t Geometry_hash_combine(uint64_t h, uint64_t x) { return Hash_fold(x ^ kHashK1, h ^ kHashK2); }

// Corner flags take part in the hashes only with exactly one per corner.
inline bool Geometry_flags_take_part(const Geometry* g) {
  const uint64_t c = Geometry_corner_count(g);
  return c > 0 && g->corner_flags.count == c;
}

}  // namespace brim
