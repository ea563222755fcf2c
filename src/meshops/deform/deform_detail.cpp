// Detail-preserving deformation: each point's offset from a smoothed copy
// of the mesh is written in a local frame of the smoothed surface before
// the deformer runs, and read back in the frame of the smoothed deformed
// surface after it, so bumps turn with the surface instead of shearing.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "geometry/hash/geometry_hash.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/deform/deform.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Deforms a mesh while keeping its fine detail upright on the surface. Encode smooths a copy of
// the points and stores each point's offset from it in a local frame; the plain deformer then
// moves the mesh, the result is smoothed the same way, and Decode adds the offsets back in the new
// frames. The offsets live in a cache per thread, keyed by hashes of topology and points, so
// repeated calls on the same input skip the encoding. Encode has to succeed before the deformer
// runs, since it needs the undeformed points.
constexpr uint32_t kNoReference = 0xFFFFFFFFu;
// Both smoothing passes must use the same settings, or the offsets would not fit the second
// surface. As constants they need no place in the cache key.
constexpr int32_t kBaseIterations = 4;
constexpr float kBaseFactor = 0.5f;

// One thread's details, reused while the same mesh comes back.
struct DetailCache {
  uint64_t topology_hash = 0;
  uint64_t points_hash = 0;
  uint64_t point_count = 0;
  // The neighbour whose direction fixed the point's tangent, or kNoReference. Decode must aim at
  // the same neighbour to rebuild a matching frame.
  uint32_t* reference = nullptr;
  float* dt = nullptr;
  float* db = nullptr;
  float* dn = nullptr;
  uint32_t valid = 0;
  // Counts real encodings, not cache hits.
  uint64_t encodes = 0;
  // Leaves valid alone, so Encode clears that flag before it calls this.
  void release() {
    Heap_free(reference);
    Heap_free(dt);
    Heap_free(db);
    Heap_free(dn);
    reference = nullptr;
    dt = db = dn = nullptr;
    point_count = 0;
  }
  ~DetailCache() { release(); }
};

DetailCache* ThreadCache() { return OsThreadObject<DetailCache>::get(); }

// Builds a tangent pair from the normal alone. The helper axis is X, or Y once the normal lies
// within about 26 degrees of X, so the cross product stays well away from zero. A normal (0,0,1)
// gives t = (0,-1,0) and b = (1,0,0).
void FrameFallback(Vec3 n, Vec3* t, Vec3* b) {
  const float q = Vec3_dot(n, n);
  const Vec3 u = q > 1e-20f ? Vec3_scale(n, 1.0f / std::sqrt(q)) : Vec3{0.0f, 1.0f, 0.0f};
  const Vec3 h = std::fabs(u.x) > 0.9f ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{1.0f, 0.0f, 0.0f};
  const Vec3 c = Vec3_cross(h, u);
  const float cq = Vec3_dot(c, c);
  *t = cq > 1e-20f ? Vec3_scale(c, 1.0f / std::sqrt(cq)) : Vec3{1.0f, 0.0f, 0.0f};
  *b = Vec3_cross(u, *t);
}

// Projects d onto the plane of n, which should have unit length, to get the tangent. With n =
// (0,0,1) and d = (3,4,5) the projection is (3,4,0), so t = (0.6,0.8,0) and b = (-0.8,0.6,0). A d
// parallel to n has no projection and uses the fallback.
void FrameFromDirection(Vec3 n, Vec3 d, Vec3* t, Vec3* b) {
  const float q = Vec3_dot(n, n);
  if (!(q > 1e-20f)) {
    FrameFallback(Vec3{0.0f, 1.0f, 0.0f}, t, b);
    return;
  }
  const Vec3 u = Vec3_scale(n, 1.0f / std::sqrt(q));
  const Vec3 p = Vec3_sub(d, Vec3_scale(n, Vec3_dot(n, d)));
  const float pq = Vec3_dot(p, p);
  if (!(pq > 1e-20f)) {
    FrameFallback(u, t, b);
    return;
  }
  *t = Vec3_scale(p, 1.0f / std::sqrt(pq));
  *b = Vec3_cross(u, *t);
}

// Borrows the arrays of the smoothed points and their normals, which must outlive it.
struct Surface {
  const float* x;
  const float* y;
  const float* z;
  const float* nx;
  const float* ny;
  const float* nz;
  Vec3 at(uint64_t i) const { return {x[i], y[i], z[i]}; }
  Vec3 normal(uint64_t i) const { return {nx[i], ny[i], nz[i]}; }
};

