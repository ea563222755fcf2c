// Snapping a card's paths to its mesh, splitting and routing their pieces,
// and merging the points that land close together on one edge.
#include "opacity/snap/snap.h"

#include <algorithm>
#include <cmath>

namespace brim {

namespace {

constexpr uint32_t kNone = UINT32_MAX;
// Slack on a barycentric weight, which has no unit, unlike the two lengths that follow.
constexpr double kInsideSlack = 1e-9;
constexpr double kSameRefDistance = 1e-9;
// Shortest length, along the piece, between a split at a vertex and either end of the piece; the
// crossing gap below is the same measure for edges.
constexpr double kSplitGap = 1e-6;
constexpr double kCrossGap = 1e-7;
// Used in two ways: as a bound on the sine of the angle between piece and edge, and as slack on
// the edge parameter at both edge ends.
constexpr double kParallel = 1e-12;
constexpr size_t kMaxBorderEdges = 8;

double Vx(const Source* s, uint32_t v) { return s->vertex_x[v]; }
double Vy(const Source* s, uint32_t v) { return s->vertex_y[v]; }

OpacityCutPathPoint Vertex_point(const Source* s, uint32_t v) {
  OpacityCutPathPoint p;
  p.ref = {0, v};
  p.u = Vx(s, v), p.v = Vy(s, v);
  return p;
}

// Appends without looking for an equal point, so one place can have several indices;
// OpacityCut_same_ref and the merge deal with that. The index refers to snap->edge_points until
// OpacityCut_finish_snap rewrites it.
OpacityCutPointRef OpacityCut_add_edge_point(OpacityCutSnap* snap, uint32_t edge, double t) {
  snap->edge_points.push_back({edge, t, 0});
  return {1, uint32_t(snap->edge_points.size() - 1)};
}

// The three free point arrays of the result grow together, so one index serves them all. The
// source triangle stays kNone until a piece ending at the point is filed in a triangle.
OpacityCutPathPoint Free_point(OpacityCutCardRun* run, double u, double v, int32_t triangle) {
  OpacityCutCardResult* r = run->result;
  OpacityCutPathPoint p;
  p.ref = {2, uint32_t(r->free_point_u.size())};
  p.u = u, p.v = v, p.triangle = triangle;
  r->free_point_u.push_back(u);
  r->free_point_v.push_back(v);
  r->free_point_source.push_back(kNone);
  return p;
}

// The first triangle wins: later pieces at the same free point leave its source alone. `local` is
// a card triangle index, while the stored value is the source triangle it maps to.
void Give_source(OpacityCutCardRun* run, OpacityCutPointRef p, uint32_t local) {
  if (p.kind != 2) return;
  uint32_t& src = run->result->free_point_source[p.index];
  if (src == kNone) src = run->result->card_triangles[local];
}

// Border edges of a reference, in border list order, at most 8.
size_t OpacityCut_ref_border_edges(const OpacityCutCardRun* run, const OpacityCutSnap* snap, OpacityCutPointRef r,
                        uint32_t* out) {
  if (r.kind == 1) {
    const uint32_t e = snap->edge_points[r.index].edge;
    if (!OpacityCut_edge_on_card_border(run, e)) return 0;
    out[0] = e;
    return 1;
  }
  if (r.kind != 0) return 0;
  size_t n = 0;
  // The pairs must be sorted by vertex, then edge: the search lands on the vertex's first pair and
  // the loop stops at the next vertex.
  auto it = std::lower_bound(run->border_pairs.begin(), run->border_pairs.end(), std::make_pair(r.index, 0u));
  for (; it != run->border_pairs.end() && it->first == r.index && n < kMaxBorderEdges; ++it) out[n++] = it->second;
  return n;
}

bool OpacityCut_ref_on_edge(const Source* s, const OpacityCutSnap* snap, OpacityCutPointRef r, uint32_t e) {
  if (r.kind == 0) return s->edge_low[e] == r.index || s->edge_high[e] == r.index;
  if (r.kind == 1) return snap->edge_points[r.index].edge == e;
  return false;
}

// The nearest card vertex, border edge and inner edge of p within their
// snap distances, over the triangles listed near the box.
struct Feature {
  // Starts as the squared snap limit with index kNone, so an index still at kNone after the search
  // means nothing was in range.
  double d2;
  uint32_t index;
  double t;
};
void OpacityCutTriangleGrid_nearest_feature(const OpacityCutCardRun* run, OpacityCutSnap* snap, double pu, double pv, Feature* vertex,
                     Feature* border, Feature* inner) {
  const Source* s = run->source;
  const OpacityCutCardParams* pr = run->params;
  *vertex = {pr->snap_distance * pr->snap_distance, kNone, 0.0};
  *border = {pr->border_snap_distance * pr->border_snap_distance, kNone, 0.0};
  *inner = {pr->edge_snap_distance * pr->edge_snap_distance, kNone, 0.0};
  // Ties go to the lower index, so the result does not depend on the order of the candidates.
  // Since kNone is the largest index, a feature exactly at the limit is accepted too: with a snap
  // distance of 2, d2 = 4 still snaps.
  auto offer = [](Feature* f, double d2, uint32_t index, double t) {
    if (d2 < f->d2 || (d2 == f->d2 && index < f->index)) *f = {d2, index, t};
  };
  // The box reaches `margin` to each side of p, so a feature is seen only if a triangle listed for
  // that box has it.
  const double m = run->margin;
  snap->candidates.clear();
  OpacityCutTriangleGrid_collect(&run->grid, pu - m, pv - m, pu + m, pv + m, &snap->candidates);
  for (uint32_t i : snap->candidates) {
    const uint32_t tri = run->result->card_triangles[i];
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = s->corner_vertex[3 * size_t(tri) + k];
      const double du = Vx(s, v) - pu, dv = Vy(s, v) - pv;
      offer(vertex, du * du + dv * dv, v, 0.0);
      const uint32_t e = s->corner_edge[3 * size_t(tri) + k];
      const uint32_t a = s->edge_low[e], b = s->edge_high[e];
      double d2;
      const double t = OpacityCut_closest_on_segment(pu, pv, Vx(s, a), Vy(s, a), Vx(s, b), Vy(s, b), &d2);
      offer(run->border_slot[3 * size_t(i) + k] ? border : inner, d2, e, t);
    }
  }
}

// Takes the first listed triangle that holds p with every side farther than the snap distance.
// Both sides of the comparison are squared, and the -1 for a point outside can never pass.
int32_t OpacityCutTriangleGrid_find_clear(const OpacityCutCardRun* run, OpacityCutSnap* snap, double pu, double pv) {
  const double s2 = run->params->snap_distance * run->params->snap_distance;
  snap->candidates.clear();
  OpacityCutTriangleGrid_collect(&run->grid, pu, pv, pu, pv, &snap->candidates);
  for (uint32_t i : snap->candidates)
    if (OpacityCut_triangle_clearance(run, i, pu, pv) > s2) return int32_t(i);
  return -1;
}

OpacityCutPathPoint Snap_point(OpacityCutCardRun* run, OpacityCutSnap* snap, double pu, double pv) {
  const Source* s = run->source;
  const double m = run->margin, sd = run->params->snap_distance;
  // Consecutive path points often share a triangle. If p is inside the last one and farther than
  // `margin` from its sides, the grid search is skipped.
  if (snap->last_free >= 0 && OpacityCut_triangle_clearance(run, uint32_t(snap->last_free), pu, pv) > m * m)
    return Free_point(run, pu, pv, snap->last_free);
  Feature vertex, border, inner;
  OpacityCutTriangleGrid_nearest_feature(run, snap, pu, pv, &vertex, &border, &inner);
  // Priority goes by kind, not by distance: a vertex in range beats a nearer edge, and a border
  // edge beats a nearer inner edge.
  if (vertex.index != kNone) return Vertex_point(s, vertex.index);
  const Feature* edge = border.index != kNone ? &border : (inner.index != kNone ? &inner : nullptr);
  if (edge) {
    const uint32_t e = edge->index, a = s->edge_low[e], b = s->edge_high[e];
    const double L = OpacityCut_edge_length(s, e), t = edge->t;
    // An edge point closer than the snap distance to an edge end, measured along the edge, becomes
    // that vertex. With L = 10, t = 0.05 and a snap distance of 1, 0.5 is below 1 and vertex a is
    // taken. This avoids very short edge parts.
    if (sd > t * L) return Vertex_point(s, a);
    if (sd > (1 - t) * L) return Vertex_point(s, b);
    OpacityCutPathPoint p;
    p.ref = OpacityCut_add_edge_point(snap, e, t);
    p.u = Vx(s, a) + t * (Vx(s, b) - Vx(s, a));
    p.v = Vy(s, a) + t * (Vy(s, b) - Vy(s, a));
    return p;
  }
  // Without a clear holder the point is still free but carries triangle -1, which keeps it off the
  // shortcut in Route_piece; last_free then keeps its earlier value.
  const int32_t holder = OpacityCutTriangleGrid_find_clear(run, snap, pu, pv);
  if (holder >= 0) snap->last_free = holder;
  return Free_point(run, pu, pv, holder);
}

// One final piece: along the edge it shares with both ends, else inside
// the triangle that best holds its midpoint.
void OpacityCut_route_segment(OpacityCutCardRun* run, OpacityCutSnap* snap, const std::vector<uint32_t>& candidates,
                   const OpacityCutPathPoint& P, const OpacityCutPathPoint& Q) {
  const Source* s = run->source;
  // Neighbouring split items can be the same vertex, found once by distance and again by crossings
  // of its edges; such empty pieces end here.
  if (OpacityCut_same_ref(run, snap, P.ref, Q.ref)) return;
  uint32_t common = kNone;
  if (P.ref.kind == 1 && Q.ref.kind == 1) {
    if (snap->edge_points[P.ref.index].edge == snap->edge_points[Q.ref.index].edge)
      common = snap->edge_points[P.ref.index].edge;
  } else if (P.ref.kind == 1 && Q.ref.kind == 0) {
    const uint32_t e = snap->edge_points[P.ref.index].edge;
    if (OpacityCut_ref_on_edge(s, snap, Q.ref, e)) common = e;
  } else if (P.ref.kind == 0 && Q.ref.kind == 1) {
    const uint32_t e = snap->edge_points[Q.ref.index].edge;
    if (OpacityCut_ref_on_edge(s, snap, P.ref, e)) common = e;
  } else if (P.ref.kind == 0 && Q.ref.kind == 0) {
    // Two vertices may both be mesh corners without being joined by an edge, so the edges of the
    // nearby triangles are searched for one that has both as ends.
    for (uint32_t i : candidates)
      for (int k = 0; k < 3; ++k) {
        const uint32_t e = s->corner_edge[3 * size_t(run->result->card_triangles[i]) + k];
        if (OpacityCut_ref_on_edge(s, snap, P.ref, e) && OpacityCut_ref_on_edge(s, snap, Q.ref, e)) common = e;
      }
  }
  if (common != kNone) {
    snap->edge_runs.push_back({common, P.ref, Q.ref});
    // A run along an edge belongs to no single triangle, so those on both sides are marked. A
    // negative local index means the triangle is not part of this card.
    for (uint32_t t : {s->edge_first[common], s->edge_second[common]}) {
      const int32_t local = OpacityCut_local_index(run, t);
      if (local >= 0) snap->marked[size_t(local)] = 1;
    }
    return;
  }
  // The ends can lie on sides shared by several triangles, so they can't tell which one holds the
  // piece; its midpoint can.
  const double mu = (P.u + Q.u) / 2, mv = (P.v + Q.v) / 2;
  // Separate scratch from piece_triangles, which `candidates` refers to and which must survive for
  // the remaining pieces.
  std::vector<uint32_t>& cell = snap->cell;
  cell.clear();
  OpacityCutTriangleGrid_collect(&run->grid, mu, mv, mu, mv, &cell);
  int32_t best = -1;
  double best_m = 0.0;
  for (uint32_t i : cell) {
    bool inside;
    const double m = OpacityCut_min_barycentric(s, run->result->card_triangles[i], mu, mv, &inside);
    if (best < 0 || m > best_m) best = int32_t(i), best_m = m;
  }
  // A midpoint outside every listed triangle, beyond the slack, means the piece has no card
  // triangle there, and it is dropped.
  if (best < 0 || best_m < -kInsideSlack) return;
  snap->in_triangle.push_back({uint32_t(best), P.ref, Q.ref});
  Give_source(run, P.ref, uint32_t(best));
  Give_source(run, Q.ref, uint32_t(best));
}

void Route_piece(OpacityCutCardRun* run, OpacityCutSnap* snap, const OpacityCutPathPoint& A,
                 const OpacityCutPathPoint& B) {
  const Source* s = run->source;
  const double d = std::hypot(B.u - A.u, B.v - A.v);
  // Written as a negation so that a NaN length is rejected along with zero.
  if (!(d > 0)) return;
  // A triangle is convex, so a straight piece between two points inside it crosses no side and
  // needs no splitting.
  if (A.ref.kind == 2 && B.ref.kind == 2 && A.triangle >= 0 && A.triangle == B.triangle) {
    if (!(A.ref == B.ref)) {
      snap->in_triangle.push_back({uint32_t(A.triangle), A.ref, B.ref});
      Give_source(run, A.ref, uint32_t(A.triangle));
      Give_source(run, B.ref, uint32_t(A.triangle));
    }
    return;
  }
  const double sd = run->params->snap_distance;
  std::vector<uint32_t>& cand = snap->piece_triangles;
  cand.clear();
  // Widened by the snap distance, so that triangles beside the piece can offer vertices it passes
  // without touching.
  OpacityCutTriangleGrid_collect(&run->grid, std::min(A.u, B.u) - sd, std::min(A.v, B.v) - sd,
                                 std::max(A.u, B.u) + sd, std::max(A.v, B.v) + sd, &cand);
  // Neighbouring triangles share corners and edges, and a repeated triangle would add more copies.
  // Sorting and removing repeats here and below tests each one once, in index order.
  std::sort(cand.begin(), cand.end());
  cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
  std::vector<uint32_t>& verts = snap->piece_vertices;
  std::vector<uint32_t>& edges = snap->piece_edges;
  verts.clear(), edges.clear();
  for (uint32_t i : cand)
    for (int k = 0; k < 3; ++k) {
      verts.push_back(s->corner_vertex[3 * size_t(run->result->card_triangles[i]) + k]);
      edges.push_back(s->corner_edge[3 * size_t(run->result->card_triangles[i]) + k]);
    }
  std::sort(verts.begin(), verts.end());
  verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  std::vector<OpacityCutSplitItem>& items = snap->items;
  std::vector<uint32_t>& split_vertices = snap->split_vertices;
  items.clear(), split_vertices.clear();
  for (uint32_t v : verts) {
    if ((A.ref.kind == 0 && A.ref.index == v) || (B.ref.kind == 0 && B.ref.index == v)) continue;
    double d2;
    const double t = OpacityCut_closest_on_segment(Vx(s, v), Vy(s, v), A.u, A.v, B.u, B.v, &d2);
    // A vertex closer than the snap distance to the piece becomes a split point, so the path bends
    // through it. The gaps are lengths: with d = 10 and t = 0.3 they are 3 and 7.
    if (d2 < sd * sd && t * d > kSplitGap && (1 - t) * d > kSplitGap) {
      items.push_back({t, Vertex_point(s, v)});
      split_vertices.push_back(v);
    }
  }
  const double bu = B.u - A.u, bv = B.v - A.v;
  for (uint32_t e : edges) {
    // An edge that carries an end already meets the piece there; a crossing would repeat that end.
    if (OpacityCut_ref_on_edge(s, snap, A.ref, e) || OpacityCut_ref_on_edge(s, snap, B.ref, e)) continue;
    const uint32_t p0 = s->edge_low[e], p1 = s->edge_high[e];
    const double eu = Vx(s, p1) - Vx(s, p0), ev = Vy(s, p1) - Vy(s, p0), Le = std::hypot(eu, ev);
    // Cross product of piece and edge, the common divisor in solving A + tA * b = p0 + tE * e. For
    // A (0,0), B (10,0) and an edge from (4,-1) to (4,3), k = 40, tA = 16/40 = 0.4 and tE = 10/40
    // = 0.25, which is the point (4,0).
    const double k = ev * bu - eu * bv;
    // |k| is d * Le times the sine of the angle, so the test is independent of scale. It also
    // skips an edge of zero length before the division.
    if (std::fabs(k) <= kParallel * d * Le) continue;
    const double wu = Vx(s, p0) - A.u, wv = Vy(s, p0) - A.v;
    const double tA = (wu * ev - wv * eu) / k;
    if (!(tA > 0 && tA < 1)) continue;
    const double tE = (wu * bv - wv * bu) / k;
    if (!(tE >= -kParallel && tE <= 1 + kParallel)) continue;
    if (tA * d < kCrossGap || (1 - tA) * d < kCrossGap) continue;
    // Same rule as in Snap_point: a crossing too near an edge end moves to that vertex but keeps
    // its place tA along the piece.
    if (sd > tE * Le) {
      items.push_back({tA, Vertex_point(s, p0)});
    } else if (sd > (1 - tE) * Le) {
      // If the path already bends through an end of this edge, it meets the edge at that vertex,
      // and the straight line's crossing is left out.
      items.push_back({tA, Vertex_point(s, p1)});
    } else if (std::find(split_vertices.begin(), split_vertices.end(), p0) == split_vertices.end() &&
               std::find(split_vertices.begin(), split_vertices.end(), p1) == split_vertices.end()) {
      OpacityCutPathPoint p;
      p.ref = OpacityCut_add_edge_point(snap, e, tE);
      p.u = Vx(s, p0) + tE * eu, p.v = Vy(s, p0) + tE * ev;
      items.push_back({tA, p});
    }
  }
  // Splits at equal t keep the order they were added in: passed vertices first, then crossings by
  // edge index.
  std::stable_sort(items.begin(), items.end(),
                   [](const OpacityCutSplitItem& a, const OpacityCutSplitItem& b) { return a.t < b.t; });
  // Walks from A through the splits to B, so n items give n + 1 pieces. `from` points into
  // `items`, which must not change during the loop.
  const OpacityCutPathPoint* from = &A;
  for (const OpacityCutSplitItem& it : items) {
    OpacityCut_route_segment(run, snap, cand, *from, it.p);
    from = &it.p;
  }
  OpacityCut_route_segment(run, snap, cand, *from, B);
}

}  // namespace

