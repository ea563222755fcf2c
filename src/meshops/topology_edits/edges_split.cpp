// Edge split: a new point on each listed edge, threaded into every face on
// that edge (no re-triangulation). Several cuts halve the pieces again per
// pass. The points and the rewritten faces are all prepared before the
// mesh changes, so running out of memory leaves it as it was.
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/edit_cores.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

Vec3 Unit_or_up(float x, float y, float z) {
  const float len2 = x * x + y * y + z * z;
  if (!(len2 >= 1e-20f)) return {0, 1, 0};
  const float inv = 1.0f / std::sqrt(len2);
  return {x * inv, y * inv, z * inv};
}

// Room for `extra` more entries without changing the length.
bool Reserve_more(VectorArray* v, uint64_t extra) {
  const uint64_t n = v->count + extra;
  return PodArray_reserve(AsPod(&v->x), n) && PodArray_reserve(AsPod(&v->y), n) && PodArray_reserve(AsPod(&v->z), n);
}

void Push_reserved(VectorArray* v, Vec3 p) {
  const uint64_t i = v->count;
  PodArray_set_count(AsPod(&v->x), i + 1), PodArray_set_count(AsPod(&v->y), i + 1), PodArray_set_count(AsPod(&v->z), i + 1);
  v->x.data[i] = p.x, v->y.data[i] = p.y, v->z.data[i] = p.z;
  v->count = i + 1;
}

Vec3 Blend(const VectorArray& v, uint64_t i, uint64_t j, float t) {
  const float s = 1.0f - t;
  return {s * v.x.data[i] + t * v.x.data[j], s * v.y.data[i] + t * v.y.data[j], s * v.z.data[i] + t * v.z.data[j]};
}

