// Degenerate faces lose their shortest edge. Each pass picks at most one
// edge per face, never two edges on one point, so the collapses of a pass
// do not interfere; the next pass sees the faces the previous one left.
#include <cmath>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/repair/repair_internal.h"
#include "meshops/topology_edits/topology_edits.h"

namespace brim {

namespace {

constexpr int kMaxPasses = 8;

bool Degenerate(const Geometry* g, uint32_t start, uint32_t end, float tolerance) {
  int invalid = 0;
  const double m = Repair_face_measure(g, start, end, &invalid);
  return !invalid && m <= tolerance;
}

}  // namespace

uint32_t Repair_collapse_short_edges(Geometry* g, float tolerance) {
  uint64_t removed = 0;
  std::vector<uint8_t> used, degenerate;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const uint64_t nf = Geometry_face_count(g), np = Geometry_point_count(g);
    if (nf == 0) break;
    const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
    // Each face measured once a pass: the flags answer both whether to go
    // on and which faces lose an edge.
    degenerate.assign(nf, 0);
    bool any = false;
    for (uint64_t f = 0; f < nf; ++f) any |= (degenerate[f] = Degenerate(g, off[f], off[f + 1], tolerance)) != 0;
    if (!any || np < 2) break;
    const EdgeTopology* t = Geometry_edge_topology(g);
    if (!t || t->face_corner_offsets.count < nf + 1 || !t->corner_edges.data) break;
    const uint32_t* tco = reinterpret_cast<const uint32_t*>(t->face_corner_offsets.data);

    used.assign(np, 0);
    IntArray edges{};
    bool ok = true;
    for (uint64_t f = 0; f < nf && ok; ++f) {
      const uint32_t start = off[f], end = off[f + 1];
      if (!degenerate[f]) continue;
      const uint32_t k = end - start;
      if (k == 0 || tco[f + 1] - tco[f] != k) continue;
      const int32_t* cp = g->corner_points.data + start;
      double best = INFINITY;
      uint32_t best_i = 0;
      for (uint32_t i = 1; i <= k; ++i) {
        const uint32_t a = static_cast<uint32_t>(cp[i - 1]), b = static_cast<uint32_t>(cp[i % k]);
        if (a >= np || b >= np || a == b || used[a] || used[b]) continue;
        const double d = repair::Dist2(repair::Point_d(g, a), repair::Point_d(g, b));
        if (std::isfinite(d) && d < best) best = d, best_i = i;
      }
      if (best_i == 0) continue;
      used[static_cast<uint32_t>(cp[best_i - 1])] = used[static_cast<uint32_t>(cp[best_i % k])] = 1;
      ok = IntArray_push(&edges, t->corner_edges.data[tco[f] + best_i - 1]) != 0;
    }
    if (!ok || edges.count == 0) {
      PodArray_free(AsPod(&edges));
      break;
    }
    MeshOps_edges_collapse(g, &edges);
    PodArray_free(AsPod(&edges));
    const uint64_t after = Geometry_point_count(g);
    if (after >= np) break;
    removed += np - after;
  }
  return repair::Stat_of(removed);
}

}  // namespace brim
