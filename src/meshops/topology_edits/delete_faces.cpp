// Face deletion: the one place faces leave a mesh. Kept faces are copied in
// order with their corner data, and with compaction the used points, into a
// rebuild record whose commit replaces the old arrays only once all of them
// exist.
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

  // Compacting renumbers the points the kept corners use, in ascending
  // order, in the same commit, so a refused allocation leaves the faces too.
  const uint64_t np = Geometry_point_count(g);
  const int32_t* cp = g->corner_points.data;
  std::vector<int32_t> point_map, remap;
  if (compact) {
    std::vector<uint8_t> used(np, 0);
    for (const int32_t c : corner_map) {
      const uint32_t p = static_cast<uint32_t>(cp[c]);
      if (p < np) used[p] = 1;
    }
    remap.assign(np, -1);
    for (uint64_t i = 0; i < np; ++i)
      if (used[i]) remap[i] = static_cast<int32_t>(point_map.size()), point_map.push_back(static_cast<int32_t>(i));
  }
  // With no corner left there is nothing to compact against: points stay.
  const bool renumber = compact && kept_corners != 0 && point_map.size() != np;
  const uint64_t kept_points = renumber ? point_map.size() : np;

  // Kept faces and corners take their values along, edges keep theirs
  // while the edge count does; points stay, or follow the renumbering.
  Rebuild b;
  b.point.rule = renumber ? RebuildRule::kKeep : RebuildRule::kKeepIfSameCount;  // lent below when renumbered
  b.face.rule = b.corner.rule = RebuildRule::kKeep;  // lent below
  b.edge_rule = RebuildRule::kKeepIfSameCount;
  b.other_rule = RebuildRule::kKeep;
  b.flags_rule = l.flags_corner ? RebuildChannelRule::kCarry : RebuildChannelRule::kDrop;
  if (!Rebuild_begin(&b, g, kept_points, kept_faces, kept_corners)) return;
  if (renumber) Rebuild_lend_source(&b.point, point_map.data(), kept_points);
  Rebuild_lend_source(&b.face, face_map.data(), kept_faces);
  Rebuild_lend_source(&b.corner, corner_map.data(), kept_corners);
  // Corner channels follow the kept corners (the edit tests corners first),
  // point channels the renumbering.
  auto channel = [&](bool corner, bool point, const VectorArray* src, RebuildChannel* c) {
    c->rule = RebuildChannelRule::kKeep;
    if (!corner && !(point && renumber)) return 1;
    c->rule = RebuildChannelRule::kSupplied;
    c->layout = corner ? RebuildLayout::kPerCorner : RebuildLayout::kPerPoint;
    return corner ? Rebuild_carry_vectors(&b.corner, src, kept_corners, &c->values)
                  : Rebuild_carry_vectors(&b.point, src, kept_points, &c->values);
  };
  const int positions = renumber ? Rebuild_carry_vectors(&b.point, &g->positions, kept_points, &b.positions)
                                 : VectorArray_copy(&g->positions, &b.positions);
  if (!channel(l.uv_corner, l.uv_point, &g->uvs, &b.uvs) ||
      !channel(l.color_corner, l.color_point, &g->colors, &b.colors) ||
      !channel(l.normal_corner, l.normal_point, &g->normals, &b.normals) || !positions)
    return;
  std::copy(offsets.begin(), offsets.end(), b.face_offsets.data);
  for (uint64_t j = 0; j < kept_corners; ++j) {
    const int32_t p = cp[corner_map[j]];
    // A corner on no point keeps its index.
    b.corner_points.data[j] = renumber && static_cast<uint32_t>(p) < np ? remap[p] : p;
  }
  const bool had_attributes = g->attributes.count != 0;
  if (!Rebuild_commit(&b, g)) return;
  if (had_attributes) (void)Geometry_resize_attributes(g);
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
