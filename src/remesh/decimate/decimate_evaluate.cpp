// Collapse evaluation: whether an edge may collapse and where the merged
// vertex goes. Class constraints pin an end, the link condition keeps the
// surface manifold, seams bound the parameter along the edge, and a short
// list of positions is tried against the error, fan and collision tests.
#include "remesh/decimate/decimate_evaluate.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_candidates.h"
#include "remesh/decimate/decimate_internal.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

// The non-serial link test compares against this before it stores up to two more neighbours, so a
// count of 30 can still grow to 32. That is why its array has two extra places.
constexpr uint32_t kParallelNeighbours = 30;
constexpr double kNegativeRate = -1e-12;
constexpr double kInsideSlack = 1e-6;
// Compared with squared lengths, so the free optimum may lie up to two edge lengths from the
// edge's midpoint.
constexpr double kFarOptimum = 4.0;
constexpr uint32_t kMaxPositions = 6;

bool Alive(const DecimateState* s, uint32_t v) { return s->vertices[v].flags & kDecimateValid; }

// Whether vertex v has a non-zero region id that vertex w lacks.
bool Has_region_other_lacks(const DecimateState* s, uint32_t v, uint32_t w) {
  const uint32_t* rv = s->region_ids + 3 * uint64_t{v};
  const uint32_t* rw = s->region_ids + 3 * uint64_t{w};
  for (int i = 0; i < 3; ++i) {
    if (!rv[i]) continue;
    // The three slots have no fixed order, so each id is compared with all of w's. With {3, 5, 0}
    // for v and {5, 3, 7} for w the answer is false; with the two swapped, 7 makes it true.
    if (rv[i] != rw[0] && rv[i] != rw[1] && rv[i] != rw[2]) return true;
  }
  return false;
}

// The corner of triangle t at vertex v.
uint32_t Corner_at(const DecimateState* s, uint32_t t, uint32_t v) {
  const DecimateTriangle& tr = s->triangles[t];
  // A vertex at neither corner 0 nor corner 1 is taken to be at corner 2 without a test, so v must
  // belong to t.
  return tr.corner[tr.v[0] == v ? 0 : tr.v[1] == v ? 1 : 2];
}

const float* Wedge_value(const DecimateState* s, uint32_t w) { return &s->wedges[w].u; }

// Barycentric rates and coordinates of triangle t's plane.
struct Plane {
  // n is the unnormalised cross product of e1 and e2, and nn its squared length, which lets
  // Barycentric divide without a square root. Use them after Triangle_plane has returned true,
  // since it fills the struct for degenerate triangles too.
  double p0[3], e1[3], e2[3], n[3], nn;
};
bool Triangle_plane(const DecimateState* s, uint32_t t, Plane* pl) {
  const uint32_t* tv = s->triangles[t].v;
  const double* p0 = s->vertices[tv[0]].position;
  const double* p1 = s->vertices[tv[1]].position;
  const double* p2 = s->vertices[tv[2]].position;
  for (int k = 0; k < 3; ++k) {
    pl->p0[k] = p0[k];
    pl->e1[k] = p1[k] - p0[k];
    pl->e2[k] = p2[k] - p0[k];
  }
  Array3d_cross(pl->e1, pl->e2, pl->n);
  pl->nn = Array3d_dot(pl->n, pl->n);
  return pl->nn > DBL_MIN && std::isfinite(pl->nn);
}

// Barycentric coordinates (of corners 1 and 2) of vector d from corner 0.
void Barycentric(const Plane& pl, const double* d, double* beta, double* gamma) {
  // Crossing with one edge and dotting with n cancels both that edge's share and any part of d off
  // the plane. With e1 = (2,0,0), e2 = (0,2,0) and d = (1,0,5), n is (0,0,4) and nn is 16, so beta
  // is 8 / 16 = 0.5 and gamma is 0.
  double c[3];
  Array3d_cross(d, pl.e2, c);
  *beta = Array3d_dot(c, pl.n) / pl.nn;
  Array3d_cross(pl.e1, d, c);
  *gamma = Array3d_dot(c, pl.n) / pl.nn;
}

}  // namespace

