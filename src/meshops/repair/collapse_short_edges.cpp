// Degenerate faces lose their shortest edge. Each pass picks at most one
// edge per face, never two edges on one point, so the collapses of a pass
// do not interfere; the next pass sees the faces the previous one left.
// A face whose shortest edge would, collapsed, turn a sound face over or
// fold two faces against each other keeps it: a thin wall's sliver,
// collapsed across, would otherwise lay the surface beside it upside down.
#include <cmath>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/repair/repair_internal.h"
#include "meshops/topology_edits/topology_edits.h"

namespace brim {

namespace {

constexpr int kMaxPasses = 8;
// Two faces fold when their normals part by more than 120 degrees.
constexpr double kFoldCos = -0.5;

bool Degenerate(const Geometry* g, uint32_t start, uint32_t end, float tolerance) {
  int invalid = 0;
  const double m = Repair_face_measure(g, start, end, &invalid);
  return !invalid && m <= tolerance;
}

// Where the collapses chosen so far in a pass put their points: the index
// of each moved point's midpoint, kStays for the others.
constexpr uint32_t kStays = 0xFFFFFFFFu;
struct Moves {
  std::vector<uint32_t> of;
  std::vector<repair::DPoint> at;
};

// A face's normal with the pass's collapses so far and with this one made.
struct Turn {
  uint32_t face;
  repair::DPoint before, after;
};

// Newell's normals of face f (not normalised) with the chosen collapses of
// the pass made, before and after a and b move to m, in one walk.
Turn face_turn(const Geometry* g, const uint32_t* off, const Moves& moves, uint32_t f, uint32_t a, uint32_t b,
               repair::DPoint m) {
  const int32_t* cp = g->corner_points.data;
  auto at = [&](uint32_t c) {
    const uint32_t p = static_cast<uint32_t>(cp[c]);
    return moves.of[p] != kStays ? moves.at[moves.of[p]] : repair::Point_d(g, p);
  };
  auto moving = [&](uint32_t c) { return static_cast<uint32_t>(cp[c]) == a || static_cast<uint32_t>(cp[c]) == b; };
  auto add = [](repair::DPoint* n, repair::DPoint u, repair::DPoint v) {
    n->x += (u.y - v.y) * (u.z + v.z);
    n->y += (u.z - v.z) * (u.x + v.x);
    n->z += (u.x - v.x) * (u.y + v.y);
  };
  Turn t{f, {0, 0, 0}, {0, 0, 0}};
  const uint32_t first = off[f], end = off[f + 1];
  if (end <= first) return t;
  const repair::DPoint u0 = at(first);
  const bool m0 = moving(first);
  repair::DPoint u = u0;
  bool um = m0;
  for (uint32_t c = first; c < end; ++c) {
    const bool last = c + 1 == end;
    const repair::DPoint v = last ? u0 : at(c + 1);
    const bool vm = last ? m0 : moving(c + 1);
    add(&t.before, u, v);
    add(&t.after, um ? m : u, vm ? m : v);
    u = v;
    um = vm;
  }
  return t;
}

// Whether merging a and b at their midpoint m (where the collapse puts them)
// leaves every sound face around them turned the way it was (faces through
// both points lose the edge; degenerate ones have no way to keep), and
// folds no edge of the faces it moves that did not fold before, slivers
// included: a sliver the collapse widens must not come out upside down.
// `turns` is scratch for the faces' normals, each taken once.
bool keeps_faces(const Geometry* g, const EdgeTopology* t, const uint32_t* off, const std::vector<uint8_t>& degenerate,
                 const Moves& moves, uint32_t a, uint32_t b, repair::DPoint m, std::vector<Turn>* turns) {
  const int32_t* cp = g->corner_points.data;
  const uint32_t* tco = reinterpret_cast<const uint32_t*>(t->face_corner_offsets.data);
  auto dot = [](repair::DPoint u, repair::DPoint v) { return u.x * v.x + u.y * v.y + u.z * v.z; };
  turns->clear();
  auto turn_of = [&](uint32_t f) {
    for (const Turn& x : *turns) {
      if (x.face == f) return x;
    }
    turns->push_back(face_turn(g, off, moves, f, a, b, m));
    return turns->back();
  };
  auto cosine = [&](repair::DPoint u, repair::DPoint v) {
    const double l = std::sqrt(dot(u, u) * dot(v, v));
    return l > 0.0 ? dot(u, v) / l : 1.0;
  };
  for (const uint32_t p : {a, b}) {
    const uint32_t* list = nullptr;
    uint32_t count = 0;
    EdgeTopology_vertex_faces(t, p, &list, &count);
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t f = list[j];
      if (f + 1 >= g->face_offsets.count) continue;
      bool both = false;
      for (uint32_t c = off[f]; c < off[f + 1] && !both; ++c) {
        both = static_cast<uint32_t>(cp[c]) == (p == a ? b : a);
      }
      const Turn own = turn_of(f);
      if (!both && !degenerate[f] && !(dot(own.before, own.after) > 0.0)) return false;
      // Every edge of the face, against the face across it.
      for (uint32_t c = tco[f]; c < tco[f + 1]; ++c) {
        const uint32_t* fl = nullptr;
        uint32_t fc = 0;
        EdgeTopology_edge_faces(t, t->corner_edges.data[c], &fl, &fc);
        if (fc != 2) continue;
        const Turn u = turn_of(fl[0]), v = turn_of(fl[1]);
        if (cosine(u.after, v.after) < kFoldCos && !(cosine(u.before, v.before) < kFoldCos)) return false;
      }
    }
  }
  return true;
}

}  // namespace

uint32_t Repair_collapse_short_edges(Geometry* g, float tolerance) {
  uint64_t removed = 0;
  std::vector<uint8_t> used, degenerate;
  Moves moves;
  std::vector<Turn> turns;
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
    moves.of.assign(np, kStays);
    moves.at.clear();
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
      const uint32_t a = static_cast<uint32_t>(cp[best_i - 1]), b = static_cast<uint32_t>(cp[best_i % k]);
      // Checked with the pass's earlier collapses made: two of them can
      // move one face.
      const repair::DPoint pa = repair::Point_d(g, a), pb = repair::Point_d(g, b);
      const repair::DPoint m{0.5 * (pa.x + pb.x), 0.5 * (pa.y + pb.y), 0.5 * (pa.z + pb.z)};
      if (!keeps_faces(g, t, off, degenerate, moves, a, b, m, &turns)) continue;
      moves.of[a] = moves.of[b] = static_cast<uint32_t>(moves.at.size());
      moves.at.push_back(m);
      used[a] = used[b] = 1;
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
