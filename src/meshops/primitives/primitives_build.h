// Shared scaffolding of the generators (this folder only): size a mesh once
// to its final counts, then write faces through a cursor.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "meshops/primitives/primitives.h"

namespace brim {

inline constexpr float kPrimTwoPi = 6.2831855f;
inline constexpr float kPrimPi = 3.1415927f;

inline void Prim_reset(Geometry* g) {
  Geometry_free(g);
  Geometry_init(g);
}

// Sizes positions, offsets and corners; on failure the mesh is empty again.
inline bool Prim_size(Geometry* g, uint64_t points, uint64_t faces, uint64_t corners) {
  if (VectorArray_resize(&g->positions, points) && PodArray_resize(AsPod(&g->face_offsets), faces + 1) &&
      PodArray_resize(AsPod(&g->corner_points), corners)) {
    g->face_offsets.data[0] = 0;
    return true;
  }
  Prim_reset(g);
  return false;
}

// A channel of n entries; the caller sets its has flag once it succeeded.
inline bool Prim_channel(Geometry* g, VectorArray* channel, uint64_t n) {
  if (VectorArray_zeros(channel, n)) return true;
  Prim_reset(g);
  return false;
}

inline bool Prim_flags(Geometry* g) {
  if (IntArray_resize_zero(&g->corner_flags, g->corner_points.count)) return true;
  Prim_reset(g);
  return false;
}

// The normalised vector, or zero when its squared length is below 1e-12.
inline Vec3 Prim_unit(Vec3 v) {
  const float q = v.x * v.x + v.y * v.y + v.z * v.z;
  if (q < 1e-12f) return Vec3{0, 0, 0};
  const float s = 1.0f / std::sqrt(q);
  return Vec3{v.x * s, v.y * s, v.z * s};
}

inline void Prim_uv(Geometry* g, uint64_t i, float u, float v) { VectorArray_set(&g->uvs, i, Vec3{u, v, 0}); }

// Appends faces to a mesh sized by Prim_size.
struct PrimFaces {
  Geometry* g;
  uint32_t face = 0;
  uint32_t corner = 0;

  // Adds one face and returns the index of its first corner.
  uint32_t add(std::initializer_list<int64_t> points) {
    const uint32_t first = corner;
    for (int64_t p : points) g->corner_points.data[corner++] = static_cast<int32_t>(p);
    g->face_offsets.data[++face] = static_cast<int32_t>(corner);
    return first;
  }
  // Opens a face whose corners come one by one through put().
  uint32_t open() { return corner; }
  void put(int64_t p) { g->corner_points.data[corner++] = static_cast<int32_t>(p); }
  void close() { g->face_offsets.data[++face] = static_cast<int32_t>(corner); }
};

}  // namespace brim