uint64_t DetailGrain(uint64_t n) { return MeshOps_adaptive_grain(n, 1024, 8192); }

// Copies the positions into base and smooths it with the fixed settings.
void SmoothedCopy(const VertexRings& rings, const Geometry* g, VectorArray* base, uint64_t n) {
  MeshOps_copy3({base->x.data, base->y.data, base->z.data, g->positions.x.data, g->positions.y.data,
                 g->positions.z.data},
                n);
  MeshOps_smooth_iterate(&rings, base->x.data, base->y.data, base->z.data, n, kBaseIterations, kBaseFactor, nullptr,
                         1, nullptr, nullptr, 0);
}

void BaseNormals(const Geometry* g, const EdgeTopology* t, const VectorArray* base, VectorArray* normals,
                 VectorArray* face_normals, uint64_t n) {
  MeshOps_vertex_normals_of_positions(g, t, base->x.data, base->y.data, base->z.data, normals->x.data,
                                      normals->y.data, normals->z.data, face_normals->x.data,
                                      face_normals->y.data, face_normals->z.data, n);
}

// Returns 1 once the cache describes this mesh. On a cache hit the three work arrays are left
// unfilled, so a caller may not read them after this; the driver fills them again from the
// deformed mesh.
int Encode(DetailCache* cache, const Geometry* g, EdgeTopology* t, uint64_t topology_hash, uint64_t points_hash,
           uint64_t n, VectorArray* base, VectorArray* base_normals, VectorArray* face_normals) {
  if (!cache || !g || !t || !base || !base_normals || !face_normals) return 0;
  const VertexRings rings = MeshOps_topology_rings(t);
  if (!rings.offsets || n != t->point_count) return 0;
  const bool arrays = cache->reference && cache->dt && cache->db && cache->dn;
  if (cache->valid && cache->topology_hash == topology_hash && cache->points_hash == points_hash &&
      cache->point_count == n && arrays)
    return 1;
  // Cleared before anything is overwritten, so a failed allocation cannot leave an old key
  // vouching for missing arrays.
  cache->valid = 0;
  if (cache->point_count != n || !arrays) {
    cache->release();
    cache->reference = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
    cache->dt = static_cast<float*>(Heap_alloc_array(n, sizeof(float)));
    cache->db = static_cast<float*>(Heap_alloc_array(n, sizeof(float)));
    cache->dn = static_cast<float*>(Heap_alloc_array(n, sizeof(float)));
    if (!cache->reference || !cache->dt || !cache->db || !cache->dn) {
      cache->release();
      return 0;
    }
    cache->point_count = n;
  }
  SmoothedCopy(rings, g, base, n);
  BaseNormals(g, t, base, base_normals, face_normals, n);
  const Surface s{base->x.data,         base->y.data,         base->z.data,
                  base_normals->x.data, base_normals->y.data, base_normals->z.data};
  const float* ox = g->positions.x.data;
  const float* oy = g->positions.y.data;
  const float* oz = g->positions.z.data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, DetailGrain(n), [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const Vec3 si = s.at(i), ni = s.normal(i);
      uint32_t ref = kNoReference;
      Vec3 tan, bit;
      // Takes the first neighbour that is apart from this point on the smoothed surface, as a
      // coincident one gives no direction.
      for (uint32_t k = rings.offsets[i]; k < rings.offsets[i + 1]; ++k) {
        const uint32_t j = rings.list[k];
        if (j >= n) continue;
        const Vec3 d = Vec3_sub(s.at(j), si);
        if (Vec3_dot(d, d) > 1e-20f) {
          ref = j;
          FrameFromDirection(ni, d, &tan, &bit);
          break;
        }
      }
      if (ref == kNoReference) FrameFallback(ni, &tan, &bit);
      // The three dot products are the offset's coordinates in the frame. A bump 0.2 high along
      // the normal stores dn = 0.2 and zeros, and Decode puts it 0.2 along whatever the normal has
      // become.
      const Vec3 d = Vec3_sub(Vec3{ox[i], oy[i], oz[i]}, si);
      cache->reference[i] = ref;
      cache->dt[i] = Vec3_dot(tan, d);
      cache->db[i] = Vec3_dot(bit, d);
      cache->dn[i] = Vec3_dot(ni, d);
    }
  });
  // The key is written last, when the arrays are complete.
  cache->topology_hash = topology_hash;
  cache->points_hash = points_hash;
  cache->valid = 1;
  ++cache->encodes;
  return 1;
}