// Moves x onto the primitive's surface. Without a primitive, or where no direction to move in can
// be found, out is just a copy of x.
void Primitive_project(const DecimatePrimitive* P, const double* x, double* out) {
  out[0] = x[0];
  out[1] = x[1];
  out[2] = x[2];
  if (!P) return;
  const double d[3] = {x[0] - P->origin[0], x[1] - P->origin[1], x[2] - P->origin[2]};
  if (P->kind == kPrimitiveCylinder || P->kind == kPrimitiveCone) {
    const double h = Array3d_dot(d, P->axis);
    const double e[3] = {d[0] - h * P->axis[0], d[1] - h * P->axis[1], d[2] - h * P->axis[2]};
    const double ee = Array3d_dot(e, e);
    // The move is radial at constant height h, also on a cone, where it is not the shortest way to
    // the surface. With radius 2, slope 0.5 and h = 2 the target radius is 3, so a point 6 from
    // the axis gets f = 0.5. Beyond the cone's tip r is negative and the point stays put.
    const double r = P->radius + h * P->slope;
    if (ee > DBL_MIN && r >= 0.0) {
      const double f = r / std::sqrt(ee);
      for (int k = 0; k < 3; ++k) out[k] = P->origin[k] + h * P->axis[k] + f * e[k];
    }
  } else if (P->kind == kPrimitiveSphere) {
    const double dd = Array3d_dot(d, d);
    if (dd > DBL_MIN) {
      const double f = P->radius / std::sqrt(dd);
      for (int k = 0; k < 3; ++k) out[k] = P->origin[k] + d[k] * f;
    }
  } else if (P->kind == kPrimitiveEllipsoid) {
    const double* m = P->ellipsoid;
    // The quadratic form is 1 on the surface and grows with the square of the distance from the
    // origin, so scaling d by 1 / sqrt(f) slides the point along its ray. For f = 4 the distance
    // is halved.
    const double f = m[0] * d[0] * d[0] + m[4] * d[1] * d[1] + m[7] * d[2] * d[2] +
                     2.0 * (m[1] * d[0] * d[1] + m[2] * d[0] * d[2] + m[5] * d[1] * d[2]);
    if (f > DBL_MIN) {
      const double g = 1.0 / std::sqrt(f);
      for (int k = 0; k < 3; ++k) out[k] = P->origin[k] + d[k] * g;
    }
  }
}

