// Edge collapse: an independent set of merges per call. Each listed edge
// joins its two points unless one of them already moved this call or a
// face around them (other than the edge's own faces) would repeat a point.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/edit_cores.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/parallel/parallel.h"
#include "runtime/union_find/union_find.h"

namespace brim {

namespace {

// Tells whether a cached topology has all the adjacency the collapse walks. Offset arrays need one
// entry more than there are edges or points, since a range ends at the next entry.
bool Complete(const EdgeTopology* t, const Geometry* g) {
  return t && EdgeTopology_matches(t, g) && t->edge_face_offsets.count >= uint64_t{t->edge_count} + 1 &&
         t->edge_faces.data && t->point_face_offsets.count >= uint64_t{t->point_count} + 1 && t->point_faces.data;
}

}  // namespace

// Picks merges with a union-find over points, then averages each merged pair and rebuilds the
// faces. Edges are taken in list order, so an earlier one can block a later one. Entries are edge
// numbers of the topology in use here.
void MeshOps_edges_collapse(Geometry* g, const IntArray* edges) {
  EditProfile prof("BRIM_COLLAPSE_PROFILE");
  const uint64_t np = Geometry_point_count(g);
  if (!g || !edges || edges->count == 0 || np == 0) return;
  EditSnapshot snap;
  // The snapshot is taken before anything changes, because the rebuild transfers attributes from
  // it at the end.
  if (g->attributes.count && !snap.take(g, false)) return;
  prof.line("[collapse] attributes %.3f ms\n");

  const EdgeTopology* cached = MeshOps_current_topology(g);
  EdgeTopology temp;
  EdgeTopology_init(&temp);
  const EdgeTopology* t = cached;
  const char* tag = "_cached";
  if (!Complete(cached, g)) {
    tag = "_tmp";
    if (!EdgeTopology_build_with(g, &temp, 1, 0) || !EdgeTopology_fill_point_faces(g, &temp)) {
      // Freed by hand because the guard that does it on later returns does not exist yet.
      EdgeTopology_free(&temp);
      return;
    }
    t = &temp;
  }
  struct TempGuard {
    EdgeTopology* t;
    ~TempGuard() { EdgeTopology_free(t); }
  } guard{&temp};
  if (t->edge_count == 0 || !t->edges.data || !t->edge_faces.data || !t->point_faces.data) return;
  prof.line("[collapse] adjacency%s %.3f ms\n", tag);

  const uint64_t nf = Geometry_face_count(g);
  std::vector<uint32_t> parent(np), size(np, 1), stamp(nf, 0), mapped;
  for (uint64_t i = 0; i < np; ++i) parent[i] = static_cast<uint32_t>(i);
  uint32_t current = 0;
  const uint32_t* ef_off = reinterpret_cast<const uint32_t*>(t->edge_face_offsets.data);
  const uint32_t* ef = reinterpret_cast<const uint32_t*>(t->edge_faces.data);
  const uint32_t* pf_off = reinterpret_cast<const uint32_t*>(t->point_face_offsets.data);
  const uint32_t* pf = reinterpret_cast<const uint32_t*>(t->point_faces.data);
  const int32_t* cp = g->corner_points.data;

  for (uint64_t i = 0; i < edges->count; ++i) {
    const uint32_t e = static_cast<uint32_t>(edges->data[i]);
    if (e >= t->edge_count) continue;
    const uint32_t a = static_cast<uint32_t>(t->edges.data[2 * e]), b = static_cast<uint32_t>(t->edges.data[2 * e + 1]);
    if (a >= np || b >= np) continue;
    const uint32_t ra = UnionFind_root(parent.data(), a), rb = UnionFind_root(parent.data(), b);
    // Size 1 on both sides means neither point has merged yet, so a group never exceeds two
    // points. With edges (0,1) and (1,2), the first gives root 0 size 2 and the second is skipped.
    // Edges without faces are skipped as well.
    if (ra == rb || size[ra] != 1 || size[rb] != 1 || ef_off[e + 1] == ef_off[e]) continue;
    // A fresh number per edge marks visited faces without clearing the array each time. On
    // wrapping, old stamps are cleared so that none can match by chance.
    if (++current == UINT32_MAX) {
      std::fill(stamp.begin(), stamp.end(), 0);
      current = 1;
    }
    bool ok = true;
    for (const uint32_t end : {a, b}) {
      for (uint32_t k = pf_off[end]; ok && k < pf_off[end + 1]; ++k) {
        const uint32_t f = pf[k];
        if (f >= nf || stamp[f] == current) continue;
        stamp[f] = current;
        bool on_edge = false;
        for (uint32_t j = ef_off[e]; j < ef_off[e + 1]; ++j) on_edge |= ef[j] == f;
        // The edge's own faces are meant to lose a corner, so the test below does not apply to
        // them.
        if (on_edge) continue;
        uint32_t start;
        const uint32_t n = MeshOps_face_corners(g, f, &start);
        if (n < 3) {
          ok = false;
          break;
        }
        mapped.clear();
        for (uint32_t c = 0; c < n; ++c) {
          const uint32_t p = static_cast<uint32_t>(cp[start + c]);
          if (p >= np) continue;
          uint32_t r = UnionFind_root(parent.data(), p);
          // Tries the merge without making it: rb is read as ra, and earlier merges show through
          // the roots. A quad a, x, b, y that does not have this edge would become a, x, a, y, and
          // the repeat rejects the merge.
          if (r == rb) r = ra;
          for (uint32_t q : mapped) ok &= q != r;
          mapped.push_back(r);
        }
        ok &= mapped.size() >= 3;
      }
    }
    if (!ok) continue;
    // The edge's first point stays as root and its number carries the averaged result.
    parent[rb] = ra;
    size[ra] += size[rb];
  }
  prof.line("[collapse] validate+uf %.3f ms\n");
  uint32_t* roots = parent.data();
  // Afterwards each entry names its root directly, which the average and the rebuild rely on, as
  // they look up only once.
  Parallel_for_from(kMeshOpsSerialBelow, 0, np, 8192,
                    [roots](uint32_t, uint64_t lo, uint64_t hi) { MeshOps_flatten_parents_body(roots, lo, hi); });
  bool any = false;
  for (uint64_t i = 0; i < np && !any; ++i) any = roots[i] != i;
  // Leaving here keeps the mesh untouched; the average would otherwise renormalise even the
  // normals of unmerged points.
  if (!any) return;

  const ChannelLayout l = MeshOps_channel_layout(g);
  // Only per-point channels are averaged; per-corner ones go with the kept corners in the rebuild.
  // The flags and the backup list below must name the same channels.
  const uint32_t flags = kCollapsePositions | (l.normal_point ? kCollapseNormals : 0) | (l.uv_point ? kCollapseUvs : 0) |
                         (l.color_point ? kCollapseColors : 0);
  // The average writes in place; what it overwrites is kept until the
  // rebuild stands, so that a failed rebuild leaves the mesh as it was.
  VectorArray* averaged[4] = {&g->positions, l.normal_point ? &g->normals : nullptr, l.uv_point ? &g->uvs : nullptr,
                              l.color_point ? &g->colors : nullptr};
  VectorArray before[4];
  bool copied = true;
  for (int i = 0; i < 4; ++i) {
    // Every slot is initialised even after a failed copy, since drop_before frees all four.
    VectorArray_init(&before[i]);
    if (averaged[i] && copied) copied = VectorArray_copy(averaged[i], &before[i]) != 0;
  }
  auto drop_before = [&] {
    for (VectorArray& b : before) VectorArray_free(&b);
  };
  if (!copied || !MeshOps_collapse_average(g, roots, np, flags)) {
    drop_before();
    return;
  }
  prof.line("[collapse] scatter %.3f ms\n");
  // The topology record above may be the mesh's own; it is not read again.
  if (!MeshOps_collapse_rebuild(g, roots, np, &snap)) {
    for (int i = 0; i < 4; ++i) {
      if (!averaged[i]) continue;
      VectorArray_free(averaged[i]);
      *averaged[i] = before[i];
      // The mesh now owns the saved arrays, so the backup is emptied to leave a single owner.
      VectorArray_init(&before[i]);
    }
    return;
  }
  drop_before();
  prof.line("[collapse] rebuild %.3f ms\n");
  prof.total("[collapse] total %.3f ms\n");
}

}  // namespace brim