// One pass. `created`, when given, receives the new points in creation
// order (it is appended to, not emptied).
void Split_pass(Geometry* g, const IntArray* edges, const FloatArray* params, IntArray* created) {
  EditProfile prof("BRIM_SPLIT_PROFILE");
  if (!g || !edges || edges->count == 0) return;
  EditSnapshot snap;
  if (g->attributes.count && !snap.take(g, false)) return;
  const uint64_t np = Geometry_point_count(g);
  if (np == 0) return;
  prof.line("[split] attributes %.3f ms\n");

  const EdgeTopology* t = MeshOps_current_topology(g);
  EdgeTopology temp;
  EdgeTopology_init(&temp);
  struct Guard {
    EdgeTopology* t;
    ~Guard() { EdgeTopology_free(t); }
  } guard{&temp};
  if (!t) {
    if (!EdgeTopology_build_with(g, &temp, 0, 0)) return;
    t = &temp;
  }
  const uint64_t nc = Geometry_corner_count(g), nf = Geometry_face_count(g);
  if (t->edge_count == 0 || t->corner_edges.count < nc) {
    prof.total("[split] total %.3f ms\n");
    return;
  }
  prof.line("[split] adjacency %.3f ms\n");

  const uint32_t ne = t->edge_count;
  std::vector<int64_t> new_point(ne, -1);
  std::vector<float> param(ne, 0.5f);
  std::vector<uint8_t> touched(nf, 0);
  const bool have_ef = t->edge_face_offsets.count >= uint64_t{ne} + 1 && t->edge_faces.data;
  bool any = false;
  for (uint64_t i = 0; i < edges->count; ++i) {
    const uint32_t e = static_cast<uint32_t>(edges->data[i]);
    if (e >= ne) continue;
    param[e] = params && i < params->count ? params->data[i] : 0.5f;
    new_point[e] = 0;
    any = true;
    if (have_ef) {
      const uint32_t* off = reinterpret_cast<const uint32_t*>(t->edge_face_offsets.data);
      for (uint32_t k = off[e]; k < off[e + 1]; ++k) {
        const uint32_t f = static_cast<uint32_t>(t->edge_faces.data[k]);
        if (f < nf) touched[f] = 1;
      }
    }
  }
  if (!any) {
    prof.total("[split] total %.3f ms\n");
    return;
  }
  const uint32_t* corner_edges = reinterpret_cast<const uint32_t*>(t->corner_edges.data);
  if (!have_ef)
    for (uint64_t f = 0; f < nf; ++f) {
      uint32_t start;
      const uint32_t n = MeshOps_face_corners(g, f, &start);
      for (uint32_t k = 0; k < n && !touched[f]; ++k) touched[f] = corner_edges[start + k] < ne && new_point[corner_edges[start + k]] == 0;
    }

  // Number the new points in order of first appearance in the list.
  std::vector<uint32_t> order;
  for (uint64_t i = 0; i < edges->count; ++i) {
    const uint32_t e = static_cast<uint32_t>(edges->data[i]);
    if (e < ne && new_point[e] == 0) {
      new_point[e] = static_cast<int64_t>(np + order.size());
      order.push_back(e);
    }
  }
  const uint64_t added = order.size();
  const ChannelLayout l = MeshOps_channel_layout(g);
  if (!Reserve_more(&g->positions, added) || (l.uv_point && !Reserve_more(&g->uvs, added)) ||
      (l.color_point && !Reserve_more(&g->colors, added)) || (l.normal_point && !Reserve_more(&g->normals, added)))
    return;
  if (created && !PodArray_reserve(AsPod(created), created->count + added)) return;
  prof.line("[split] select+vertices %.3f ms\n");

  // New face layout.
  std::vector<uint32_t> offsets(nf + 1, 0);
  for (uint64_t f = 0; f < nf; ++f) {
    uint32_t start;
    const uint32_t n = MeshOps_face_corners(g, f, &start);
    uint32_t extra = 0;
    if (touched[f])
      for (uint32_t k = 0; k < n; ++k) extra += corner_edges[start + k] < ne && new_point[corner_edges[start + k]] > 0;
    offsets[f + 1] = offsets[f] + n + extra;
  }
  const uint64_t mc = offsets[nf];
  IntArray points{}, flags{}, offs{};
  VectorArray uv, col, nrm;
  VectorArray_init(&uv), VectorArray_init(&col), VectorArray_init(&nrm);
  bool ok = PodArray_resize(AsPod(&points), mc) && PodArray_resize(AsPod(&offs), nf + 1);
  if (ok && l.flags_corner) ok = PodArray_resize(AsPod(&flags), mc);
  if (ok && l.uv_corner) ok = VectorArray_resize(&uv, mc);
  if (ok && l.color_corner) ok = VectorArray_resize(&col, mc);
  if (ok && l.normal_corner) ok = VectorArray_resize(&nrm, mc);
  if (!ok) {
    PodArray_free(AsPod(&points)), PodArray_free(AsPod(&flags)), PodArray_free(AsPod(&offs));
    VectorArray_free(&uv), VectorArray_free(&col), VectorArray_free(&nrm);
    return;
  }
  const int32_t* cp = g->corner_points.data;
  auto put = [](VectorArray* d, uint64_t j, Vec3 v) { d->x.data[j] = v.x, d->y.data[j] = v.y, d->z.data[j] = v.z; };
  Parallel_for_from(kMeshOpsSerialBelow, 0, nf, 512, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      uint32_t start;
      const uint32_t n = MeshOps_face_corners(g, f, &start);
      uint64_t j = offsets[f];
      for (uint32_t k = 0; k < n; ++k) {
        const uint64_t c = start + k, next = start + (k + 1) % n;
        points.data[j] = cp[c];
        if (l.flags_corner) flags.data[j] = g->corner_flags.data[c];
        if (l.uv_corner) put(&uv, j, VectorArray_get(&g->uvs, c));
        if (l.color_corner) put(&col, j, VectorArray_get(&g->colors, c));
        if (l.normal_corner) put(&nrm, j, VectorArray_get(&g->normals, c));
        ++j;
        const uint32_t e = corner_edges[c];
        if (!touched[f] || e >= ne || new_point[e] <= 0) continue;
        points.data[j] = static_cast<int32_t>(new_point[e]);
        if (l.flags_corner) flags.data[j] = g->corner_flags.data[c];
        if (l.uv_corner) put(&uv, j, Blend(g->uvs, c, next, 0.5f));
        if (l.color_corner) put(&col, j, Blend(g->colors, c, next, 0.5f));
        if (l.normal_corner) {
          const Vec3 b = Blend(g->normals, c, next, 0.5f);
          put(&nrm, j, Unit_or_up(b.x, b.y, b.z));
        }
        ++j;
      }
      offs.data[f + 1] = static_cast<int32_t>(offsets[f + 1]);
    }
  });
  offs.data[0] = 0;

  // Commit: nothing below allocates.
  for (const uint32_t e : order) {
    const uint32_t a = static_cast<uint32_t>(t->edges.data[2 * uint64_t{e}]), b = static_cast<uint32_t>(t->edges.data[2 * uint64_t{e} + 1]);
    const float s = param[e];
    const bool in_range = a < np && b < np;
    Push_reserved(&g->positions, in_range ? Blend(g->positions, a, b, s) : Vec3{0, 0, 0});
    if (l.uv_point) Push_reserved(&g->uvs, in_range ? Blend(g->uvs, a, b, s) : Vec3{0, 0, 0});
    if (l.color_point) Push_reserved(&g->colors, in_range ? Blend(g->colors, a, b, s) : Vec3{0, 0, 0});
    if (l.normal_point) {
      const Vec3 n = in_range ? Blend(g->normals, a, b, s) : Vec3{0, 0, 0};
      Push_reserved(&g->normals, Unit_or_up(n.x, n.y, n.z));
    }
    if (created) (void)IntArray_push(created, static_cast<int32_t>(new_point[e]));
  }
  MeshOps_move_int(&g->corner_points, &points);
  MeshOps_move_int(&g->face_offsets, &offs);
  if (l.flags_corner) MeshOps_move_int(&g->corner_flags, &flags);
  if (l.uv_corner) MeshOps_move_vectors(&g->uvs, &uv);
  if (l.color_corner) MeshOps_move_vectors(&g->colors, &col);
  if (l.normal_corner) MeshOps_move_vectors(&g->normals, &nrm);
  prof.line("[split] rewrite %.3f ms\n");
  guard.t = nullptr;  // the cached record is dropped below; a temporary one now
  EdgeTopology_free(&temp);
  Geometry_invalidate(g);
  if (snap.has_data) MeshOps_restore_from_snapshot(g, &snap, 0);
  prof.total("[split] total %.3f ms\n");
}

}  // namespace

