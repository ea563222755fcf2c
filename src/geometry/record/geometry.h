// The polygon mesh record of the engine and its lazily built derived data.
//
// A Geometry holds points, polygon faces stored as offsets into one list of
// corners, optional normal / uv / colour channels (per point or per corner,
// decided by their count), one flag per corner, named attributes, and a
// block of derived data rebuilt on demand: the edge topology, the shells,
// the triangle cache with its hierarchy, a k-d tree over the points, a
// convex hull and two summaries.
//
// Ownership: every buffer belongs to the record and comes from the engine
// heap; `tri_bvh`, `point_kdtree` and `hull` are objects owned through their
// pointers. The spatial indexes belong to a higher layer, so whoever installs
// one also installs `index_ops`, which frees them and re-points them. The
// hierarchy and the k-d tree borrow the record's own arrays by address, so a
// record is moved only with Geometry_move (or, after a bitwise relocation such
// as a realloc of an array of records, repaired with Geometry_rebind_caches
// before anything else touches it).
//
// Concurrency: a Geometry is changed by one thread at a time. Concurrent
// readers may build derived data at the same time: the shell, triangle,
// k-d tree and hull caches under the record's slot of geometry_cache_locks
// (recursive), the topology under its slot of edge_topology_locks (plain).
// A cache is built outside the lock and installed under it, and no parallel
// loop runs while a cache lock is held: a waiting thread may help other jobs
// of the pool, and a job that needs the same slot would never finish.
// Flags read without a lock (`topology_valid`, `tri_valid`, `kdtree_valid`,
// `face_kind`) are published with release stores after the data they guard.
#pragma once

#include <atomic>
#include <cstdint>

#include "geometry/topology/edge_topology.h"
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

// Attribute domains of a mesh; domain 9 is a second number for corners.
inline constexpr int kGeometryDomainPoint = 1;
inline constexpr int kGeometryDomainEdge = 2;
inline constexpr int kGeometryDomainFace = 3;
inline constexpr int kGeometryDomainCorner = 4;
inline constexpr int kGeometryDomainCornerAlt = 9;

struct Geometry {
  VectorArray positions;  // point count = its length
  VectorArray normals;    // meaningful while has_normals is set
  VectorArray uvs;        // meaningful while has_uvs is set
  VectorArray colors;     // meaningful while has_colors is set
  IntArray face_offsets;  // face count + 1; face i owns corners [off[i], off[i+1])
  IntArray corner_points;  // point index of each corner
  IntArray corner_flags;   // one per corner (nonzero: sharp), or empty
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
  uint64_t fan_corner_total;     // corners of a fan triangulation of every face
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
// Face count; 0 for null or an empty face_offsets.
uint64_t Geometry_face_count(const Geometry* g);
// 1 points, 2 edges (the cached topology when valid, else a private build;
// 0 when that fails), 3 faces, 4 and 9 corners; 0 for null or another domain.
uint64_t Geometry_element_count(const Geometry* g, int domain);

// ------------------------------------------------------------ life cycle

// Empty record: face_offsets = {0}, everything else empty or 0. Neither
// reads nor frees earlier contents. Null is ignored.
void Geometry_init(Geometry* g);
// Frees every array, the attributes, the topology and the cache block and
// clears the four flags; the record is left empty (no face offset at all)
// until Geometry_init. Null is ignored.
void Geometry_free(Geometry* g);
// Deep copy replacing dst's contents. 1 on success (also for src == dst);
// 0 for null or on failure, dst then unchanged. The copy takes over shells,
// triangle arrays and summaries but no hierarchy, k-d tree or hull.
[[nodiscard]] int Geometry_copy(const Geometry* src, Geometry* dst);
// Frees dst, takes over src's contents and leaves src empty-initialised;
// caches that borrow src's arrays are re-pointed to dst's. Nothing for null
// or src == dst.
void Geometry_move(Geometry* dst, Geometry* src);
// Geometry_free, then frees the record itself to the engine heap. Null is
// ignored.
void Geometry_destroy(Geometry* g);
// Repairs a record that was relocated bit for bit from `old_address`: the
// caches that borrowed arrays of the old address are re-pointed (or dropped
// when they cannot be). Nothing for null.
void Geometry_rebind_caches(Geometry* g, const Geometry* old_address);

// ------------------------------------------------------------ derived data

// Frees the hull, shell and triangle caches, hierarchy and k-d tree and
// zeroes the whole cache block. Channels, attributes and topology stay.
void Geometry_release_caches(Geometry* g);
// Frees the hull, face areas, shell values, triangle arrays, hierarchy and
// k-d tree and zeroes their keys and valid flags; the shell lists and the
// summaries stay.
void Geometry_release_spatial_caches(Geometry* g);
// Geometry_release_caches, and when the topology is valid: frees its
// neighbour lists, zeroes its four counts and clears topology_valid. Every
// change of faces or corners ends with this.
void Geometry_invalidate(Geometry* g);
// The cached face-kind summary: 1 all triangles (also no face), 2 some face
// of 4 or fewer than 3 corners, 3 some face of more than 4 corners; computes
// it and fan_corner_total on first use. Safe for concurrent readers. 0 for
// null.
int Geometry_face_kind(Geometry* g);

// Topology key: Hash_fold(H(face_offsets) ^ kHashK2, H(corner_points) ^ kHashK1), the key of
// the shell and triangle caches. Position hash: VectorArray_hash of the
// positions. Both spread large arrays over the pool: compute them before
// taking a cache lock.
uint64_t Geometry_topology_key(const Geometry* g);
uint64_t Geometry_position_hash(const Geometry* g);

// ------------------------------------------------------------ attributes

// The attribute of that name and domain, or null (also for a null mesh).
AttributeEntry* Geometry_find_attribute(const Geometry* g, const char* name, int domain);
// An attribute of that name, type and domain sized to the domain's element
// count (domains 1, 2, 3, 4, 9): added when missing or of another type,
// resized when its count differs. Null for null arguments, another domain
// or a failed resize.
AttributeEntry* Geometry_ensure_attribute(Geometry* g, const char* name, int type, int domain);
// Brings every attribute of domains 1, 2, 3, 4 and 9 to its domain's count.
// 0 as soon as one resize fails (earlier ones stay resized) or for null.
[[nodiscard]] int Geometry_resize_attributes(Geometry* g);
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
// GeometryCacheLock_acquire of the record; null for null.
GeometryCacheLockSlot* Geometry_lock_caches(const Geometry* g);
// Drops one level; at 0 or less: full fence, owner 0. Null is ignored.
void Geometry_unlock_caches(GeometryCacheLockSlot* slot);
// Takes the plain topology lock chosen for the address.
EdgeTopologyLockSlot* EdgeTopologyLock_acquire(const void* object);
// Full fence, then the word goes back to 0. Null is ignored.
void EdgeTopologyLock_release(EdgeTopologyLockSlot* slot);

}  // namespace brim
