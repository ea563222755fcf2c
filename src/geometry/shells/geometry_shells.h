// Shells (faces connected through shared edges), the triangle cache of a
// Geometry with its hierarchy, triangle adjacency and projection records,
// stand-alone triangle hierarchies, and the closest point on a mesh.
//
// Both caches live in the record's cache block (geometry/record). They are
// keyed: the shells by face count and topology key (their areas also by the
// position hash), the triangle cache by face, corner and point counts,
// topology key and position hash, so a mesh whose points or faces changed
// rebuilds them on next use.
//
// Concurrency: any number of threads may read one unchanging mesh at once
// and share its caches. A cache is built outside the record's cache lock
// (builds use the pool, and a thread waiting for a loop may help other jobs
// that need the same lock slot) and installed under it after a second check
// of the keys; a thread that loses the race frees its own build. Callers of
// the ensure functions should therefore not hold the record's cache lock: it
// is recursive, so holding it is allowed, but the build then runs under it.
// Shell fields are read under the lock (or copied out with the accessors
// below); the triangle cache is published with release stores of its keys
// and valid flag and may be read without the lock once a reader has matched
// all five keys (see Geometry_triangle_cache_current).
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

// ------------------------------------------------------------ shells

// The shells of the mesh, one list of face indices per shell, numbered by
// their lowest face, faces ascending. Faces connect only through edges with
// two or more faces. Without a usable edge topology every face is its own
// shell. {null, 0} for null, no face or on allocation failure; the caller
// frees the result with IndexLists_free.
IndexLists Geometry_compute_shells(Geometry* g);

// Makes the shell cache valid: shell_faces, face_shell (-1 first, then the
// shell of each listed face), face_areas and shell_values (each shell's
// total face area). A change of positions alone keeps the shells and
// recomputes areas and values. 1 on success; 0 for null, no face or on
// failure (the shell fields are then empty and shells_valid clear).
int Geometry_ensure_shells(Geometry* g);

struct ShellRange {
  uint32_t count;
  float smallest;  // smallest and largest entry of shell_values
  float largest;
};

// Ensures the shell cache and reads it under the lock. {0, 0, 0} for null or
// no face; a count of 0 when the cache cannot be built.
ShellRange Geometry_shell_range(Geometry* g);
// Geometry_shell_range(g).count.
uint32_t Geometry_shell_count(Geometry* g);

// Copies of the shell cache taken under the lock after ensuring it; owned by
// the caller. Shell lists: when the cache cannot be built the shells are
// computed afresh; {null, 0} for null or no face. Values (one per shell) and
// face shells (one per face): empty for null, no face or on failure.
IndexLists Geometry_shell_faces(Geometry* g);
FloatArray Geometry_shell_values(Geometry* g);
IntArray Geometry_face_shells(Geometry* g);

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
int Geometry_ensure_triangle_bvh(Geometry* g, int with_corners);
// The same without / with corners; 0 for null. Kept as the names callers
// use when they do not hold the lock (the ensure above takes it itself).
int Geometry_ensure_triangle_bvh_locked(Geometry* g);
int Geometry_ensure_triangle_bvh_corners_locked(Geometry* g);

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
