// Geometry, the engine's polygon mesh, and the data derived from it on
// demand.
//
// Faces are runs of a shared corner list, delimited by face_offsets; each
// corner names a point. Normals, UVs and colours are optional channels whose
// length says whether they are per point or per corner. There is a flag per
// corner and a table of named attributes. Everything else is a cache that
// is rebuilt when missing or stale: the edge topology, shells, the
// triangulation with its hierarchy, a point k-d tree, the convex hull, and
// the face-kind and corner-flag summaries.
//
// Ownership: the record owns all its buffers (engine heap) and the objects
// behind `tri_bvh`, `point_kdtree` and `hull`. The spatial indexes belong to a higher layer, so whoever installs
// one also installs `index_ops`, which frees them and re-points them. The
// hierarchy and the k-d tree borrow the record's own arrays by address, so a
// record is moved only with Geometry_move (or, after a bitwise relocation such
// as a realloc of an array of records, repaired with Geometry_rebind_caches
// before anything else touches it).
//
// Concurrency: only one thread may change a Geometry at once. Concurrent
// readers may build derived data at the same time: the shell, triangle,
// k-d tree and hull caches under the record's slot of geometry_cache_locks
// (recursive), the topology under its slot of edge_topology_locks (plain).
// A cache is built outside the lock and installed under it, and no parallel
// loop runs while a cache lock is held: a waiting thread may help other jobs
// of the pool, and a job that needs the same slot would never finish.
// Flags read without a lock (`topology_valid`, `tri_valid`, `kdtree_valid`,
// `face_kind`, `corner_flag_summary`) are published with release stores after
// the data they guard; that holds for setting and for resetting them.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/arrays/arrays.h"
#include "runtime/attributes/attributes.h"

namespace brim {

struct Bvh;
struct KdTree;
struct Geometry;

// How the cache block frees and re-points the spatial indexes it holds.
struct GeometryIndexOps {
  void (*free_bvh)(Bvh* tree);
  void (*free_kdtree)(KdTree* tree);
  void (*rebind)(Geometry* g, const Geometry* old_address);
};

// Attribute domains. Corners have two codes, 4 and 9, which behave alike.
inline constexpr int kGeometryDomainPoint = 1;
inline constexpr int kGeometryDomainEdge = 2;
inline constexpr int kGeometryDomainFace = 3;
inline constexpr int kGeometryDomainCorner = 4;
inline constexpr int kGeometryDomainCornerAlt = 9;

// The most points, faces or corners a mesh can hold: corners name points
// and face offsets name corners as 32-bit signed values.
inline constexpr uint64_t kGeometryIndexMax = 0x7FFFFFFF;

// The edge topology record (its builders and queries: geometry/topology).
// All arrays are u32 and engine-heap owned. For an offset/list pair, item
// k's entries are list[offsets[k] .. offsets[k + 1]).
struct EdgeTopology {
  uint32_t point_count;
  uint32_t face_count;
  uint32_t corner_count;
  uint32_t edge_count;
  IntArray edges;                // 2 per edge: lower point, higher point
  IntArray face_corner_offsets;  // face count + 1: running sum of face sizes
  IntArray corner_edges;         // per corner: edge to the next corner of its face
  IntArray edge_face_offsets;    // edge count + 1
  IntArray edge_faces;           // faces of each edge, face order, once per occurrence
  IntArray point_face_offsets;   // point count + 1
  IntArray point_faces;          // faces of each point, face order, once per corner
  IntArray point_edge_offsets;   // point count + 1
  IntArray point_edges;          // edges ending in each point, edge order
  IntArray lookup_keys_a;        // flat: lower points; bucketed: bucket offsets and end
  IntArray lookup_keys_b;        // flat: higher points; bucketed: empty
  IntArray lookup_values;        // per slot: edge + 1, 0 for an empty slot
  uint32_t lookup_mask;          // 0 none, 0xFFFFFFFF bucketed, else flat mask
  IntArray point_neighbor_offsets;  // point count + 1, built on demand
  IntArray point_neighbors;         // other end of each point edge, built on demand
};

// Zeroes the record (no arrays, no lookup). Null is ignored.
void EdgeTopology_init(EdgeTopology* t);
// Releases every array and zeroes counts and lookup_mask; null is ignored.
void EdgeTopology_free(EdgeTopology* t);
// Copies src into dst, all or nothing: dst is released and replaced only
// after every array was duplicated, otherwise left as it was (0). Neighbour
// lists come along only once fully installed, since a reader may be adding
// them concurrently.
[[nodiscard]] int EdgeTopology_copy(const EdgeTopology* src, EdgeTopology* dst);
// Whether t was built for a mesh of g's size: its three counts against
// g's, compared as u32. 0 when either is null.
int EdgeTopology_matches(const EdgeTopology* t, const Geometry* g);

struct Geometry {
  VectorArray positions;  // point count = its length
  VectorArray normals;    // meaningful while has_normals is set
  VectorArray uvs;        // meaningful while has_uvs is set
  VectorArray colors;     // meaningful while has_colors is set
  IntArray face_offsets;  // face count + 1; face i owns corners [off[i], off[i+1])
  IntArray corner_points;  // point index of each corner
  // One per corner, or empty. Non-zero marks the edge that leaves the corner
  // (towards the next corner of its face) as hard, not the corner itself.
  IntArray corner_flags;
  AttributeTable attributes;
  EdgeTopology topology;  // valid while topology_valid and counts match