// Expects s to hold the smoothed deformed mesh with the point order used for encoding. Positions
// can be overwritten in place because s reads separate arrays.
void Decode(const DetailCache& cache, Geometry* g, const Surface& s, uint64_t n) {
  float* x = g->positions.x.data;
  float* y = g->positions.y.data;
  float* z = g->positions.z.data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, DetailGrain(n), [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const Vec3 si = s.at(i), ni = s.normal(i);
      const uint32_t ref = cache.reference[i];
      Vec3 tan, bit;
      // One test covers kNoReference and any index outside the mesh.
      if (ref >= n) {
        FrameFallback(ni, &tan, &bit);
      } else {
        const Vec3 d = Vec3_sub(s.at(ref), si);
        if (Vec3_dot(d, d) > 1e-20f)
          FrameFromDirection(ni, d, &tan, &bit);
        else
          FrameFallback(ni, &tan, &bit);
      }
      x[i] = si.x + tan.x * cache.dt[i] + bit.x * cache.db[i] + ni.x * cache.dn[i];
      y[i] = si.y + tan.y * cache.dt[i] + bit.y * cache.db[i] + ni.y * cache.dn[i];
      z[i] = si.z + tan.z * cache.dt[i] + bit.z * cache.db[i] + ni.z * cache.dn[i];
    }
  });
}

// The call's three working arrays, freed on every way out.
struct Work {
  VectorArray base, normals, faces;
  Work() {
    VectorArray_init(&base);
    VectorArray_init(&normals);
    VectorArray_init(&faces);
  }
  ~Work() {
    VectorArray_free(&base);
    VectorArray_free(&normals);
    VectorArray_free(&faces);
  }
  // A copy would free the same arrays a second time.
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
};

}  // namespace

uint64_t MeshOps_detail_cache_encodes() { return ThreadCache()->encodes; }
int MeshOps_detail_cache_valid() { return static_cast<int>(ThreadCache()->valid); }

void MeshOps_deform_detail_preserving(Geometry* g, int32_t kind, int32_t axis1, int32_t axis2, float p1, float p2,
                                      float p3, float p4, int32_t flag, const DeformOptions* o, const float* pivot,
                                      int32_t use_centre) {
  const uint64_t n = Geometry_point_count(g);
  if (n == 0) return;
  // The fallback whenever the detail cannot be encoded: the mesh still gets its deformation,
  // without the detail step.
  auto plain = [&] { MeshOps_deform_dispatch(g, kind, axis1, axis2, p1, p2, p3, p4, flag, o, pivot, use_centre); };
  EdgeTopology* t = Geometry_edge_topology(g);
  // The ring loops read offsets[i + 1] for the last point too, hence n + 1 entries.
  if (!t || t->point_count != n || t->point_face_offsets.count < n + 1 || t->point_edge_offsets.count < n + 1) {
    plain();
    return;
  }
  const uint64_t faces = Geometry_face_count(g);
  Work w;
  if (!VectorArray_resize(&w.base, n) || !VectorArray_resize(&w.normals, n) ||
      (faces > 0 && !VectorArray_resize(&w.faces, faces))) {
    plain();
    return;
  }
  GeometryContentHashes h{};
  Geometry_content_hashes_select(g, &h, kGeometryHashTopology | kGeometryHashPoints);
  // Fetched once on the calling thread; the parallel loops use this object and do not look up a
  // cache of their own.
  DetailCache* cache = ThreadCache();
  if (!Encode(cache, g, t, h.topology, h.points, n, &w.base, &w.normals, &w.faces)) {
    plain();
    return;
  }
  // With normals switched off the deformer neither carries nor recomputes
  // them; they are made once from the final shape below.
  const uint32_t had_normals = g->has_normals;
  g->has_normals = 0;
  plain();
  g->has_normals = had_normals;
  const VertexRings rings = MeshOps_topology_rings(t);
  if (rings.offsets) {
    // Smooths the points the deformer has just moved, so the frames in Decode follow the new
    // shape.
    SmoothedCopy(rings, g, &w.base, n);
    BaseNormals(g, t, &w.base, &w.normals, &w.faces, n);
    const Surface s{w.base.x.data,    w.base.y.data,    w.base.z.data,
                    w.normals.x.data, w.normals.y.data, w.normals.z.data};
    Decode(*cache, g, s, n);
  }
  MeshOps_deform_refresh_normals(g, 1);
  Geometry_release_caches(g);
}

}  // namespace brim
