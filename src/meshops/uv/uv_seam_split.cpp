// Splitting points along UV seams: one point per distinct UV at a point.
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "geometry/rebuild/rebuild.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/uv/uv.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kChunk = 8192;
constexpr uint64_t kMaxCount = 0xFFFFFFFEull;

}  // namespace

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

  // The new points come from the point map; faces and corners stay, and
  // the rebuild record carries every per-point channel and attribute (and
  // the edge values, since seam edges split in two) before it swaps them in,
  // so a failure leaves the mesh as it was.
  Rebuild b;
  b.point.rule = RebuildRule::kKeep;  // the map is lent below instead
  b.face.rule = RebuildRule::kKeep;
  b.corner.rule = RebuildRule::kKeep;
  b.keep_unfit = 1;
  bool edge_values = false;
  for (uint64_t i = 0; i < g->attributes.count; ++i) {
    const AttributeEntry& e = g->attributes.entries[i];
    edge_values = edge_values || (e.name_hash != 0 && e.domain == uint32_t(kGeometryDomainEdge));
  }
  const EdgeTopology* topology = edge_values ? Geometry_edge_topology(g) : nullptr;
  b.edge_rule = topology ? RebuildRule::kGather : RebuildRule::kKeep;
  const auto per_point = [&](const VectorArray& c, uint32_t has) {
    return Rebuild_layout(g, &c, has) == RebuildLayout::kPerPoint ? RebuildChannelRule::kCarry : RebuildChannelRule::kKeep;
  };
  b.normals.rule = per_point(g->normals, g->has_normals);
  b.colors.rule = per_point(g->colors, g->has_colors);
  b.uvs.rule = RebuildChannelRule::kKeep;
  b.flags_rule = RebuildChannelRule::kKeep;
  if ((edge_values && !topology) || !Rebuild_begin(&b, g, n2, Geometry_face_count(g), corners)) {
    MeshOps_vertex_corners_clear(&vc);
    return 0;
  }
  b.point.rule = RebuildRule::kGather;
  Rebuild_lend_source(&b.point, reinterpret_cast<const int32_t*>(m), n2);
  const float* const from[3] = {g->positions.x.data, g->positions.y.data, g->positions.z.data};
  float* const to[3] = {b.positions.x.data, b.positions.y.data, b.positions.z.data};
  const int32_t* cp = g->corner_points.data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n2, kChunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (int k = 0; k < 3; ++k) {
      for (uint64_t j = lo; j < hi; ++j) to[k][j] = from[k][m[j]];
    }
  });
  std::memcpy(b.face_offsets.data, g->face_offsets.data, sizeof(int32_t) * g->face_offsets.count);
  int32_t* out = b.corner_points.data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, corners, kChunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t p = static_cast<uint32_t>(cp[c]);
      out[c] = p < n && local[c] > 0 ? static_cast<int32_t>(n + extra[p] + local[c] - 1) : cp[c];
    }
  });
  if (topology) std::memcpy(b.edge_sides.data, topology->corner_edges.data, sizeof(int32_t) * corners);
  MeshOps_vertex_corners_clear(&vc);
  if (!Rebuild_commit(&b, g)) return 0;
  *map = scope.keep(m);
  return 1;
}

}  // namespace brim
