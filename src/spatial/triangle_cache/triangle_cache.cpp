// Building and installing the triangle cache. The heavy work (triangulating,
// building the tree, adjacency) happens without the lock; the lock only
// covers the swap.
//
// Readers without the lock trust the arrays once every key matches. So the
// installer writes arrays and tree first and stores the keys last, with
// release order: whoever sees the new keys sees what they stand for. The
// corner data added later to a valid cache only fills arrays that were
// empty, publishing each count after its data.
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "geometry/triangulate/triangulate.h"
#include "runtime/heap/heap.h"
#include "spatial/triangle_cache/triangle_cache_internal.h"

namespace brim {

namespace {

constexpr uint32_t kPolygonMethod = 2;
constexpr int32_t kBuildPreset = 1;

struct TriangleBuild {
  IntArray points;
  IntArray corners;
  IntArray adjacency;
  FloatArray records;
  Bvh* bvh;
};

void TriangleBuild_free(TriangleBuild* b) {
  PodArray_free(AsPod(&b->points));
  PodArray_free(AsPod(&b->corners));
  PodArray_free(AsPod(&b->adjacency));
  PodArray_free(AsPod(&b->records));
  GeometryCache_free_bvh(b->bvh);
  b->bvh = nullptr;
}

// Under the lock.
bool InstalledFor(const Geometry* g, const TriangleCacheKeys* k) {
  return g->tri_valid && g->tri_bvh && g->tri_face_count == k->face_count && g->tri_corner_count == k->corner_count &&
         g->tri_point_count == k->point_count && g->tri_topology_key == k->topology_key &&
         g->tri_position_key == k->position_key;
}

// Corner slots by the same triangulation, kept only when they line up with
// the point triangles.
void BuildCorners(const Geometry* g, uint64_t triangle_entries, IntArray* corners) {
  *corners = MeshOps_triangle_corner_indices(g, kPolygonMethod, nullptr);
  if (corners->count != triangle_entries) PodArray_free(AsPod(corners));
}

int Build_parts(const Geometry* g, int with_corners, TriangleBuild* b);

// Everything that needs the pool. 1 with a non-empty hierarchy over
// b->points; 0 with b empty. The corner slots, the adjacency and the tree's
// 8-lane layer are left out when their memory is refused, and a cache
// without them finds other triangles or corners: such a build fails.
int BuildAll(const Geometry* g, int with_corners, TriangleBuild* b) {
  HeapRefusalWatch watch;
  const int built = Build_parts(g, with_corners, b);
  if (built && watch.refused()) {
    TriangleBuild_free(b);
    return 0;
  }
  return built;
}

int Build_parts(const Geometry* g, int with_corners, TriangleBuild* b) {
  if (MeshOps_implicit_face_size(g) == 3) {
    if (!PodArray_copy(AsPod(&g->corner_points), AsPod(&b->points))) PodArray_free(AsPod(&b->points));
  } else {
    b->points = MeshOps_triangulate_faces(g, nullptr, kPolygonMethod, 0);
  }
  // The hierarchy reads every named point unchecked: a mesh with corner
  // indices out of range gets no triangle cache.
  if (b->points.count < 3 || !Triangle_indices_in_range(&b->points, Geometry_point_count(g))) {
    TriangleBuild_free(b);
    return 0;
  }
  if (with_corners) {
    BuildCorners(g, b->points.count, &b->corners);
    TriangleAdjacency_build(&b->points, &g->positions, &b->adjacency, &b->records);
  }

  b->bvh = static_cast<Bvh*>(Heap_alloc(sizeof(Bvh)));
  if (!b->bvh) {
    TriangleBuild_free(b);
    return 0;
  }
  Bvh_init(b->bvh);
  BvhBuildOptions options;
  BvhBuildOptions_preset(&options, kBuildPreset);
  Bvh_build_triangles(b->bvh, &g->positions, &b->points, &options);
  IntArray faces = MeshOps_triangle_face_indices(g, kPolygonMethod, nullptr);
  Bvh_set_primitive_remap(b->bvh, &faces);
  if (GeometryCache_bvh_is_empty(b->bvh)) {
    TriangleBuild_free(b);
    return 0;
  }
  return 1;
}

// Under the lock, on a valid cache: fills whichever of corners, adjacency
// and records is still empty from b (built from equal triangles).
void FillMissing(Geometry* g, TriangleBuild* b) {
  if (g->tri_corners.count == 0 && b->corners.count == g->tri_points.count) {
    PodArray_free(AsPod(&g->tri_corners));
    Cache_publish_array(&g->tri_corners, &b->corners);
  }
  if (g->tri_adjacency.count == 0 && b->adjacency.count != 0) {
    PodArray_free(AsPod(&g->tri_adjacency));
    Cache_publish_array(&g->tri_adjacency, &b->adjacency);
  }
  if (g->tri_records.count == 0 && b->records.count != 0) {
    PodArray_free(AsPod(&g->tri_records));
    Cache_publish_array(&g->tri_records, &b->records);
  }
}

// Under the lock: moves the installed cache into `old` (freed by the caller
// after the lock is released) and leaves the fields empty and invalid.
void Detach(Geometry* g, TriangleBuild* old) {
  Geometry_flag_publish(&g->tri_valid, 0);
  old->points = g->tri_points;
  old->corners = g->tri_corners;
  old->adjacency = g->tri_adjacency;
  old->records = g->tri_records;
  old->bvh = g->tri_bvh;
  g->tri_points = IntArray{};
  g->tri_corners = IntArray{};
  g->tri_adjacency = IntArray{};
  g->tri_records = FloatArray{};
  g->tri_bvh = nullptr;
  Cache_store_u32(&g->tri_face_count, 0);
  Cache_store_u32(&g->tri_corner_count, 0);
  Cache_store_u32(&g->tri_point_count, 0);
  Cache_store_u64(&g->tri_topology_key, 0);
  Cache_store_u64(&g->tri_position_key, 0);
}

// Under the lock, on detached fields.
void Install(Geometry* g, TriangleBuild* b, const TriangleCacheKeys* k) {
  g->tri_points = b->points;
  b->points = IntArray{};
  b->bvh->triangle_indices = &g->tri_points;  // it was built over the local record
  g->tri_corners = b->corners;
  b->corners = IntArray{};
  g->tri_adjacency = b->adjacency;
  b->adjacency = IntArray{};
  g->tri_records = b->records;
  b->records = FloatArray{};
  g->index_ops = &kGeometrySpatialIndexOps;
  __atomic_store_n(&g->tri_bvh, b->bvh, __ATOMIC_RELEASE);
  b->bvh = nullptr;
  Cache_store_u32(&g->tri_face_count, k->face_count);
  Cache_store_u32(&g->tri_corner_count, k->corner_count);
  Cache_store_u32(&g->tri_point_count, k->point_count);
  Cache_store_u64(&g->tri_topology_key, k->topology_key);
  Cache_store_u64(&g->tri_position_key, k->position_key);
  Geometry_flag_publish(&g->tri_valid, 1);
}

// Adds the corner data a valid cache lacks, computed from its triangles
// (which do not change while the keys hold).
int AddCornerData(Geometry* g, const TriangleCacheKeys* k) {
  TriangleBuild b{};
  const IntArray* points = &g->tri_points;
  BuildCorners(g, points->count, &b.corners);
  const uint64_t n = points->count / 3;
  if (Cache_load_u64(&g->tri_adjacency.count) != 3 * n ||
      Cache_load_u64(&g->tri_records.count) != kTriangleRecordFloats * n) {
    TriangleAdjacency_build(points, &g->positions, &b.adjacency, &b.records);
  }
  GeometryCacheLockSlot* slot = Geometry_lock_caches(g);
  const bool still = InstalledFor(g, k);
  if (still) FillMissing(g, &b);
  const int result = still && !GeometryCache_bvh_is_empty(g->tri_bvh);
  Geometry_unlock_caches(slot);
  TriangleBuild_free(&b);
  // The cache went away meanwhile (a build failed elsewhere): build it anew.
  return still ? result : TriangleCache_ensure(g, 1, k);
}

}  // namespace

TriangleCacheKeys Geometry_triangle_cache_keys(const Geometry* g) {
  TriangleCacheKeys k{};
  if (!g) return k;
  k.face_count = static_cast<uint32_t>(Geometry_face_count(g));
  k.corner_count = static_cast<uint32_t>(Geometry_corner_count(g));
  k.point_count = static_cast<uint32_t>(Geometry_point_count(g));
  k.topology_key = Geometry_topology_key(g);
  k.position_key = Geometry_position_hash(g);
  return k;
}

int Geometry_triangle_cache_current(const Geometry* g, const TriangleCacheKeys* k) {
  if (!g || !k || !Geometry_flag_load(&g->tri_valid)) return 0;
  if (Cache_load_u64(&g->tri_position_key) != k->position_key ||
      Cache_load_u64(&g->tri_topology_key) != k->topology_key || Cache_load_u32(&g->tri_face_count) != k->face_count ||
      Cache_load_u32(&g->tri_corner_count) != k->corner_count ||
      Cache_load_u32(&g->tri_point_count) != k->point_count) {
    return 0;
  }
  const Bvh* tree = __atomic_load_n(&g->tri_bvh, __ATOMIC_ACQUIRE);
  return tree && !GeometryCache_bvh_is_empty(tree);
}

int TriangleCache_ensure(Geometry* g, int with_corners, const TriangleCacheKeys* k) {
  if (!g || k->point_count == 0 || k->face_count == 0) return 0;

  GeometryCacheLockSlot* slot = Geometry_lock_caches(g);
  const bool installed = InstalledFor(g, k);
  const bool needs_corners = installed && with_corners && g->tri_corners.count != g->tri_points.count;
  const int ready = installed && !GeometryCache_bvh_is_empty(g->tri_bvh);
  Geometry_unlock_caches(slot);
  if (installed) return needs_corners ? AddCornerData(g, k) : ready;

  TriangleBuild b{};
  const int built = BuildAll(g, with_corners, &b);

  TriangleBuild old{};
  int result = 0;
  slot = Geometry_lock_caches(g);
  if (InstalledFor(g, k)) {
    // Another reader installed an equal cache meanwhile; keep it.
    if (with_corners) FillMissing(g, &b);
    result = !GeometryCache_bvh_is_empty(g->tri_bvh);
  } else {
    Detach(g, &old);
    if (built) {
      Install(g, &b, k);
      result = 1;
    }
  }
  Geometry_unlock_caches(slot);
  TriangleBuild_free(&old);
  TriangleBuild_free(&b);
  return result;
}

int Geometry_ensure_triangle_bvh(Geometry* g, int with_corners) {
  if (!g) return 0;
  const TriangleCacheKeys k = Geometry_triangle_cache_keys(g);
  return TriangleCache_ensure(g, with_corners, &k);
}

int Geometry_ensure_triangle_bvh_locked(Geometry* g) { return Geometry_ensure_triangle_bvh(g, 0); }

int Geometry_ensure_triangle_bvh_corners_locked(Geometry* g) { return Geometry_ensure_triangle_bvh(g, 1); }

}  // namespace brim