double OpacityCut_min_barycentric(const Source* s, uint32_t tri, double pu, double pv, bool* inside) {
  const uint32_t* c = &s->corner_vertex[3 * size_t(tri)];
  const double k0u = Vx(s, c[0]), k0v = Vy(s, c[0]);
  const double au = Vx(s, c[1]) - k0u, av = Vy(s, c[1]) - k0v, bu = Vx(s, c[2]) - k0u, bv = Vy(s, c[2]) - k0v;
  // Twice the signed area. Dividing by it makes the weights come out the same for either winding.
  // For (0,0), (4,0), (0,4) and p (1,1), D = 16, the weights are 0.5, 0.25, 0.25 and the result is
  // 0.25.
  const double D = au * bv - av * bu;
  if (std::fabs(D) < 1e-18) {
    *inside = false;
    return -1.0;
  }
  const double qu = pu - k0u, qv = pv - k0v;
  const double w1 = (qu * bv - qv * bu) / D, w2 = (au * qv - av * qu) / D, w0 = 1 - w1 - w2;
  const double m = std::min(w0, std::min(w1, w2));
  *inside = m >= -kInsideSlack;
  return m;
}

double OpacityCut_triangle_clearance(const OpacityCutCardRun* run, uint32_t t, double pu, double pv) {
  const Source* s = run->source;
  const uint32_t tri = run->result->card_triangles[t];
  bool inside;
  const double m = OpacityCut_min_barycentric(s, tri, pu, pv, &inside);
  // The slack in `inside` would admit points on or just past a side, so the weight must also be
  // positive.
  if (!inside || !(m > 0)) return -1.0;
  double best = 1e300;
  const uint32_t* c = &s->corner_vertex[3 * size_t(tri)];
  for (int k = 0; k < 3; ++k) {
    double d2;
    OpacityCut_closest_on_segment(pu, pv, Vx(s, c[k]), Vy(s, c[k]), Vx(s, c[(k + 1) % 3]), Vy(s, c[(k + 1) % 3]), &d2);
    best = std::min(best, d2);
  }
  return best;
}

