// Edge split: a new point on each listed edge, threaded into every face on
// that edge (no re-triangulation). Several cuts halve the pieces again per
// pass. The points and the rewritten faces are all prepared in a rebuild
// record before the mesh changes, so running out of memory leaves it as it
// was.
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/rebuild/rebuild.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/edit_cores.h"
#include "meshops/topology_edits/topology_edits.h"
#include "meshops/transfer/transfer.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

Vec3 Unit_or_up(float x, float y, float z) {
  const float len2 = x * x + y * y + z * z;
  if (!(len2 >= 1e-20f)) return {0, 1, 0};
  const float inv = 1.0f / std::sqrt(len2);
  return {x * inv, y * inv, z * inv};
}

Vec3 Blend(const VectorArray& v, uint64_t i, uint64_t j, float t) {
  const float s = 1.0f - t;
  return {s * v.x.data[i] + t * v.x.data[j], s * v.y.data[i] + t * v.y.data[j], s * v.z.data[i] + t * v.z.data[j]};
}

// One pass. `created`, when given, receives the new points in creation
// order (it is appended to, not emptied). False when memory ran out, with
// the mesh as it was.
bool Split_pass(Geometry* g, const IntArray* edges, const FloatArray* params, IntArray* created) {
  EditProfile prof("BRIM_SPLIT_PROFILE");
  if (!g || !edges || edges->count == 0) return true;
  EditSnapshot snap;
  if (g->attributes.count && !snap.take(g, false)) return false;
  const uint64_t np = Geometry_point_count(g);
  if (np == 0) return true;
  prof.line("[split] attributes %.3f ms\n");

  const EdgeTopology* t = MeshOps_current_topology(g);
  EdgeTopology temp;
  EdgeTopology_init(&temp);
  struct Guard {
    EdgeTopology* t;
    ~Guard() { EdgeTopology_free(t); }
  } guard{&temp};
  if (!t) {
    if (!EdgeTopology_build_with(g, &temp, 0, 0)) return false;
    t = &temp;
  }
  const uint64_t nc = Geometry_corner_count(g), nf = Geometry_face_count(g);
  if (t->edge_count == 0 || t->corner_edges.count < nc) {
    prof.total("[split] total %.3f ms\n");
    return true;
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
    return true;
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
  if (created && !PodArray_reserve(AsPod(created), created->count + added)) return false;
  prof.line("[split] select+vertices %.3f ms\n");

  // New face layout.
  // Per face also where its corners' source runs start: one source per
  // old corner, two per inserted one.
  std::vector<uint32_t> offsets(nf + 1, 0);
  std::vector<uint64_t> runs(nf + 1, 0);
  for (uint64_t f = 0; f < nf; ++f) {
    uint32_t start;
    const uint32_t n = MeshOps_face_corners(g, f, &start);
    uint32_t extra = 0;
    if (touched[f])
      for (uint32_t k = 0; k < n; ++k) extra += corner_edges[start + k] < ne && new_point[corner_edges[start + k]] > 0;
    offsets[f + 1] = offsets[f] + n + extra;
    runs[f + 1] = runs[f] + n + 2 * uint64_t{extra};
  }
  const uint64_t mc = offsets[nf];

  // The new mesh in a rebuild record: an old point or corner is its own
  // single source, a new point blends the ends of its edge, a corner
  // inserted on a side takes the mean of the side's two corners. The table
  // is carried by the closest-point transfer before the commit.
  Rebuild b;
  b.keep_table = 1;
  b.point.rule = b.corner.rule = RebuildRule::kWeighted;
  b.face.rule = RebuildRule::kZero;
  const bool point_channels = l.uv_point || l.color_point || l.normal_point;
  const bool corner_channels = l.uv_corner || l.color_corner || l.normal_corner || l.flags_corner;
  b.flags_rule = l.flags_corner ? RebuildChannelRule::kCarry : RebuildChannelRule::kKeep;
  const uint64_t points = np + added;
  if (!Rebuild_begin(&b, g, points, nf, mc) ||
      (point_channels && !Rebuild_reserve_weights(&b.point, points, np + 2 * added)) ||
      (corner_channels && !Rebuild_reserve_weights(&b.corner, mc, runs[nf])))
    return false;
  Parallel_memcpy(b.positions.x.data, g->positions.x.data, np * sizeof(float));
  Parallel_memcpy(b.positions.y.data, g->positions.y.data, np * sizeof(float));
  Parallel_memcpy(b.positions.z.data, g->positions.z.data, np * sizeof(float));
  if (point_channels) {
    int32_t* off = b.point.weight_offsets.data;
    for (uint64_t p = 0; p < np; ++p) {
      off[p] = static_cast<int32_t>(p);
      b.point.weight_sources.data[p] = static_cast<int32_t>(p);
      b.point.weights.data[p] = 1.0f;
    }
    off[np] = static_cast<int32_t>(np);
  }
  for (uint64_t k = 0; k < added; ++k) {
    const uint32_t e = order[k];
    const uint32_t a = static_cast<uint32_t>(t->edges.data[2 * uint64_t{e}]), q = static_cast<uint32_t>(t->edges.data[2 * uint64_t{e} + 1]);
    const float s = param[e];
    const bool in_range = a < np && q < np;
    VectorArray_set(&b.positions, np + k, in_range ? Blend(g->positions, a, q, s) : Vec3{0, 0, 0});
    if (!point_channels) continue;
    // Out of range ends give the new point an empty run, so zero.
    int32_t* off = b.point.weight_offsets.data;
    int32_t w = off[np + k];
    if (in_range) {
      b.point.weight_sources.data[w] = static_cast<int32_t>(a), b.point.weights.data[w++] = 1.0f - s;
      b.point.weight_sources.data[w] = static_cast<int32_t>(q), b.point.weights.data[w++] = s;
    }
    off[np + k + 1] = w;
  }

  const int32_t* cp = g->corner_points.data;
  int32_t* points_out = b.corner_points.data;
  int32_t* offs = b.face_offsets.data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, nf, 512, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      uint32_t start;
      const uint32_t n = MeshOps_face_corners(g, f, &start);
      uint64_t j = offsets[f];
      int32_t w = static_cast<int32_t>(runs[f]);
      auto run = [&](uint64_t c, float weight) {
        b.corner.weight_sources.data[w] = static_cast<int32_t>(c);
        b.corner.weights.data[w++] = weight;
      };
      for (uint32_t k = 0; k < n; ++k) {
        const uint64_t c = start + k, next = start + (k + 1) % n;
        points_out[j] = cp[c];
        if (corner_channels) {
          b.corner.weight_offsets.data[j] = w;
          run(c, 1.0f);
        }
        ++j;
        const uint32_t e = corner_edges[c];
        if (!touched[f] || e >= ne || new_point[e] <= 0) continue;
        points_out[j] = static_cast<int32_t>(new_point[e]);
        if (corner_channels) {
          b.corner.weight_offsets.data[j] = w;
          run(c, 0.5f);
          run(next, 0.5f);
        }
        ++j;
      }
      offs[f + 1] = static_cast<int32_t>(offsets[f + 1]);
    }
  });
  offs[0] = 0;
  if (corner_channels) b.corner.weight_offsets.data[mc] = static_cast<int32_t>(runs[nf]);

  // Channels take the layout they have now; one that fits neither stays.
  auto carry = [&](bool per_corner, bool per_point, const VectorArray* in, RebuildChannel* out) {
    out->rule = RebuildChannelRule::kKeep;
    if (!per_corner && !per_point) return true;
    out->rule = RebuildChannelRule::kSupplied;
    out->layout = per_corner ? RebuildLayout::kPerCorner : RebuildLayout::kPerPoint;
    return per_corner ? Rebuild_carry_vectors(&b.corner, in, mc, &out->values) == 1
                      : Rebuild_carry_vectors(&b.point, in, points, &out->values) == 1;
  };
  if (!carry(l.uv_corner, l.uv_point, &g->uvs, &b.uvs) || !carry(l.color_corner, l.color_point, &g->colors, &b.colors) ||
      !carry(l.normal_corner, l.normal_point, &g->normals, &b.normals))
    return false;
  // Blended normals are made unit again: inserted corners (runs of two) and
  // new points.
  auto unit = [&](uint64_t i) {
    const Vec3 v = VectorArray_get(&b.normals.values, i);
    VectorArray_set(&b.normals.values, i, Unit_or_up(v.x, v.y, v.z));
  };
  if (l.normal_corner)
    for (uint64_t j = 0; j < mc; ++j)
      if (b.corner.weight_offsets.data[j + 1] - b.corner.weight_offsets.data[j] == 2) unit(j);
  if (l.normal_point)
    for (uint64_t p = np; p < points; ++p) unit(p);
  if (!MeshOps_transfer_before_commit(&b, g, &snap, kTransferAuto) || !Rebuild_commit(&b, g)) return false;
  if (created)
    for (const uint32_t e : order) (void)IntArray_push(created, static_cast<int32_t>(new_point[e]));
  prof.line("[split] rewrite %.3f ms\n");
  guard.t = nullptr;  // the cached record is dropped by the commit; a temporary one now
  EdgeTopology_free(&temp);
  prof.total("[split] total %.3f ms\n");
  return true;
}

}  // namespace

