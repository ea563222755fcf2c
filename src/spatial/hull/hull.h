// Convex hulls of 3D points, the extreme-point index that big inputs lean
// on, and a hull turned into a Geometry.
//
// A hull grows from a tetrahedron by adding, each time, the point farthest
// outside it (in double precision), until no point is left outside or the
// vertex cap is reached. A capped hull leaves points out, so it is fitted
// afterwards until it holds them again.
//
// Scratch never outlives a call. Outputs belong to the caller, a
// SupportIndex to whoever built it (SupportIndex_free). Results are the same
// whatever the number of workers.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

struct Geometry;

// Build flags.
inline constexpr uint32_t HULL_SEED_EXTREMES = 1;      // seed large inputs with extreme points
inline constexpr uint32_t HULL_ALLOW_APPROXIMATE = 2;  // small caps on large inputs may sample directions
inline constexpr uint32_t HULL_FORCE_APPROXIMATE = 4;  // sample directions whatever the input size

// Why a build gave what it gave: a hull, no hull for this input (too few
// points, no volume, a non-finite coordinate, a hull that could not be made
// to enclose its points), or no hull because memory ran out, which callers
// that would fall back to something else must not mistake for the input.
enum HullStatus : int32_t { kHullBuilt = 0, kHullNoHull = 1, kHullOutOfMemory = 2 };

// A vertex limit of 0 (or this value) means no cap.
inline constexpr uint32_t kHullNoCap = 0xFFFFFFFFu;
// The cap of ConvexHull_to_geometry when it is given 0.
inline constexpr uint32_t kHullDefaultCap = 256;

// ------------------------------------------------------------ support index
// The extreme point along a direction, over a fixed set of points. Nearby
// points share a leaf with a float box and leaves share a group box, so a
// query skips every box that cannot beat what it has. The coordinates are
// borrowed unless their order was too scattered to box well; the index then
// owns a reordered copy and the way back to input indices.
struct SupportIndex {
  const float* x;  // stored order
  const float* y;
  const float* z;
  float* owned;           // reordered copy (3 x count floats) or null
  uint32_t* input_index;  // stored position -> input index, or null (identity)
  uint64_t count;
  uint32_t* leaf_first;  // leaf_count + 1 stored positions
  float* leaf_box;       // per leaf: the lower corner, then the upper one
  uint64_t leaf_count;
  float* group_box;  // the same for each group of consecutive leaves
  uint64_t group_count;
};

// Indexes the n points of x, y and z, which must outlive the index. 0, with
// the record empty, for no points, 2^32 - 1 points or more, or a failed
// allocation.
[[nodiscard]] int SupportIndex_build(SupportIndex* s, const float* x, const float* y, const float* z, uint64_t n);
// Frees what the index owns; the record then reads as empty. Null is ignored.
void SupportIndex_free(SupportIndex* s);
// The point with the largest dir . p, taken in double from the float
// coordinates: its projection, its input index (the lower one on a tie) and,
// when `point` is given, its three coordinates. 0 when nothing compares: an
// empty index, or projections that are all NaN.
[[nodiscard]] int SupportIndex_query(const SupportIndex* s, const double dir[3], double* projection, uint32_t* index,
                                     float* point = nullptr);

// ------------------------------------------------------------ hull

// The hull of `points` as a closed mesh, each triangle counter-clockwise
// seen from outside. A vertex_limit caps the vertex count; a capped hull is
// then moved outward (positions only) until every input point lies inside
// it to within 1e-6 of the input's largest extent, except that the
// "inscribed" value of BRIM_HULL_CAPPED_FIT leaves it as built. `support`,
// if given, indexes the same points and is what enclosure is checked
// against. Both outputs are reset first. Vertices keep input order; each
// triangle starts at its lowest index and the list is sorted. 1 on
// success; 0, outputs empty, for fewer than 4 points, input without volume,
// a non-finite coordinate or a failed allocation. `status`, if given, says
// which.
[[nodiscard]] int ConvexHull_build(const VectorArray* points, uint32_t vertex_limit, uint32_t flags,
                                   const SupportIndex* support, VectorArray* out_vertices, IntArray* out_triangles,
                                   HullStatus* status = nullptr);

// The capped hull of `points` as a triangle Geometry with smooth point
// normals in `out`. A limit of 0 means kHullDefaultCap, one below 4 means 4.
// `out` is initialised whatever happens, so it must hold no storage on
// entry. 1 on success; 0 for a null argument, fewer than 4 points or a hull
// that cannot be built; `status`, if given, tells a failed allocation apart.
[[nodiscard]] int ConvexHull_to_geometry(const VectorArray* points, uint32_t vertex_limit, Geometry* out,
                                         HullStatus* status = nullptr);

}  // namespace brim
