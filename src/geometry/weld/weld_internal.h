// Union-find over point indices shared by the two clusterings.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"

namespace brim::weld {

// Union-find root of i; halves the path on the way up.
inline uint32_t Find(uint32_t* parent, uint32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Joins the sets of a and b, the root of larger index under the other, so
// every root is its cluster's smallest index. True when they were apart.
inline bool Union(uint32_t* parent, uint32_t a, uint32_t b) {
  const uint32_t ra = Find(parent, a);
  const uint32_t rb = Find(parent, b);
  if (ra == rb) return false;
  if (ra < rb) {
    parent[rb] = ra;
  } else {
    parent[ra] = rb;
  }
  return true;
}

// Squared distance test in single precision, as every weld path takes it.
inline bool Within(const Geometry* g, uint32_t a, uint32_t b, float d2) {
  const float dx = g->positions.x.data[a] - g->positions.x.data[b];
  const float dy = g->positions.y.data[a] - g->positions.y.data[b];
  const float dz = g->positions.z.data[a] - g->positions.z.data[b];
  return dx * dx + dy * dy + dz * dz <= d2;
}

// Points every entry of remap (the union-find parents) at its root, then
// moves each root to its cluster's mean when some member sits elsewhere.
// 0 when the averaging scratch cannot be had, else 1.
[[nodiscard]] int Resolve_and_average(Geometry* g, uint32_t* remap, uint64_t n);

}  // namespace brim::weld