bool OpacityCut_same_ref(const OpacityCutCardRun* run, const OpacityCutSnap* snap, OpacityCutPointRef p,
                         OpacityCutPointRef q) {
  // Points added separately have different indices even at the same place, so edge points are
  // compared by their distance along the edge before the plain comparison.
  if (p.kind == 1 && q.kind == 1) {
    const OpacityCutEdgePoint &a = snap->edge_points[p.index], &b = snap->edge_points[q.index];
    if (a.edge == b.edge && std::fabs(a.t - b.t) * OpacityCut_edge_length(run->source, a.edge) < kSameRefDistance)
      return true;
  }
  return p == q;
}

void OpacityCut_clean_points(const OpacityCutCardRun* run, const OpacityCutSnap* snap,
                             std::vector<OpacityCutPathPoint>* points, bool closed) {
  std::vector<OpacityCutPathPoint> out;
  auto same = [&](const OpacityCutPathPoint& a, const OpacityCutPathPoint& b) {
    return OpacityCut_same_ref(run, snap, a.ref, b.ref);
  };
  // A removal can make new neighbours equal, so passes repeat. A pass only removes points, so an
  // unchanged count means an unchanged list, and the loop must end.
  for (bool changed = true; changed;) {
    out.clear();
    for (const OpacityCutPathPoint& p : *points) {
      if (!out.empty() && same(p, out.back())) continue;
      // Removes a step out and back: in A B C B D, the second B drops C and itself, leaving A B D.
      if (out.size() >= 2 && same(p, out[out.size() - 2])) {
        out.pop_back();
        continue;
      }
      out.push_back(p);
    }
    if (closed) {
      while (out.size() > 2 && same(out.back(), out.front())) out.pop_back();
      // The same step out and back across the seam of a closed path: S X Y Z X becomes X Y Z. The
      // size limit keeps at least three points.
      while (out.size() >= 5 && same(out[1], out.back())) {
        out.pop_back();
        out.erase(out.begin());
      }
    }
    changed = out.size() != points->size();
    points->swap(out);
  }
}

