// Convex hulls of the convex decomposition: an incremental quickhull over a
// bounded, evenly strided sample of the input points, the small geometric
// helpers the decomposition shares (planes, volume, centroid, bounds,
// projection onto a mesh) and an open-addressing set of 64-bit keys used
// for horizon edges and for voxel corners. Kept apart from the engine's
// general hull so that the decomposition's results stay fixed when that one
// changes.
//
// Everything here is serial and keeps no state between calls.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"
#include "spatial/bvh/bvh.h"

namespace brim {

// Open-addressing set of 64-bit keys with linear probing. Keys must not be
// the two markers below. Slots come from the engine heap.
inline constexpr uint64_t kEdgeKeyEmpty = ~uint64_t{0};
inline constexpr uint64_t kEdgeKeyDeleted = ~uint64_t{0} - 1;
struct EdgeKeySet {
  uint64_t* slots;
  uint32_t capacity;  // a power of two, 0 before the first reserve
  uint32_t live;
  uint32_t deleted;
};
void EdgeKeySet_init(EdgeKeySet* set);
void EdgeKeySet_free(EdgeKeySet* set);
// Room for `keys` keys without passing 70 % load; may rebuild the table
// (dropping the deleted markers). 0 when the slots cannot be allocated.
int EdgeKeySet_reserve(EdgeKeySet* set, uint64_t keys);
// 1 when the key is in the set afterwards (inserted now or before), 0 when
// the table could not grow.
int EdgeKeySet_insert(EdgeKeySet* set, uint64_t key);
int EdgeKeySet_contains(const EdgeKeySet* set, uint64_t key);
// 1 when the key was present and is now gone.
int EdgeKeySet_erase(EdgeKeySet* set, uint64_t key);

// One convex hull: positions, outward triangles (three point indices each,
// counter-clockwise seen from outside) and what the merge stage measures.
// Owns its arrays (VhacdHull_free).
struct VhacdHull {
  VectorArray positions;
  IntArray triangles;
  float bounds_min[3];
  float bounds_max[3];
  float centroid[3];
  double volume;
  uint32_t index;
  uint32_t alive;
};
void VhacdHull_init(VhacdHull* h);
void VhacdHull_free(VhacdHull* h);
// Centroid, bounds and volume from the current positions and triangles.
void VhacdHull_measure(VhacdHull* h);

// Hull of at most 64 * limit points taken evenly from `points` (every point
// when there are no more). 1 when it has at least 4 triangles; otherwise 0
// with both outputs empty (fewer than 4 points, no tetrahedron, no memory).
int Vhacd_convex_hull(const VectorArray* points, uint32_t limit, VectorArray* out_points, IntArray* out_triangles);
// Four start points of the hull among `count` points, in order, or 0.
int Vhacd_initial_simplex(const Vec3* points, uint64_t count, uint64_t out[4]);
// Unit normal (unnormalised when shorter than 1e-20) and offset of the plane
// through a, b, c, so that a point p lies at n.p + d.
void Vhacd_plane_from_points(Vec3 a, Vec3 b, Vec3 c, Vec3* normal, float* offset);
// Enclosed volume of outward triangles; 0 without points or triangles.
double Vhacd_hull_volume(const VectorArray* points, const IntArray* triangles);
// Mean point and bounds; zeros for an empty array.
Vec3 Vhacd_points_centroid(const VectorArray* points);
void Vhacd_points_bounds(const VectorArray* points, float min[3], float max[3]);
// Each point moves to the closest point of the tree's triangles found within
// max_distance; points with no hit stay.
void Vhacd_shrink_to_mesh(VectorArray* points, const Bvh* tree, float max_distance);

}  // namespace brim