  // ---- cache block: face_areas .. fan_corner_total, released as a whole
  FloatArray face_areas;
  IndexLists shell_faces;
  IntArray face_shell;
  FloatArray shell_values;
  uint32_t shell_face_count;
  uint64_t shell_topology_key;
  uint64_t shell_position_key;
  uint32_t shells_valid;
  IntArray tri_points;
  IntArray tri_corners;
  IntArray tri_adjacency;
  FloatArray tri_records;
  Bvh* tri_bvh;
  KdTree* point_kdtree;
  const GeometryIndexOps* index_ops;  // set by whoever installs tri_bvh or point_kdtree
  uint32_t tri_face_count;
  uint32_t tri_corner_count;
  uint32_t tri_point_count;
  uint64_t tri_topology_key;
  uint64_t tri_position_key;
  uint32_t tri_valid;
  uint32_t kdtree_valid;
  uint32_t kdtree_point_count;
  uint64_t kdtree_position_key;
  Geometry* hull;
  uint64_t hull_position_key;
  uint32_t face_kind;            // 0 not computed, 1 triangles, 2 up to quads, 3 larger
  uint32_t corner_flag_summary;  // 0 not computed, 1 smooth, 2 mixed, 3 flat
  uint64_t fan_corner_total;     // 3 x (n - 2) summed over faces of n >= 3 corners
  // ---- end of the cache block