void OpacityCut_snap_points(OpacityCutCardRun* run, OpacityCutSnap* snap, const OpacityCutCardPath& path,
                            std::vector<OpacityCutPathPoint>* points) {
  const Source* s = run->source;
  const bool closed = path.closed != 0;
  points->clear();
  // The holder is remembered within one path only.
  snap->last_free = -1;
  for (size_t i = 0; i < path.u.size(); ++i) points->push_back(Snap_point(run, snap, path.u[i], path.v[i]));
  OpacityCut_clean_points(run, snap, points, closed);
  if (run->border_pairs.empty()) return;
  const size_t n = points->size();
  const size_t pieces = closed ? n : (n ? n - 1 : 0);
  const double limit = run->params->border_snap_distance * run->params->border_snap_distance;
  std::vector<OpacityCutPathPoint> out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back((*points)[i]);
    if (i >= pieces) continue;
    const OpacityCutPathPoint &A = (*points)[i], &B = (*points)[(i + 1) % n];
    uint32_t ea[kMaxBorderEdges], eb[kMaxBorderEdges];
    const size_t na = OpacityCut_ref_border_edges(run, snap, A.ref, ea), nb = OpacityCut_ref_border_edges(run, snap, B.ref, eb);
    // From here on, both ends lie on the border but on no common border edge, so the piece may cut
    // a border corner. The corner joining an edge of each end is inserted if it is closer to the
    // piece than the border snap distance; the closest one wins.
    if (!na || !nb) continue;
    bool shared = false;
    for (size_t a = 0; a < na; ++a)
      for (size_t b = 0; b < nb; ++b) shared |= ea[a] == eb[b];
    if (shared) continue;
    uint32_t corner = kNone;
    double best = limit;
    for (size_t a = 0; a < na; ++a)
      for (size_t b = 0; b < nb; ++b)
        for (uint32_t v : {s->edge_low[ea[a]], s->edge_high[ea[a]]}) {
          if (s->edge_low[eb[b]] != v && s->edge_high[eb[b]] != v) continue;
          double d2;
          OpacityCut_closest_on_segment(Vx(s, v), Vy(s, v), A.u, A.v, B.u, B.v, &d2);
          if (d2 < best) best = d2, corner = v;
        }
    if (corner != kNone) out.push_back(Vertex_point(s, corner));
  }
  points->swap(out);
  // An inserted corner may repeat a neighbour or form a step back, so the list is cleaned again.
  OpacityCut_clean_points(run, snap, points, closed);
}