// Walks the corner chains of both ends, gathers the triangles that survive the collapse into the
// scratch's fan and counts those that hold the edge. The edge passes when its ends share exactly
// as many neighbours as there are edge triangles. The serial form writes to the mesh's chains and
// stamps; the other form only reads them, so workers can share the mesh.
int Decimate_edge_link(DecimateState* s, EvalScratch* sc, uint32_t first, uint32_t second, EdgeLink* link) {
  const bool serial = sc->serial_form != 0;
  int32_t gen = 0;
  if (serial) {
    // Each test uses two stamp values: gen for a neighbour of first, gen + 1 for one already
    // counted as common. Stepping on from -2 would give 0, which is what cleared stamps hold, so
    // the stamps are cleared there and counting restarts at 2.
    if (s->stamp_generation == -2) {
      std::memset(s->vertex_stamps, 0, s->vertex_count * sizeof(int32_t));
      s->stamp_generation = 2;
    } else {
      s->stamp_generation += 2;
    }
    gen = s->stamp_generation;
  }
  std::memset(link, 0, sizeof(*link));
  link->triangle[0] = link->triangle[1] = kDecimateNone;
  sc->fan_count = 0;
  sc->faces_removed = 0;
  if (first == second || first >= s->vertex_count || second >= s->vertex_count) return 0;
  if (!Alive(s, first) || !Alive(s, second) || s->vertices[first].corner_head == kDecimateNone) return 0;

  uint32_t neighbours[kParallelNeighbours + 2];
  uint32_t neighbour_count = 0;
  auto add_fan = [&](uint32_t corner) {
    // Entries beyond the limit are counted but not stored; a count above kEvalFanMax tells
    // Decimate_check_fan to walk the chains instead. The second member ties the triangle to its
    // cache slot even after the list is reordered.
    if (sc->fan_count < kEvalFanMax) sc->fan[sc->fan_count] = {corner, sc->fan_count};
    ++sc->fan_count;
  };
  // Walks v's chain; unlinks dead corners in the serial form.
  auto walk = [&](uint32_t v, auto&& visit) -> bool {
    // The pointer refers to the link that holds the corner, not to the corner itself, so a stale
    // corner can be cut out by overwriting that link, at the head of the chain as well.
    uint32_t* at = &s->vertices[v].corner_head;
    while (*at != kDecimateNone) {
      const uint32_t c = *at;
      const DecimateTriangle& t = s->triangles[c / 3];
      if (!t.alive || t.v[c % 3] != v) {
        if (serial) *at = s->corner_next[c];
        else at = &s->corner_next[c];
        continue;
      }
      if (!visit(c)) return false;
      at = &s->corner_next[c];
    }
    return true;
  };

  const bool walked_first = walk(first, [&](uint32_t c) {
    const DecimateTriangle& t = s->triangles[c / 3];
    const uint32_t k = c % 3;
    const uint32_t n = t.v[(k + 1) % 3], p = t.v[(k + 2) % 3];
    if (n == second || p == second) {
      if (link->triangle_count < 2) link->triangle[link->triangle_count] = c / 3;
      ++link->triangle_count;
      // Edge k of a triangle runs from corner k to the next one. With first at corner 0 and second
      // at corner 2, the shared edge is number 2, hence (k + 2) % 3. The flags of both triangles
      // are merged.
      link->flags |= t.edge_flags[n == second ? k : (k + 2) % 3];
    } else {
      add_fan(c);
    }
    if (serial) {
      if (n != second) s->vertex_stamps[n] = gen;
      if (p != second) s->vertex_stamps[p] = gen;
    } else {
      if (neighbour_count > kParallelNeighbours) {
        // The fixed array is full, so the test gives up. The abort flag sets this 0 apart from an
        // edge that really fails the link condition.
        sc->abort = 1;
        return false;
      }
      if (n != second) neighbours[neighbour_count++] = n;
      if (p != second) neighbours[neighbour_count++] = p;
    }
    return true;
  });
  if (!walked_first) return 0;
  // With no common triangle the two vertices form no edge; with more than two the edge is not
  // manifold. The count runs on past the two stored triangles so that this can be seen.
  if (link->triangle_count < 1 || link->triangle_count > 2) return 0;

  uint32_t common[2];
  uint32_t common_count = 0;
  bool too_many = false;
  walk(second, [&](uint32_t c) {
    const DecimateTriangle& t = s->triangles[c / 3];
    const uint32_t k = c % 3;
    const uint32_t n = t.v[(k + 1) % 3], p = t.v[(k + 2) % 3];
    if (n != first && p != first) add_fan(c);
    for (uint32_t u : {n, p}) {
      if (u == first) continue;
      if (serial) {
        if (s->vertex_stamps[u] == gen) {
          // Inside the surface a neighbour turns up in two triangles of second, so it is restamped
          // after the first sighting to be counted once. The other form gets the same effect by
          // searching its common list.
          s->vertex_stamps[u] = gen + 1;
          ++common_count;
        }
      } else {
        bool neighbour = false;
        for (uint32_t i = 0; i < neighbour_count && !neighbour; ++i) neighbour = neighbours[i] == u;
        if (!neighbour) continue;
        bool seen = false;
        for (uint32_t i = 0; i < common_count && !seen; ++i) seen = common[i] == u;
        if (seen) continue;
        // A third common neighbour can't match a triangle count of at most two, so the walk can
        // stop here.
        if (common_count == 2) {
          too_many = true;
          return false;
        }
        common[common_count++] = u;
      }
    }
    return true;
  });
  if (too_many) return 0;
  link->common_count = common_count;
  // An inner edge must share just the two vertices opposite it. A third shared neighbour closes a
  // loop of three edges that bounds neither triangle, and the collapse would pinch the surface
  // there.
  if (common_count != link->triangle_count) return 0;
  link->boundary = link->triangle_count == 1;
  sc->faces_removed = static_cast<int32_t>(link->triangle_count);
  return 1;
}

