// The triangle cache of a Geometry (triangle indices, a hierarchy over them,
// adjacency and projection records), stand-alone triangle hierarchies and the
// closest point on a mesh. The cache lives in the record's cache block and is
// keyed by face, corner and point counts, topology key and position hash.
// Concurrency follows the shells (geometry/shells): built outside the cache
// lock, installed under it, published with release stores so readers that
// matched all five keys may read without the lock.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

// ------------------------------------------------------------ cache objects

// tri_bvh when tri_valid is set and the tree is not empty, else null.
Bvh* Geometry_cached_bvh(const Geometry* g);
// The one way the cache block frees its hierarchy and k-d tree (objects
// allocated from the engine heap): the tree's own free, then the object.
// Null is ignored.
void GeometryCache_free_bvh(Bvh* tree);
void GeometryCache_free_kdtree(KdTree* tree);
// 1 when the hierarchy has no node (also for null).
int GeometryCache_bvh_is_empty(const Bvh* tree);
// Installed as a record's index_ops with its first hierarchy or k-d tree.
extern const GeometryIndexOps kGeometrySpatialIndexOps;

// ------------------------------------------------------------ triangle cache

// The five keys of the triangle cache for the mesh as it is now. Hashes the
// topology and positions (spread over the pool): compute them outside any
// lock.
struct TriangleCacheKeys {
  uint32_t face_count;
  uint32_t corner_count;
  uint32_t point_count;
  uint64_t topology_key;
  uint64_t position_key;
};
TriangleCacheKeys Geometry_triangle_cache_keys(const Geometry* g);

// 1 when the installed triangle cache was built for these keys and has a
// non-empty hierarchy. Lock-free (acquire loads); once it returns 1, the
// four triangle arrays and tri_bvh may be read without the lock for as long
// as the mesh stays unchanged.
int Geometry_triangle_cache_current(const Geometry* g, const TriangleCacheKeys* keys);

// Makes the triangle cache valid: tri_points (corner_points when every face
// is a triangle, else the polygon triangulation, method 2) and a hierarchy
// over them and the positions whose primitives map to faces. with_corners
// also builds tri_corners, tri_adjacency and tri_records (added to a valid
// cache that lacks them). 1 when a non-empty hierarchy is ready, else 0:
// null, no point or face, fewer than one triangle, a triangle naming a
// point out of range, or a failed build.
[[nodiscard]] int Geometry_ensure_triangle_bvh(Geometry* g, int with_corners);
// The same without / with corners; 0 for null. Kept as the names callers
// use when they do not hold the lock (the ensure above takes it itself).
[[nodiscard]] int Geometry_ensure_triangle_bvh_locked(Geometry* g);
[[nodiscard]] int Geometry_ensure_triangle_bvh_corners_locked(Geometry* g);

// A stand-alone hierarchy for the caller: the mesh's triangle point indices
// by `method` (MeshOps_triangle_vertex_indices) moved into `tree`, the
// triangle-to-face map installed as its remap. The tree borrows the mesh's
// positions. Nothing for a null mesh or tree; a triangle naming a point out
// of range leaves the tree cleared and empty.
void Geometry_build_triangle_bvh(const Geometry* g, Bvh* tree, const BvhBuildOptions* options, uint32_t method);

// ------------------------------------------------------------ closest point

// The point of the mesh's triangles nearest to `point` within max_distance
// (negative or not finite: no limit). Primitive numbers are triangles of
// tri_points. With a seed triangle (-1: none) the seed walk first follows
// the triangle adjacency for up to 32 triangles and returns the first
// triangle whose plane projection of the point lies inside it; otherwise,
// or when the walk ends, the hierarchy answers, starting from the seed.
// Builds the triangle cache with corners when it is not current. 1 with the
// result filled when a point was found, else 0 with the result zeroed (also
// for a null mesh, point or result).
int Geometry_closest_point(Geometry* g, const float point[3], float max_distance, int32_t seed, ClosestHit* result);

}  // namespace brim