void OpacityCut_route_path(OpacityCutCardRun* run, OpacityCutSnap* snap, const std::vector<OpacityCutPathPoint>& points,
                           bool closed) {
  const size_t n = points.size();
  // Also keeps n - 1 below from wrapping on an empty path.
  if (closed ? n < 3 : n < 2) return;
  const size_t pieces = closed ? n : n - 1;
  for (size_t i = 0; i < pieces; ++i) Route_piece(run, snap, points[i], points[(i + 1) % n]);
}

// Call it once, after the card's last path is routed. It replaces edge point indices with result
// indices, so a second call would map them again, and OpacityCut_same_ref no longer fits the
// rewritten references.
void OpacityCut_finish_snap(OpacityCutCardRun* run, OpacityCutSnap* snap) {
  const Source* s = run->source;
  OpacityCutCardResult* r = run->result;
  std::vector<uint32_t> order(snap->edge_points.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const OpacityCutEdgePoint &p = snap->edge_points[a], &q = snap->edge_points[b];
    if (p.edge != q.edge) return p.edge < q.edge;
    if (p.t != q.t) return p.t < q.t;
    // The index breaks ties, which makes the order, and so the merged numbering, fully determined.
    return a < b;
  });
  const double merge = run->params->merge_distance;
  // Groups are measured from their first point, not from the previous one, so a chain of close
  // points can't grow without limit. With merge 1, L = 10 and t = 0.10, 0.15, 0.21, the first two
  // join at the mean 0.125; the third is 1.1 away and starts a new group.
  for (size_t i = 0; i < order.size();) {
    const OpacityCutEdgePoint& first = snap->edge_points[order[i]];
    const double L = OpacityCut_edge_length(s, first.edge);
    size_t j = i + 1;
    double sum = first.t;
    while (j < order.size() && snap->edge_points[order[j]].edge == first.edge &&
           merge > (snap->edge_points[order[j]].t - first.t) * L)
      sum += snap->edge_points[order[j++]].t;
    const uint32_t merged = uint32_t(r->edge_point_edges.size());
    r->edge_point_edges.push_back(first.edge);
    r->edge_point_parameters.push_back(sum / double(j - i));
    for (size_t q = i; q < j; ++q) snap->edge_points[order[q]].merged = merged;
    i = j;
  }
  auto rewrite = [&](OpacityCutPointRef& p) {
    if (p.kind == 1) p.index = snap->edge_points[p.index].merged;
  };
  snap->constraints.clear();
  for (auto* list : {&snap->in_triangle, &snap->edge_runs})
    for (OpacityCutSegment& g : *list) {
      rewrite(g.from), rewrite(g.to);
      // Merging can bring both ends of a piece onto one point; such a piece is no constraint.
      if (!(g.from == g.to)) snap->constraints.push_back(g);
    }
  // Here the owner is a card triangle and can index the flags. For edge runs it is a source edge,
  // so their triangles come through `marked` instead.
  for (const OpacityCutSegment& g : snap->in_triangle)
    if (!(g.from == g.to)) r->cut_flag[g.owner] = 1;
  for (size_t i = 0; i < snap->marked.size(); ++i)
    if (snap->marked[i]) r->cut_flag[i] = 1;
  // A point on an edge splits that side for both neighbours, so both are flagged even if no piece
  // runs inside them.
  for (uint32_t e : r->edge_point_edges)
    for (uint32_t t : {s->edge_first[e], s->edge_second[e]}) {
      const int32_t local = OpacityCut_local_index(run, t);
      if (local >= 0) r->cut_flag[size_t(local)] = 1;
    }
  uint64_t cut = 0;
  // The sum is a count only as long as each flag is 0 or 1.
  for (uint8_t f : r->cut_flag) cut += f;
  r->cut_count = cut;
}

}  // namespace brim
