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

// A count of points, faces or corners formed from the clamped segment
// counts. Each step checks for 64-bit overflow, and an overflowed count
// stays overflowed, so a huge request reaches Prim_size as unusable
// instead of wrapping.
class PrimCount {
 public:
  constexpr PrimCount(int64_t v) : v_(v) {}  // NOLINT: counts read as plain numbers
  friend PrimCount operator+(PrimCount a, PrimCount b) {
    PrimCount r(0);
    r.over_ = a.over_ || b.over_ || __builtin_add_overflow(a.v_, b.v_, &r.v_);
    return r;
  }
  friend PrimCount operator-(PrimCount a, PrimCount b) {
    PrimCount r(0);
    r.over_ = a.over_ || b.over_ || __builtin_sub_overflow(a.v_, b.v_, &r.v_);
    return r;
  }
  friend PrimCount operator*(PrimCount a, PrimCount b) {
    PrimCount r(0);
    r.over_ = a.over_ || b.over_ || __builtin_mul_overflow(a.v_, b.v_, &r.v_);
    return r;
  }
  // Within what a mesh can index, or at least within 64 bits.
  bool fits() const { return counted() && static_cast<uint64_t>(v_) <= kGeometryIndexMax; }
  bool counted() const { return !over_ && v_ >= 0; }
  uint64_t value() const { return static_cast<uint64_t>(v_); }  // meaningful once counted()

 private:
  int64_t v_;
  bool over_ = false;
};

// Sizes positions, offsets and corners; a mesh past the index range, or one
// that cannot be allocated, leaves the mesh empty again.
inline bool Prim_size(Geometry* g, PrimCount point_count, PrimCount face_count, PrimCount corner_count) {
  if (!point_count.fits() || !face_count.fits() || !corner_count.fits()) {
    Prim_reset(g);
    return false;
  }
  const uint64_t points = point_count.value(), faces = face_count.value(), corners = corner_count.value();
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
