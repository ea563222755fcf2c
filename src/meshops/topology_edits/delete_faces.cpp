// Face deletion: the one place faces leave a mesh. Kept faces are copied in
// order with their corner data into new arrays, which replace the old ones
// only once all of them exist.
#include <algorithm>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/edit_cores.h"
#include "meshops/topology_edits/topology_edits.h"

namespace brim {

namespace {

void Copy_vector(VectorArray* dst, uint64_t j, const VectorArray& src, uint64_t i) {
  dst->x.data[j] = src.x.data[i];
  dst->y.data[j] = src.y.data[i];
  dst->z.data[j] = src.z.data[i];
}

}  // namespace

void MeshOps_delete_faces(Geometry* g, const IntArray* faces, int compact, int ring_count) {
  (void)ring_count;
  const uint64_t nf = Geometry_face_count(g);
  if (!g || !faces || faces->count == 0 || nf == 0) return;
  EditSnapshot snap;
  if (g->attributes.count && !snap.take(g, false)) return;

  std::vector<uint8_t> marked(nf, 0);
  for (uint64_t i = 0; i < faces->count; ++i) {
    const uint32_t f = static_cast<uint32_t>(faces->data[i]);
    if (f < nf) marked[f] = 1;
  }
  const ChannelLayout l = MeshOps_channel_layout(g);
  const uint64_t nc = Geometry_corner_count(g);

  IntArray points{}, offsets{}, flags{};
  VectorArray uvs, colors, normals;
  VectorArray_init(&uvs), VectorArray_init(&colors), VectorArray_init(&normals);
  std::vector<uint32_t> corner_map, face_map;
  bool ok = PodArray_resize(AsPod(&points), nc) && PodArray_resize(AsPod(&offsets), nf + 1);
  if (ok && l.flags_corner) ok = PodArray_resize(AsPod(&flags), nc);
  if (ok && l.uv_corner) ok = VectorArray_resize(&uvs, nc);
  if (ok && l.color_corner) ok = VectorArray_resize(&colors, nc);
  if (ok && l.normal_corner) ok = VectorArray_resize(&normals, nc);
  if (ok && snap.has_data) {
    corner_map.resize(nc);
    face_map.resize(nf);
  }
  if (!ok) {
    PodArray_free(AsPod(&points)), PodArray_free(AsPod(&offsets)), PodArray_free(AsPod(&flags));
    VectorArray_free(&uvs), VectorArray_free(&colors), VectorArray_free(&normals);
    return;
  }

  uint64_t kept_faces = 0, kept_corners = 0;
  offsets.data[0] = 0;
  for (uint64_t f = 0; f < nf; ++f) {
    if (marked[f]) continue;
    uint32_t start;
    const uint32_t n = MeshOps_face_corners(g, f, &start);
    for (uint32_t k = 0; k < n; ++k) {
      const uint64_t c = start + k, j = kept_corners++;
      points.data[j] = g->corner_points.data[c];
      if (l.flags_corner) flags.data[j] = g->corner_flags.data[c];
      if (l.uv_corner) Copy_vector(&uvs, j, g->uvs, c);
      if (l.color_corner) Copy_vector(&colors, j, g->colors, c);
      if (l.normal_corner) Copy_vector(&normals, j, g->normals, c);
      if (snap.has_data) corner_map[j] = static_cast<uint32_t>(c);
    }
    if (snap.has_data) face_map[kept_faces] = static_cast<uint32_t>(f);
    offsets.data[++kept_faces] = static_cast<int32_t>(kept_corners);
  }
  PodArray_truncate(AsPod(&points), kept_corners);
  PodArray_truncate(AsPod(&offsets), kept_faces + 1);
  MeshOps_move_int(&g->corner_points, &points);
  MeshOps_move_int(&g->face_offsets, &offsets);
  if (l.flags_corner) {
    PodArray_truncate(AsPod(&flags), kept_corners);
    MeshOps_move_int(&g->corner_flags, &flags);
  } else {
    PodArray_free(AsPod(&g->corner_flags));
  }
  auto install = [kept_corners](VectorArray* dst, VectorArray* src, uint32_t* has) {
    VectorArray_truncate(src, kept_corners);
    MeshOps_move_vectors(dst, src);
    *has = 1;
  };
  if (l.uv_corner) install(&g->uvs, &uvs, &g->has_uvs);
  if (l.color_corner) install(&g->colors, &colors, &g->has_colors);
  if (l.normal_corner) install(&g->normals, &normals, &g->has_normals);
  g->corner_flag_summary = 0;
  Geometry_invalidate(g);
  if (snap.has_data)
    (void)Geometry_gather_attributes(g, &snap.g, nullptr, Geometry_point_count(g), face_map.data(), kept_faces,
                                     corner_map.data(), kept_corners);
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
