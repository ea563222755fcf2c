// Face deletion: the one place faces leave a mesh. Kept faces are copied in
// order with their corner data into new arrays, which replace the old ones
// only once all of them exist.
#include <algorithm>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "geometry/rebuild/rebuild.h"
#include "meshops/topology_edits/edit_cores.h"
#include "meshops/topology_edits/topology_edits.h"

namespace brim {

void MeshOps_delete_faces(Geometry* g, const IntArray* faces, int compact, int ring_count) {
  (void)ring_count;
  const uint64_t nf = Geometry_face_count(g);
  if (!g || !faces || faces->count == 0 || nf == 0) return;
  std::vector<uint8_t> marked(nf, 0);
  for (uint64_t i = 0; i < faces->count; ++i) {
    const uint32_t f = static_cast<uint32_t>(faces->data[i]);
    if (f < nf) marked[f] = 1;
  }
  const ChannelLayout l = MeshOps_channel_layout(g);
  std::vector<int32_t> corner_map, face_map;
  corner_map.reserve(Geometry_corner_count(g));
  face_map.reserve(nf);
  std::vector<int32_t> offsets{0};
  offsets.reserve(nf + 1);
  for (uint64_t f = 0; f < nf; ++f) {
    if (marked[f]) continue;
    uint32_t start;
    const uint32_t n = MeshOps_face_corners(g, f, &start);
    for (uint32_t k = 0; k < n; ++k) corner_map.push_back(static_cast<int32_t>(start + k));
    face_map.push_back(static_cast<int32_t>(f));
    offsets.push_back(static_cast<int32_t>(corner_map.size()));
  }
  const uint64_t kept_faces = face_map.size(), kept_corners = corner_map.size();

  // Points stay; kept faces and corners take their values along, edges
  // keep theirs while the edge count does.
  Rebuild b;
  b.point.rule = RebuildRule::kKeepIfSameCount;
  b.face.rule = b.corner.rule = RebuildRule::kKeep;  // lent below
  b.edge_rule = RebuildRule::kKeepIfSameCount;
  b.other_rule = RebuildRule::kKeep;
  b.flags_rule = l.flags_corner ? RebuildChannelRule::kCarry : RebuildChannelRule::kDrop;
  if (!Rebuild_begin(&b, g, Geometry_point_count(g), kept_faces, kept_corners)) return;
  Rebuild_lend_source(&b.face, face_map.data(), kept_faces);
  Rebuild_lend_source(&b.corner, corner_map.data(), kept_corners);
  // Only corner channels change; the edit tests corners first.
  auto channel = [&](bool corner, const VectorArray* src, RebuildChannel* c) {
    c->rule = RebuildChannelRule::kKeep;
    if (!corner) return 1;
    c->rule = RebuildChannelRule::kSupplied;
    c->layout = RebuildLayout::kPerCorner;
    return Rebuild_carry_vectors(&b.corner, src, kept_corners, &c->values);
  };
  if (!channel(l.uv_corner, &g->uvs, &b.uvs) || !channel(l.color_corner, &g->colors, &b.colors) ||
      !channel(l.normal_corner, &g->normals, &b.normals) || !VectorArray_copy(&g->positions, &b.positions))
    return;
  std::copy(offsets.begin(), offsets.end(), b.face_offsets.data);
  for (uint64_t j = 0; j < kept_corners; ++j) b.corner_points.data[j] = g->corner_points.data[corner_map[j]];
  const bool had_attributes = g->attributes.count != 0;
  if (!Rebuild_commit(&b, g)) return;
  if (had_attributes) (void)Geometry_resize_attributes(g);
  if (compact) MeshOps_compact_unused_vertices(g);
}

void MeshOps_delete_vertices(Geometry* g, const IntArray* points, int compact) {
  const uint64_t np = Geometry_point_count(g), nf = Geometry_face_count(g);
  if (!g || !points || points->count == 0 || np == 0) return;
  std::vector<uint8_t> marked(np, 0);
  for (uint64_t i = 0; i < points->count; ++i) {
    const uint32_t p = static_cast<uint32_t>(points->data[i]);
    if (p < np) marked[p] = 1;
  }
  IntArray list{};
  for (uint64_t f = 0; f < nf; ++f) {
    uint32_t start;
    const uint32_t n = MeshOps_face_corners(g, f, &start);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t p = static_cast<uint32_t>(g->corner_points.data[start + k]);
      if (p < np && marked[p]) {
        if (!IntArray_push(&list, static_cast<int32_t>(f))) {
          PodArray_free(AsPod(&list));
          return;
        }
        break;
      }
    }
  }
  MeshOps_delete_faces(g, &list, compact, 0);
  PodArray_free(AsPod(&list));
}

void MeshOps_delete_edges(Geometry* g, const IntArray* pairs, int compact) {
  const uint64_t np = Geometry_point_count(g), nf = Geometry_face_count(g);
  if (!g || !pairs || pairs->count < 2 || nf == 0 || np == 0) return;
  std::vector<uint64_t> keys;
  for (uint64_t k = 0; k + 1 < pairs->count; k += 2) {
    const uint32_t a = static_cast<uint32_t>(pairs->data[k]), b = static_cast<uint32_t>(pairs->data[k + 1]);
    if (a >= np || b >= np || a == b) continue;
    keys.push_back(EdgeTopology_key(a, b));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.empty()) return;
  IntArray list{};
  for (uint64_t f = 0; f < nf; ++f) {
    uint32_t start;
    const uint32_t n = MeshOps_face_corners(g, f, &start);
    if (n < 2) continue;
    for (uint32_t k = 1; k <= n; ++k) {
      const uint32_t a = static_cast<uint32_t>(g->corner_points.data[start + k - 1]);
      const uint32_t b = static_cast<uint32_t>(g->corner_points.data[start + k % n]);
      if (std::binary_search(keys.begin(), keys.end(), EdgeTopology_key(a, b))) {
        if (!IntArray_push(&list, static_cast<int32_t>(f))) {
          PodArray_free(AsPod(&list));
          return;
        }
        break;
      }
    }
  }
  if (list.count) MeshOps_delete_faces(g, &list, compact, 0);
  PodArray_free(AsPod(&list));
}

}  // namespace brim