  uint32_t has_normals;
  uint32_t has_uvs;
  uint32_t has_colors;
  uint32_t topology_valid;
};

// ------------------------------------------------------------ flags
// Derived-data flags shared with lock-free readers.

inline uint32_t Geometry_flag_load(const uint32_t* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
inline void Geometry_flag_publish(uint32_t* flag, uint32_t value) { __atomic_store_n(flag, value, __ATOMIC_RELEASE); }

// ------------------------------------------------------------ counts

inline uint64_t Geometry_point_count(const Geometry* g) { return g ? g->positions.x.count : 0; }
inline uint64_t Geometry_corner_count(const Geometry* g) { return g ? g->corner_points.count : 0; }
// face_offsets.count - 1, or 0 when there are no offsets or g is null.
uint64_t Geometry_face_count(const Geometry* g);

// ------------------------------------------------------------ life cycle

// Sets up an empty mesh (face_offsets holds the single 0). Whatever was in
// *g is overwritten, not freed. Null is ignored.
void Geometry_init(Geometry* g);
// Releases everything the record owns and clears its flags. Afterwards
// even face_offsets is empty, so call Geometry_init before reuse. Null is
// ignored.
void Geometry_free(Geometry* g);
// Makes dst an independent copy of src (src == dst is a no-op success). On
// failure or null, 0 and dst is untouched. Shells, triangle arrays and
// summaries are copied too; the hierarchy, k-d tree and hull are left for
// the copy to rebuild.
[[nodiscard]] int Geometry_copy(const Geometry* src, Geometry* dst);
// Moves src into dst (dst's old contents are freed) and re-initialises
// src. Spatial indexes that point into src's arrays are re-aimed at dst.
// No-op for null or src == dst.
void Geometry_move(Geometry* dst, Geometry* src);
// For heap-allocated records: Geometry_free plus Heap_free of g. Null is
// ignored.
void Geometry_destroy(Geometry* g);
// After g was memcpy'd from old_address, fixes the caches that still point
// into the old record's arrays (re-aimed, or dropped if that is not
// possible). Nothing for null.
void Geometry_rebind_caches(Geometry* g, const Geometry* old_address);

// ------------------------------------------------------------ derived data

// Drops the whole cache block (hull, shells, triangles, hierarchy, k-d
// tree, summaries). Mesh data and topology are kept.
void Geometry_release_caches(Geometry* g);
// Drops what depends on positions (hull, face areas, shell values,
// triangles, hierarchy, k-d tree) with their keys and flags. Shell
// membership and the summaries survive, since they only follow faces.
void Geometry_release_spatial_caches(Geometry* g);
// Call after any edit of faces or corners. Drops the cache block and marks
// the topology stale (neighbour lists freed, counts zeroed,
// topology_valid cleared).
void Geometry_invalidate(Geometry* g);
// What kind of faces the mesh has: 3 if any face has more than 4 corners,
// else 2 if any has 4 or fewer than 3, else 1 (only triangles, or no faces
// at all). Worked out with fan_corner_total on first call; concurrent
// readers are fine. 0 for null.
int Geometry_face_kind(Geometry* g);

// Cache keys. The topology key, Hash_fold(H(face_offsets) ^ kHashK2,
// H(corner_points) ^ kHashK1), keys the shell and triangle caches; the
// position hash is VectorArray_hash of the points. Large inputs are hashed
// on the pool, so take these before any cache lock.
uint64_t Geometry_topology_key(const Geometry* g);
uint64_t Geometry_position_hash(const Geometry* g);

// ------------------------------------------------------------ attributes

// Looks an attribute up by name and domain; null if absent or g is null.
AttributeEntry* Geometry_find_attribute(const Geometry* g, const char* name, int domain);
// The face's int64 "material_slot": stored 0..2^32-1 unchanged (2^31 and up
// come out negative), a negative value 0, 2^32 or more -1; 0 otherwise.
int Geometry_face_material_slot(const Geometry* g, uint32_t face);
// Empties corner_flags and resets corner_flag_summary.
void Geometry_clear_corner_flags(Geometry* g);
// Resets corner_flag_summary; makes corner_flags one zero per corner unless
// it already holds one entry per corner.
void Geometry_ensure_corner_flags(Geometry* g);

// ------------------------------------------------------------ locks

// A slot of geometry_cache_locks: owner token (0 free) and recursion count.
struct alignas(64) GeometryCacheLockSlot {
  std::atomic<uint64_t> owner;
  std::atomic<int32_t> depth;
};
// A slot of edge_topology_locks: 0 free, 1 taken.
struct alignas(64) EdgeTopologyLockSlot {
  std::atomic<uint32_t> word;
};

// Slot of an address: ((p ^ (p >> 17)) * kHashK2) >> 58.
uint32_t GeometryLock_slot_index(const void* object);
// Takes the recursive cache lock chosen for the address (spins: a pause for
// the first 64 failed attempts, a yield after); returns its slot.
GeometryCacheLockSlot* GeometryCacheLock_acquire(const void* object);
// Locks g's cache slot; returns null (no lock) for null g.
GeometryCacheLockSlot* Geometry_lock_caches(const Geometry* g);
// Drops one level; at 0 or less: full fence, owner 0. Null is ignored.
void Geometry_unlock_caches(GeometryCacheLockSlot* slot);
// Takes the plain topology lock chosen for the address.
EdgeTopologyLockSlot* EdgeTopologyLock_acquire(const void* object);
// Full fence, then the word goes back to 0. Null is ignored.
void EdgeTopologyLock_release(EdgeTopologyLockSlot* slot);

}  // namespace brim
