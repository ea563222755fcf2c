// Convex hulls of 3D point sets: an incremental (farthest point first) hull
// in double precision, capped to a vertex count and then refitted so that it
// encloses every input point again, the extreme-point index that large and
// direction-sampled builds query, and the wrap of a hull into a Geometry.
//
// Ownership: every working buffer comes from the engine heap and is released
// before a call returns; the outputs belong to the caller. A SupportIndex is
// owned by whoever built it and released with SupportIndex_free.
//
// Determinism: parallel passes write per-chunk results that are combined in
// chunk order, so a hull does not depend on the number of workers.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

struct Geometry;

// Build flags.
inline constexpr uint32_t HULL_SEED_EXTREMES = 1;      // seed large inputs with extreme points
inline constexpr uint32_t HULL_ALLOW_APPROXIMATE = 2;  // small caps on large inputs may sample directions
inline constexpr uint32_t HULL_FORCE_APPROXIMATE = 4;  // sample directions whatever the input size

// A vertex limit of 0 (or this value) means no cap.
inline constexpr uint32_t kHullNoCap = 0xFFFFFFFFu;
// The cap of ConvexHull_to_geometry when it is given 0.
inline constexpr uint32_t kHullDefaultCap = 256;

// ------------------------------------------------------------ support index
// Answers "which point lies farthest along this direction" over a fixed point
// set: leaves of nearby points with float boxes, grouped 32 leaves at a time.
// The index borrows the caller's coordinates unless it had to reorder them
// (then it owns a reordered copy and the map back to input indices).
struct SupportIndex {
  const float* x;  // stored order
  const float* y;
  const float* z;
  float* owned;           // reordered copy (3 x count floats) or null
  uint32_t* input_index;  // stored position -> input index, or null (identity)
  uint64_t count;
  uint32_t* leaf_first;  // leaf_count + 1 stored positions
  float* leaf_box;       // 6 per leaf: min x, y, z, max x, y, z
  uint64_t leaf_count;
  float* group_box;  // 6 per group of 32 consecutive leaves
  uint64_t group_count;
};

// Builds the index over n points given as three arrays, which must outlive
// it. 1 on success; 0 on allocation failure or n = 0 or n >= 2^32 (the record
// is then empty). Leaf boxes are computed on the pool.
[[nodiscard]] int SupportIndex_build(SupportIndex* s, const float* x, const float* y, const float* z, uint64_t n);
// Releases what the index owns and empties the record. Null is ignored.
void SupportIndex_free(SupportIndex* s);
// The largest projection (double dot product of the float coordinates with
// dir) and the input index of its point, the smaller index on equal values;
// `point` (optional, 3 floats) receives its coordinates. 0 when no point
// gives a comparable projection (empty index, NaN).
[[nodiscard]] int SupportIndex_query(const SupportIndex* s, const double dir[3], double* projection, uint32_t* index,
                                     float* point = nullptr);

// ------------------------------------------------------------ hull

// The convex hull of `points` as a closed triangle mesh with outward
// (counter-clockwise seen from outside) winding. At most vertex_limit hull
// vertices are kept; when the cap leaves points outside, the hull is grown
// again (vertex positions only) until it encloses them within 1e-6 x the
// largest extent of the input, unless BRIM_HULL_CAPPED_FIT is "inscribed".
// `support`, when given, indexes the same points and is what the enclosure
// is measured against. Both outputs are initialised first; on success the
// vertices are the chosen points in input order (moved outward by the fit
// when capped) and the triangles three vertex indices each, smallest index
// first, sorted. 1 on success; 0 (outputs empty) for fewer than 4 points,
// coincident, collinear or coplanar input, a non-finite coordinate, or an
// allocation failure.
[[nodiscard]] int ConvexHull_build(const VectorArray* points, uint32_t vertex_limit, uint32_t flags,
                                   const SupportIndex* support, VectorArray* out_vertices, IntArray* out_triangles);

// `out` becomes the hull of `points` capped at vertex_limit (0 -> 256, below
// 4 -> 4) as a mesh of triangles with smooth point normals. `out` is
// initialised first (also on failure; it must not hold storage). 1 on
// success, 0 for null arguments, fewer than 4 points or a failed hull.
[[nodiscard]] int ConvexHull_to_geometry(const VectorArray* points, uint32_t vertex_limit, Geometry* out);

}  // namespace brim
