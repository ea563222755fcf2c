// A mesh's triangulated view, kept with the mesh: its triangles, a tree
// over them, and on request the data of the seeded closest-point walk
// (which corner slot each triangle came from, its neighbours, projection
// records). Also one-off triangle trees for callers that keep their own, and
// the closest point on a mesh.
//
// The cache remembers the counts, the topology key and the position hash it
// was built for and is used only while all five still hold. It is built
// without the cache lock and swapped in under it, keys last, the way the
// shell cache works; so a reader that has matched the keys may use the
// arrays and the tree without taking the lock.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

// ------------------------------------------------------------ cache objects

// The cached tree if the cache is valid and the tree has nodes, else null.
Bvh* Geometry_cached_bvh(const Geometry* g);
// How the cache block disposes of its tree objects, which live on the engine
// heap: the tree's own free, then the object. Null is ignored.
void GeometryCache_free_bvh(Bvh* tree);
void GeometryCache_free_kdtree(KdTree* tree);
// 1 for a null tree or one without nodes.
int GeometryCache_bvh_is_empty(const Bvh* tree);
// The record's index_ops once it holds a cached tree of either kind.
extern const GeometryIndexOps kGeometrySpatialIndexOps;

// ------------------------------------------------------------ triangle cache

// What the cache is keyed on, taken from the mesh as it is now. Computing
// it hashes the topology and the positions on the pool, so do it before
// taking any lock.
struct TriangleCacheKeys {
  uint32_t face_count;
  uint32_t corner_count;
  uint32_t point_count;
  uint64_t topology_key;
  uint64_t position_key;
};
TriangleCacheKeys Geometry_triangle_cache_keys(const Geometry* g);

// 1 when the installed cache matches the keys and has a usable tree. Takes
// no lock; after a 1 the cache's arrays and tree are safe to read without
// one until the mesh changes.
int Geometry_triangle_cache_current(const Geometry* g, const TriangleCacheKeys* keys);

// Brings the cache up to date, building only what is missing: the
// triangles (the corner points themselves for an all-triangle mesh, else
// the polygon triangulation) and a tree whose primitives map back to
// faces; with_corners adds what the seeded walk needs. 1 once a usable tree
// is in place. 0 for a null or empty mesh, no triangle, a corner naming a
// missing point, or a build that failed.
[[nodiscard]] int Geometry_ensure_triangle_bvh(Geometry* g, int with_corners);
// Geometry_ensure_triangle_bvh without and with corners, under the names
// existing callers use; despite the suffix they take the lock themselves.
[[nodiscard]] int Geometry_ensure_triangle_bvh_locked(Geometry* g);
[[nodiscard]] int Geometry_ensure_triangle_bvh_corners_locked(Geometry* g);

// Builds into the caller's own tree, outside the cache: triangles by
// `method` (see MeshOps_triangle_vertex_indices), owned by the tree, with
// primitives mapped back to faces; the positions stay borrowed from the
// mesh. Null mesh or tree: nothing. A corner naming a missing point leaves
// the tree empty.
void Geometry_build_triangle_bvh(const Geometry* g, Bvh* tree, const BvhBuildOptions* options, uint32_t method);

// ------------------------------------------------------------ point k-d tree

// Brings the mesh's cached k-d tree over its points (leaf size 16) up to
// date: kept while the point count and the position hash it was built for
// still hold, else rebuilt outside the cache lock and swapped in under it.
// 1 when a usable tree is in place; 0 for a null mesh or one without points
// (cache untouched), or when the build fails (then no tree is left). After
// a 1, g->point_kdtree may be read without the lock until the mesh changes.
[[nodiscard]] int Geometry_ensure_point_kdtree(Geometry* g);

// ------------------------------------------------------------ closest point

// Nearest point on the mesh, within max_distance if that is finite and not
// negative. Primitives are the cache's triangles. A seed triangle (-1 for
// none) from a nearby earlier query is tried first by walking across
// neighbouring triangles toward the point, which settles most queries of a
// coherent stream; if the walk does not end on a triangle containing the
// point's projection, the tree search takes over from the seed. Brings
// the cache (with corners) up to date first. 1 with *result filled, or 0
// with *result zeroed: nothing in reach, or null arguments.
int Geometry_closest_point(Geometry* g, const float point[3], float max_distance, int32_t seed, ClosestHit* result);

}  // namespace brim