// Returns how far v can move towards target, as a fraction from 0 to 1, while its projection stays
// within one triangle of the given wedge. The best triangle counts, since one that covers the move
// is enough; without a usable triangle the result is 0.
double Decimate_wedge_reach(DecimateState* s, EvalScratch* sc, uint32_t v, uint32_t wedge, const double* target) {
  const double* pv = s->vertices[v].position;
  const double d[3] = {target[0] - pv[0], target[1] - pv[1], target[2] - pv[2]};
  double g = 0.0;
  for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
    const uint32_t t = c / 3, k = c % 3;
    if (!s->triangles[t].alive || s->triangles[t].v[k] != v) continue;
    if (Wedge_find(s, sc, Decimate_slot_corner(s, c)) != wedge) continue;
    Plane pl;
    if (!Triangle_plane(s, t, &pl)) continue;
    double rate[3];
    Barycentric(pl, d, &rate[1], &rate[2]);
    rate[0] = -(rate[1] + rate[2]);
    double reach = 1.0;
    for (uint32_t j = 0; j < 3; ++j) {
      if (!(rate[j] < kNegativeRate)) continue;
      // At v its own coordinate is 1 and the others are 0, so a falling coordinate at another
      // corner stops the move at once. If v's own rate is -2, it reaches 0 after half the way and
      // the limit is 0.5.
      const double now = j == k ? 1.0 : 0.0;
      const double limit = now / -rate[j];
      if (limit < reach) reach = limit;
    }
    if (reach > g) g = reach;
    if (g >= 1.0) return 1.0;
  }
  return g;
}

// Evaluates the wedge's values at x from the triangle whose projection contains x and whose plane
// lies nearest. On a return of 0 out has not been written.
int Decimate_interpolate_wedge(DecimateState* s, EvalScratch* sc, uint32_t v, uint32_t wedge, const double* x,
                               float* out) {
  double best = DBL_MAX;
  int found = 0;
  for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
    const uint32_t t = c / 3;
    if (!s->triangles[t].alive || s->triangles[t].v[c % 3] != v) continue;
    if (Wedge_find(s, sc, Decimate_slot_corner(s, c)) != wedge) continue;
    Plane pl;
    if (!Triangle_plane(s, t, &pl)) continue;
    const double d[3] = {x[0] - pl.p0[0], x[1] - pl.p0[1], x[2] - pl.p0[2]};
    double beta, gamma;
    Barycentric(pl, d, &beta, &gamma);
    if (beta < -kInsideSlack || gamma < -kInsideSlack || beta + gamma > 1.0 + kInsideSlack) continue;
    const double h = Array3d_dot(d, pl.n);
    // h is the distance times the length of n, so this is the squared distance to the plane. With
    // n of length 4 and x 5 away, h is 20 and dist is 400 / 16 = 25.
    const double dist = h * h / pl.nn;
    if (dist >= best) continue;
    best = dist;
    const uint32_t* corner = s->triangles[t].corner;
    const float* w0 = Wedge_value(s, Wedge_find(s, sc, corner[0]));
    const float* w1 = Wedge_value(s, Wedge_find(s, sc, corner[1]));
    const float* w2 = Wedge_value(s, Wedge_find(s, sc, corner[2]));
    for (int k = 0; k < 3; ++k)
      out[k] = static_cast<float>(w0[k] + beta * (double{w1[k]} - w0[k]) + gamma * (double{w2[k]} - w0[k]));
    found = 1;
  }
  return found;
}

