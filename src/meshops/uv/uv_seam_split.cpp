// Splitting points along UV seams: one point per distinct UV at a point.
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/uv/uv.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kChunk = 8192;
constexpr uint64_t kMaxCount = 0xFFFFFFFEull;

// Gathered attribute buffers waiting to be installed.
struct PendingAttribute {
  AttributeEntry* entry;
  void* data;
};

}  // namespace

int MeshOps_gather_vectors(const VectorArray* src, const uint32_t* map, uint64_t n, VectorArray* out) {
  if (!out) return 0;
  VectorArray_free(out);
  if (!src || (!map && n > 0)) return 0;
  // The map is only read; the gather takes it as an index list.
  const IntArray indices{const_cast<int32_t*>(reinterpret_cast<const int32_t*>(map)), n, n};
  return VectorArray_gather(src, &indices, out);
}

int MeshOps_split_uv_seams(Geometry* g, uint32_t** map) {
  if (!map) return 0;
  *map = nullptr;
  if (!g) return 0;
  const uint64_t n = VectorArray_length(&g->positions);
  const uint64_t corners = g->corner_points.count;
  if (n == 0 || corners == 0 || n > kMaxCount || corners > kMaxCount) return 1;
  if (!g->has_uvs || VectorArray_length(&g->uvs) != corners) return 0;

  VertexCorners vc{};
  if (!MeshOps_vertex_corners_build(g, &vc)) return 0;
  HeapScope scope;
  uint32_t* local = scope.alloc_array<uint32_t>(corners);  // pair number of each corner at its point
  uint64_t* extra = scope.alloc_array<uint64_t>(n + 1);    // pairs beyond the first, then their scan
  if (!local || !extra) {
    MeshOps_vertex_corners_clear(&vc);
    return 0;
  }
  const float* u = g->uvs.x.data;
  const float* v = g->uvs.y.data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, kChunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      const uint32_t* list = vc.corners + vc.offsets[p];
      const uint32_t m = vc.offsets[p + 1] - vc.offsets[p];
      uint32_t k = 0;
      for (uint32_t i = 0; i < m; ++i) {
        const uint32_t c = list[i];
        // The first corner holding each pair so far sits among the earlier
        // corners of the list; a NaN matches none of them.
        uint32_t id = k;
        for (uint32_t j = 0; j < i; ++j) {
          const uint32_t d = list[j];
          if (u[d] == u[c] && v[d] == v[c]) {
            id = local[d];
            break;
          }
        }
        if (id == k) ++k;
        local[c] = id;
      }
      extra[p] = k > 1 ? k - 1 : 0;
    }
  });
  const uint64_t added = Parallel_exclusive_scan(extra, n, 0);
  extra[n] = added;
  const uint64_t n2 = n + added;
  if (added == 0 || n2 >= 0xFFFFFFFFull) {
    MeshOps_vertex_corners_clear(&vc);
    return added == 0 ? 1 : 0;
  }

  uint32_t* m = scope.alloc_array<uint32_t>(n2);
  if (!m) {
    MeshOps_vertex_corners_clear(&vc);
    return 0;
  }
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, kChunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      m[p] = static_cast<uint32_t>(p);
      for (uint64_t j = n + extra[p]; j < n + extra[p + 1]; ++j) m[j] = static_cast<uint32_t>(p);
    }
  });

  // Everything is gathered before anything is replaced, so a failure leaves
  // the mesh as it was.
  VectorArray positions, normals, colors;
  VectorArray_init(&positions);
  VectorArray_init(&normals);
  VectorArray_init(&colors);
  const bool point_normals = g->has_normals && VectorArray_length(&g->normals) == n && n != corners;
  const bool point_colors = g->has_colors && VectorArray_length(&g->colors) == n && n != corners;
  bool ok = MeshOps_gather_vectors(&g->positions, m, n2, &positions) &&
            (!point_normals || MeshOps_gather_vectors(&g->normals, m, n2, &normals)) &&
            (!point_colors || MeshOps_gather_vectors(&g->colors, m, n2, &colors));
  PendingAttribute* pending = scope.calloc_array<PendingAttribute>(g->attributes.count + 1);
  uint64_t pending_count = 0;
  ok = ok && pending;
  for (uint64_t i = 0; ok && i < g->attributes.count; ++i) {
    AttributeEntry* e = &g->attributes.entries[i];
    if (e->name_hash == 0 || e->domain != uint32_t(kGeometryDomainPoint) || e->owned != 1 || !e->data ||
        e->count != n) {
      continue;
    }
    const uint64_t size = Attribute_element_size(e->type, e->components);
    char* data = static_cast<char*>(Heap_alloc_array(n2, size));
    if (!data) {
      ok = false;
      break;
    }
    pending[pending_count++] = PendingAttribute{e, data};
    const char* from = static_cast<const char*>(e->data);
    Parallel_for_from(kMeshOpsSerialBelow, 0, n2, kChunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t j = lo; j < hi; ++j) std::memcpy(data + j * size, from + uint64_t{m[j]} * size, size);
    });
  }
  if (!ok) {
    for (uint64_t i = 0; i < pending_count; ++i) Heap_free(pending[i].data);
    VectorArray_free(&positions);
    VectorArray_free(&normals);
    VectorArray_free(&colors);
    MeshOps_vertex_corners_clear(&vc);
    return 0;
  }

  VectorArray_free(&g->positions);
  g->positions = positions;
  if (point_normals) {
    VectorArray_free(&g->normals);
    g->normals = normals;
  }
  if (point_colors) {
    VectorArray_free(&g->colors);
    g->colors = colors;
  }
  for (uint64_t i = 0; i < pending_count; ++i) {
    AttributeEntry* e = pending[i].entry;
    Heap_free(e->data);
    e->data = pending[i].data;
    e->count = n2;
    e->version = Attribute_version_next(e->version);
  }
  int32_t* cp = g->corner_points.data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, corners, kChunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t p = static_cast<uint32_t>(cp[c]);
      if (p < n && local[c] > 0) cp[c] = static_cast<int32_t>(n + extra[p] + local[c] - 1);
    }
  });
  MeshOps_vertex_corners_clear(&vc);
  Geometry_invalidate(g);
  // The point attributes were regathered above and no other count moved,
  // so this has nothing left to grow.
  (void)Geometry_resize_attributes(g);
  g->attributes.version = Attribute_version_next(g->attributes.version);
  *map = scope.keep(m);
  return 1;
}

}  // namespace brim