void MeshOps_edges_split(Geometry* g, const IntArray* edges, const FloatArray* params, int32_t cut_count,
                         IntArray* created) {
  if (created) PodArray_truncate(AsPod(created), 0);
  if (cut_count <= 1) {
    (void)Split_pass(g, edges, params, created);
    return;
  }
  if (!g || !edges || edges->count == 0) return;
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || t->edge_count == 0) return;
  // The passes run on a copy that replaces the mesh only when the last one
  // stands, so a pass that runs out of memory does not leave the earlier
  // ones applied.
  Geometry work;
  Geometry_init(&work);
  struct WorkGuard {
    Geometry* g;
    ~WorkGuard() { Geometry_free(g); }
  } work_guard{&work};
  auto give_up = [created] {
    if (created) PodArray_truncate(AsPod(created), 0);
  };
  struct Record {
    uint32_t a, b;
  };
  std::vector<Record> records;
  for (uint64_t i = 0; i < edges->count; ++i) {
    const uint32_t e = static_cast<uint32_t>(edges->data[i]);
    if (e < t->edge_count)
      records.push_back({static_cast<uint32_t>(t->edges.data[2 * uint64_t{e}]), static_cast<uint32_t>(t->edges.data[2 * uint64_t{e} + 1])});
  }
  if (records.empty()) return;
  if (!Geometry_copy(g, &work)) return;
  for (int32_t pass = 0; pass < cut_count && !records.empty(); ++pass) {
    t = Geometry_edge_topology(&work);
    if (!t) return give_up();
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
    ok = ok && Split_pass(&work, &list, &half, &made);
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
    if (!ok) return give_up();
    records.swap(next);
  }
  Geometry_move(g, &work);
}

}  // namespace brim