// Each rule may pin an end in place; two pinned ends can't merge and the edge is refused.
// Otherwise the positions are tried in order and the first that passes all tests is taken. The
// plan is usable only after a return of 1, since later failures leave it partly filled.
int Decimate_evaluate_collapse(DecimateState* s, EvalScratch* sc, uint32_t a, uint32_t b, CollapsePlan* plan) {
  // Ordering the ends by index makes the verdict independent of the order of a and b.
  const uint32_t first = a < b ? a : b, second = a < b ? b : a;
  sc->item_count = 0;
  bool keep_first = false, keep_second = false;
  if (first >= s->vertex_count || second >= s->vertex_count) return 0;
  const DecimateVertex& fv = s->vertices[first];
  const DecimateVertex& sv = s->vertices[second];
  if (fv.flags & kDecimateLocked) keep_first = true;
  if (sv.flags & kDecimateLocked) keep_second = true;
  const bool border_first = fv.flags & kDecimatePrimitiveBorder, border_second = sv.flags & kDecimatePrimitiveBorder;
  if (border_first != border_second) (border_first ? keep_first : keep_second) = true;
  const bool regions = s->region_ids && (s->region_ids[3 * uint64_t{first}] || s->region_ids[3 * uint64_t{second}]);
  if (regions) {
    // An end stays if merging would lose one of its regions. Ids {3, 5, 0} against {3, 0, 0} pin
    // the first end; if each end has an id the other lacks, both are pinned.
    if (Has_region_other_lacks(s, first, second)) keep_first = true;
    if (Has_region_other_lacks(s, second, first)) keep_second = true;
  }
  if (keep_first && keep_second) return 0;

  EdgeLink link;
  if (!Decimate_edge_link(s, sc, first, second, &link)) return 0;
  sc->faces_removed = static_cast<int32_t>(link.triangle_count);
  // With one face left to remove, an inner edge would take two. This is reported as blocked
  // because the budget stops it, not the shape of the mesh.
  if (s->remaining < link.triangle_count) {
    sc->blocked = 1;
    return 0;
  }
  // An inner edge must not pull a boundary vertex off the boundary. An edge with one triangle runs
  // along the boundary and is exempt; the feature rule below exempts flagged edges in the same
  // way.
  if (s->preserve_boundary && link.triangle_count == 2) {
    if (fv.boundary_count) keep_first = true;
    if (sv.boundary_count) keep_second = true;
  }
  if (s->preserve_features && link.flags == 0) {
    if (fv.marked_count) keep_first = true;
    if (sv.marked_count) keep_second = true;
  }

  std::memset(static_cast<void*>(plan), 0, sizeof(*plan));
  if (s->wedges) {
    for (uint32_t i = 0; i < link.triangle_count; ++i) {
      const uint32_t t = link.triangle[i];
      const uint32_t y = Wedge_find(s, sc, Corner_at(s, t, first));
      const uint32_t z = Wedge_find(s, sc, Corner_at(s, t, second));
      if (plan->pair_count && plan->pair_first[0] == y && plan->pair_second[0] == z) continue;
      // Two different pairs that share a wedge ask it to blend towards two values. For pairs (4,
      // 7) and (4, 9) the results agree only at t = 0, so first has to stay.
      if (plan->pair_count) {
        if (y == plan->pair_first[0]) keep_first = true;
        if (z == plan->pair_second[0]) keep_second = true;
      }
      plan->pair_first[plan->pair_count] = y;
      plan->pair_second[plan->pair_count] = z;
      ++plan->pair_count;
    }
  }
  if (keep_first && keep_second) return 0;

  // Collects the wedges at either end that the edge's triangles don't pair up, with the end that
  // owns each. Their values have to be found at the new position, which limits how far that end
  // may move.
  uint32_t owner[kEvalOtherWedges];
  if (s->wedges && (fv.seam || sv.seam)) {
    for (uint32_t v : {first, second}) {
      for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
        if (!s->triangles[c / 3].alive || s->triangles[c / 3].v[c % 3] != v) continue;
        const uint32_t w = Wedge_find(s, sc, Decimate_slot_corner(s, c));
        bool listed = false;
        for (uint32_t i = 0; i < plan->pair_count && !listed; ++i)
          listed = plan->pair_first[i] == w || plan->pair_second[i] == w;
        for (uint32_t i = 0; i < plan->other_count && !listed; ++i) listed = plan->other_wedge[i] == w;
        if (listed) continue;
        if (plan->other_count == kEvalOtherWedges) return 0;
        owner[plan->other_count] = v;
        plan->other_wedge[plan->other_count++] = w;
      }
    }
  }
  double lo = 0.0, hi = 1.0;
  for (uint32_t i = 0; i < plan->other_count; ++i) {
    const uint32_t v = owner[i];
    const double* other = s->vertices[v == first ? second : first].position;
    const double g = Decimate_wedge_reach(s, sc, v, plan->other_wedge[i], other);
    // Reach is measured from the owning end, so for second it bounds t from below. A reach of 0.7
    // at first and 0.6 at second leaves t in [0.4, 0.7]; reaches of 0.3 and 0.5 leave nothing and
    // the edge is refused.
    if (v == second) lo = lo > 1.0 - g ? lo : 1.0 - g;
    else hi = hi < g ? hi : g;
  }
  if (lo > hi) return 0;
  if (lo >= 1.0) keep_second = true;
  if (hi <= 0.0) keep_first = true;
  if (keep_first && keep_second) return 0;

  const uint32_t survivor = keep_second ? second : first;
  const uint32_t removed = keep_second ? first : second;
  DecimateQuadric Q;
  for (int k = 0; k < 10; ++k) Q.q[k] = s->quadrics[first].q[k] + s->quadrics[second].q[k];
  Q.weight = s->quadrics[first].weight + s->quadrics[second].weight;
  const double* p0 = fv.position;
  const double* p1 = sv.position;
  const double e[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double ee = Array3d_dot(e, e);

  double cand[kMaxPositions][3];
  double cand_t[kMaxPositions];
  uint32_t count = 0;
  auto at = [&](double t) {
    for (int k = 0; k < 3; ++k) cand[count][k] = p0[k] + t * e[k];
    cand_t[count++] = t;
  };
  if (keep_first) {
    at(0.0);
  } else if (keep_second) {
    at(1.0);
  } else {
    double ts = Quadric_minimize_on_segment(&Q, p0, p1);
    ts = ts < lo ? lo : (ts > hi ? hi : ts);
    // The unconstrained optimum may lie off the edge, so it is tried only where no seam, region,
    // boundary or flagged edge needs the result to stay on it. It goes first in the list.
    if (link.triangle_count == 2 && link.flags == 0 && !s->wedges && !regions) {
      double m[3];
      if (Quadric_minimize(&Q, m)) {
        const double mid[3] = {m[0] - 0.5 * (p0[0] + p1[0]), m[1] - 0.5 * (p0[1] + p1[1]), m[2] - 0.5 * (p0[2] + p1[2])};
        // A nearly flat quadric can put its minimum far away, so distant optima are dropped. The
        // small term tied to the mesh diagonal keeps the test usable for edges of almost zero
        // length.
        if (Array3d_dot(mid, mid) <= kFarOptimum * ee + 1e-20 * s->diagonal_sq) {
          double t = 0.5;
          if (ee > DBL_MIN) {
            const double d[3] = {m[0] - p0[0], m[1] - p0[1], m[2] - p0[2]};
            t = Array3d_dot(d, e) / ee;
            t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
          }
          std::memcpy(cand[count], m, sizeof(m));
          cand_t[count++] = t;
        }
      }
    }
    at(ts);
    at(0.5 * (lo + hi));
    at(lo);
    at(hi);
  }

  // A pinned end has to keep its exact position, so projection is considered only when both ends
  // are free.
  const DecimatePrimitive* prim = (!keep_first && !keep_second) ? Decimate_shared_primitive(s, first, second) : nullptr;
  bool project = false;
  if (prim) {
    if (!border_first && !border_second) {
      project = true;
    } else if (prim->kind == kPrimitiveCylinder || prim->kind == kPrimitiveCone) {
      // Between border vertices the edge must run across the axis, like a piece of a rim.
      // Projection keeps the height along the axis, so such a rim stays at its level.
      project = std::fabs(Array3d_dot(e, prim->axis)) <= 1e-5 * prim->extent;
      if (project && s->region_ids) {
        for (uint32_t v : {first, second})
          for (int i = 0; i < 3 && project; ++i) {
            const uint32_t r = s->region_ids[3 * uint64_t{v} + i];
            if (!r) continue;
            // A region id is the index of a reference normal plus one. Each region touching the
            // edge must face along the axis, to within about 0.26 degrees, or the radial move
            // could leave its plane.
            const float* n = s->reference_normals + 3 * uint64_t{r - 1};
            const double dn = n[0] * prim->axis[0] + n[1] * prim->axis[1] + n[2] * prim->axis[2];
            if (std::fabs(dn) < 0.99999) project = false;
          }
      }
    }
  }

  const bool tight = (fv.flags | sv.flags) & kDecimateTight;
  const bool error_test = !(s->tolerance >= 0.999f && !tight && !s->relaxed);
  const double tol = Decimate_pair_tolerance(s, first, second);
  // The tolerance is relative to the mesh diagonal. With tol = 0.01, a squared diagonal of 100 and
  // weight 4, the limit is 0.0001 * 100 * 4 = 0.04; weights below 1 don't tighten it.
  const double error_limit = tol * tol * s->diagonal_sq * (Q.weight > 1.0 ? Q.weight : 1.0);
  // The cached triangles belong to the previous edge's fan. From here on they stay valid for every
  // position, since only the moved corner changes.
  sc->cache_geometry = 0;
  sc->cache_uv = 0;
  double tried[kMaxPositions][3];
  float tried_t[kMaxPositions];
  uint32_t tried_count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    double x[3];
    if (project) Primitive_project(prim, cand[i], x);
    else std::memcpy(x, cand[i], sizeof(x));
    // Rounding comes before the tests so that they judge exactly the position that is stored. It
    // also lets candidates that differ by less than float precision be dropped as repeats.
    for (int k = 0; k < 3; ++k) x[k] = static_cast<double>(static_cast<float>(x[k]));
    const float tf = static_cast<float>(cand_t[i]);
    bool repeat = false;
    for (uint32_t j = 0; j < tried_count && !repeat; ++j)
      repeat = tried[j][0] == x[0] && tried[j][1] == x[1] && tried[j][2] == x[2] && (!s->wedges || tried_t[j] == tf);
    std::memcpy(tried[tried_count], x, sizeof(x));
    tried_t[tried_count++] = tf;
    if (repeat) continue;
    if (error_test && Quadric_evaluate(&Q, x) > error_limit) continue;

    const double t = cand_t[i];
    for (uint32_t pi = 0; pi < plan->pair_count; ++pi) {
      const float* y = Wedge_value(s, plan->pair_first[pi]);
      const float* z = Wedge_value(s, plan->pair_second[pi]);
      for (int k = 0; k < 3; ++k) plan->pair_value[pi][k] = static_cast<float>(y[k] + t * (double{z[k]} - y[k]));
      // A projected point is off the edge, so the linear blend above is replaced by the value from
      // the plane of the edge triangle that produced this pair. If that triangle is degenerate,
      // the blend stays.
      if (!project || !s->region_ids) continue;
      for (uint32_t li = 0; li < link.triangle_count; ++li) {
        const uint32_t tt = link.triangle[li];
        if (!s->triangles[tt].region) continue;
        if (Wedge_find(s, sc, Corner_at(s, tt, first)) != plan->pair_first[pi] ||
            Wedge_find(s, sc, Corner_at(s, tt, second)) != plan->pair_second[pi])
          continue;
        Plane pl;
        if (Triangle_plane(s, tt, &pl)) {
          const double d[3] = {x[0] - pl.p0[0], x[1] - pl.p0[1], x[2] - pl.p0[2]};
          double beta, gamma;
          Barycentric(pl, d, &beta, &gamma);
          const uint32_t* corner = s->triangles[tt].corner;
          const float* w0 = Wedge_value(s, Wedge_find(s, sc, corner[0]));
          const float* w1 = Wedge_value(s, Wedge_find(s, sc, corner[1]));
          const float* w2 = Wedge_value(s, Wedge_find(s, sc, corner[2]));
          for (int k = 0; k < 3; ++k)
            plan->pair_value[pi][k] =
                static_cast<float>(w0[k] + beta * (double{w1[k]} - w0[k]) + gamma * (double{w2[k]} - w0[k]));
        }
        break;
      }
    }
    int32_t faces = 0;
    if (plan->other_count == 0) {
      if (!Decimate_check_fan(s, sc, first, second, x, &faces, plan, kFanUv)) continue;
    } else {
      // The uv checks read other_value, which has to be interpolated for this position first.
      // Running the geometric checks before that avoids the interpolation for positions that fail
      // anyway.
      if (!Decimate_check_fan(s, sc, first, second, x, &faces, plan, 0)) continue;
      bool inside = true;
      for (uint32_t oi = 0; oi < plan->other_count && inside; ++oi)
        inside = Decimate_interpolate_wedge(s, sc, owner[oi], plan->other_wedge[oi], x, plan->other_value[oi]) != 0;
      if (!inside) continue;
      if (!Decimate_check_fan(s, sc, first, second, x, &faces, plan, kFanUv | kFanSkipGeometry)) continue;
    }
    if (!Decimate_check_collision(s, sc, first, second, survivor, x)) {
      // Nothing here clears the flag again, so it stays set even if a later position passes.
      sc->collision = 1;
      continue;
    }
    std::memcpy(plan->position, x, sizeof(x));
    plan->t = tf;
    plan->first = first;
    plan->second = second;
    plan->survivor = survivor;
    plan->removed = removed;
    plan->faces_removed = static_cast<uint32_t>(faces);
    return 1;
  }
  return 0;
}

}  // namespace brim
