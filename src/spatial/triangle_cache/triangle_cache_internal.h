// Declarations the triangle cache's files share; not for other modules.
#pragma once

#include <cstdint>

#include "geometry/shells/geometry_shells.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

// Floats per triangle projection record.
inline constexpr uint64_t kTriangleRecordFloats = 16;
// Largest triangle count whose 3n corner slots stay below 2^32.
inline constexpr uint64_t kTriangleAdjacencyMaxTriangles = 1431655765ull;

// Rebuilds the data of the seeded walk for the triangles in tri_points:
// per corner slot the triangle across the opposite edge (-1 if none), and
// per triangle a projection record of kTriangleRecordFloats floats. Input
// that is not a whole number of triangles, or too many of them, builds
// nothing (result 1, outputs empty). Scratch memory running out loses only
// the adjacency (result 1); 0 means the outputs themselves could not be
// allocated and both are empty.
int TriangleAdjacency_build(const IntArray* tri_points, const VectorArray* positions, IntArray* adjacency,
                            FloatArray* records);

// Geometry_ensure_triangle_bvh for a caller that already has the keys.
[[nodiscard]] int TriangleCache_ensure(Geometry* g, int with_corners, const TriangleCacheKeys* keys);

// 1 when no index names a point at or past point_count.
int Triangle_indices_in_range(const IntArray* indices, uint64_t point_count);

// Lock-free reads and release stores of the fields other threads read
// without the cache lock.
inline uint64_t Cache_load_u64(const uint64_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline uint32_t Cache_load_u32(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void Cache_store_u64(uint64_t* p, uint64_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
inline void Cache_store_u32(uint32_t* p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// Moves `src` into an empty cache array, publishing its count last so that a
// reader who sees the count also sees the data.
inline void Cache_publish_array(IntArray* dst, IntArray* src) {
  dst->data = src->data;
  dst->capacity = src->capacity;
  Cache_store_u64(&dst->count, src->count);
  *src = IntArray{};
}
inline void Cache_publish_array(FloatArray* dst, FloatArray* src) {
  dst->data = src->data;
  dst->capacity = src->capacity;
  Cache_store_u64(&dst->count, src->count);
  *src = FloatArray{};
}

}  // namespace brim