void MeshOps_edges_split(Geometry* g, const IntArray* edges, const FloatArray* params, int32_t cut_count,
                         IntArray* created) {
  if (created) PodArray_truncate(AsPod(created), 0);
  if (cut_count <= 1) {
    Split_pass(g, edges, params, created);
    return;
  }
  if (!g || !edges || edges->count == 0) return;
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || t->edge_count == 0) return;
  struct Record {
    uint32_t a, b;
  };
  std::vector<Record> records;
  for (uint64_t i = 0; i < edges->count; ++i) {
    const uint32_t e = static_cast<uint32_t>(edges->data[i]);
    if (e < t->edge_count)
      records.push_back({static_cast<uint32_t>(t->edges.data[2 * uint64_t{e}]), static_cast<uint32_t>(t->edges.data[2 * uint64_t{e} + 1])});
  }
  for (int32_t pass = 0; pass < cut_count && !records.empty(); ++pass) {
    t = Geometry_edge_topology(g);
    if (!t) return;
    std::vector<std::pair<uint32_t, uint32_t>> found;  // (edge, record)
    for (uint32_t r = 0; r < records.size(); ++r) {
      const int64_t e = EdgeTopology_find_edge(t, records[r].a, records[r].b);
      if (e >= 0) found.push_back({static_cast<uint32_t>(e), r});
    }
    std::sort(found.begin(), found.end());
    IntArray list{}, made{};
    FloatArray half{};
    bool ok = true;
    for (const auto& [e, r] : found) ok = ok && IntArray_push(&list, static_cast<int32_t>(e)) && FloatArray_push(&half, 0.5f);
    if (ok) Split_pass(g, &list, &half, &made);
    // The k-th distinct edge of the sorted list got the k-th new point.
    std::vector<Record> next;
    uint64_t k = 0;
    for (size_t i = 0; ok && i < found.size() && k < made.count; ++i) {
      if (i > 0 && found[i].first == found[i - 1].first) continue;
      const uint32_t m = static_cast<uint32_t>(made.data[k++]);
      const Record rec = records[found[i].second];
      next.push_back({rec.a, m});
      next.push_back({m, rec.b});
      if (created) (void)IntArray_push(created, static_cast<int32_t>(m));
    }
    PodArray_free(AsPod(&list)), PodArray_free(AsPod(&made)), PodArray_free(AsPod(&half));
    if (!ok) return;
    records.swap(next);
  }
}

}  // namespace brim
