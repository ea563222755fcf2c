// Where the surfaces of the two operands A and B of a solid boolean meet:
// whether a vertex of one lies below a triangle of the other, whether two
// edges pass over each other, and where an edge passes through a triangle.
//
// Plain doubles on the stored positions, no error bound. Every comparison
// sets a quantity of A against one of B; an exact tie goes to the side
// whose element is pushed further along its tie vector, A's scaled by
// kSignA (+1 for a union, -1 otherwise), B's as it stands. Tie vectors: a
// vertex's normal (x only), an edge's two face normals summed (y, z), a
// triangle's face normal (z). Everything is projected along z: x first,
// then y, then the heights. An edge is always read from its lower-index
// end, so the same edge gives the same interpolated values in every test.
//
// The predicates read positions, vertex_normals, face_normals and the
// halfedges of their solids, allocate nothing and may run on any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

// Which operand owns the vertex or edge of a test; the triangle belongs to
// the other one.
enum class Form { kAOnB, kBOnA };

// One edge of a triangle named by its forward halfedge (start below end).
struct FaceEdge {
  int halfedge;
  int lo, hi;    // vertex indices, lo < hi
  bool forward;  // the triangle's own halfedge runs lo to hi
};

// count: +1 or -1 when the vertical line through the vertex meets the
// triangle on the asked side (the sign is the triangle normal's z), else 0.
// z: the triangle's height there, NaN when the line misses it.
struct BelowFace {
  int count;
  double z;
};

// count: +-1 when A's edge passes below B's edge in the xy projection; the
// crossing point's x, y and both heights (all NaN when the projections do
// not cross).
struct EdgesCross {
  int count;
  double x, y, z_a, z_b;
};

// sign: +1 when the edge, run from its lower-index end, passes through the
// triangle from its back to its front, -1 the other way, 0 when it misses
// (the point is NaN then).
struct Crossing {
  int sign;
  linalg::double3 point;
};

namespace crossing_detail {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A's quantity a (tie ta) comes before B's quantity b (tie tb).
template <int kSignA>
inline bool before(double a, double ta, double b, double tb) {
  return a < b || (a == b && kSignA * ta - tb < 0);
}

struct Pair2 {
  double first, second;
};

// Keeps the first sample and the one where the tested relation flips, so
// two samples bracket the change; unfilled samples stay zero.
template <class T>
struct Bracket {
  T s[2]{};
  int taken = 0;
  bool last = false;
  void offer(const T& sample, int value) {
    if (taken < 2 && (taken == 0 || (value != 0) != last)) {
      s[taken++] = sample;
      last = value != 0;
    }
  }
};

struct SamplePair {
  linalg::double3 p, q;
};

inline linalg::double3 edge_tie(const Solid::Impl& m, int h) {
  return m.face_normals[static_cast<uint64_t>(h / 3)] +
         m.face_normals[static_cast<uint64_t>(m.halfedges.opposite[static_cast<uint64_t>(h)] / 3)];
}

}  // namespace crossing_detail

// The three edges of triangle f, each through its forward halfedge.
inline void face_edges(const Solid::Impl& m, int f, FaceEdge out[3]) {
  const int* start = m.halfedges.start_vertex.data();
  for (int k = 0; k < 3; ++k) {
    const int h = 3 * f + k;
    const int s = start[h], e = start[3 * f + (k + 1) % 3];
    if (s < e) out[k] = {h, s, e, true};
    else out[k] = {m.halfedges.opposite[static_cast<uint64_t>(h)], e, s, false};
  }
}

// The second and third coordinates of segment p0-p1 where its first equals
// x, interpolated from the nearer end; p0's when the step is not finite.
inline crossing_detail::Pair2 interpolate_at(const linalg::double3& p0, const linalg::double3& p1, double x) {
  const linalg::double3& start = std::fabs(x - p1.x) > std::fabs(x - p0.x) ? p0 : p1;
  const double lambda = (x - start.x) / (p1.x - p0.x);
  const double dy = p1.y - p0.y, dz = p1.z - p0.z;
  if (!std::isfinite(lambda) || !std::isfinite(dy) || !std::isfinite(dz)) return {p0.y, p0.z};
  return {start.y + lambda * dy, start.z + lambda * dz};
}

struct CrossingPoint {
  double u, v, w_p, w_q;
};

// Where Q - P changes sign in the second coordinate between the samples
// (P0, Q0) and (P1, Q1), each pair sharing its first coordinate; v comes
// from the side that changes less. A step that is not finite is 0.
inline CrossingPoint interpolate_crossing(const linalg::double3& p0, const linalg::double3& p1,
                                          const linalg::double3& q0, const linalg::double3& q1) {
  const double d0 = q0.y - p0.y, d1 = q1.y - p1.y;
  const bool from0 = std::fabs(d1) > std::fabs(d0);
  double lambda = (from0 ? d0 : d1) / (d0 - d1);
  if (!std::isfinite(lambda)) lambda = 0;
  const linalg::double3& sp = from0 ? p0 : p1;
  const linalg::double3& sq = from0 ? q0 : q1;
  CrossingPoint r;
  r.u = sp.x + lambda * (p1.x - p0.x);
  r.v = std::fabs(q1.y - q0.y) > std::fabs(p1.y - p0.y) ? sp.y + lambda * (p1.y - p0.y)
                                                          : sq.y + lambda * (q1.y - q0.y);
  r.w_p = sp.z + lambda * (p1.z - p0.z);
  r.w_q = sq.z + lambda * (q1.z - q0.z);
  return r;
}

// kAOnB: vertex v of A (vm) against triangle f of B (fm), counting B's
// triangles above it. kBOnA: vertex v of B (vm) against triangle f of A
// (fm), counting A's triangles below it.
template <Form kForm, int kSignA>
BelowFace vertex_below_face(const Solid::Impl& vm, int v, const Solid::Impl& fm, int f) {
  using crossing_detail::before;
  constexpr bool kA = kForm == Form::kAOnB;
  const linalg::double3 p = vm.positions[static_cast<uint64_t>(v)];
  const double tp = vm.vertex_normals[static_cast<uint64_t>(v)].x;
  FaceEdge edges[3];
  face_edges(fm, f, edges);
  int sum = 0;
  crossing_detail::Bracket<crossing_detail::Pair2> samples;
  for (const FaceEdge& r : edges) {
    const linalg::double3 lo = fm.positions[static_cast<uint64_t>(r.lo)];
    const linalg::double3 hi = fm.positions[static_cast<uint64_t>(r.hi)];
    const double tlo = fm.vertex_normals[static_cast<uint64_t>(r.lo)].x;
    const double thi = fm.vertex_normals[static_cast<uint64_t>(r.hi)].x;
    int xc = kA ? int{before<kSignA>(p.x, tp, hi.x, thi)} - int{before<kSignA>(p.x, tp, lo.x, tlo)}
                : int{before<kSignA>(lo.x, tlo, p.x, tp)} - int{before<kSignA>(hi.x, thi, p.x, tp)};
    crossing_detail::Pair2 yz{crossing_detail::kNaN, crossing_detail::kNaN};
    if (xc != 0) {
      yz = interpolate_at(lo, hi, p.x);
      const double tie = crossing_detail::edge_tie(fm, r.halfedge).y;
      const bool below = kA ? before<kSignA>(p.y, 0, yz.first, tie) : before<kSignA>(yz.first, tie, p.y, 0);
      if (!below) xc = 0;
    }
    if (std::isfinite(yz.first)) {
      sum += (r.forward == kA) ? -xc : xc;
      samples.offer(yz, xc);
    }
  }
  if (sum == 0) return {0, crossing_detail::kNaN};
  const crossing_detail::Pair2& s0 = samples.s[0];
  const crossing_detail::Pair2& s1 = samples.s[1];
  const double z = interpolate_at({s0.first, s0.second, s0.second}, {s1.first, s1.second, s1.second}, p.y).second;
  const double tf = fm.face_normals[static_cast<uint64_t>(f)].z;
  const bool below = kA ? before<kSignA>(p.z, 0, z, tf) : before<kSignA>(z, tf, p.z, 0);
  return {below ? sum : 0, z};
}

// A's edge (forward halfedge i, ends a < b) against B's edge (forward
// halfedge j, ends c < d).
template <int kSignA>
EdgesCross edge_below_edge(const Solid::Impl& am, int i, int a, int b, const Solid::Impl& bm, int j, int c, int d) {
  using crossing_detail::before;
  using crossing_detail::kNaN;
  const linalg::double3 pa = am.positions[static_cast<uint64_t>(a)], pb = am.positions[static_cast<uint64_t>(b)];
  const linalg::double3 pc = bm.positions[static_cast<uint64_t>(c)], pd = bm.positions[static_cast<uint64_t>(d)];
  const double ta = am.vertex_normals[static_cast<uint64_t>(a)].x, tb = am.vertex_normals[static_cast<uint64_t>(b)].x;
  const double tc = bm.vertex_normals[static_cast<uint64_t>(c)].x, td = bm.vertex_normals[static_cast<uint64_t>(d)].x;
  int sum = 0;
  crossing_detail::Bracket<crossing_detail::SamplePair> samples;
  for (int end = 0; end < 2; ++end) {
    const linalg::double3 pf = end ? pb : pa;
    const double tf = end ? tb : ta;
    int xc = int{before<kSignA>(pf.x, tf, pd.x, td)} - int{before<kSignA>(pf.x, tf, pc.x, tc)};
    crossing_detail::Pair2 yz{kNaN, kNaN};
    if (xc != 0) {
      yz = interpolate_at(pc, pd, pf.x);
      if (!before<kSignA>(pf.y, 0, yz.first, crossing_detail::edge_tie(bm, j).y)) xc = 0;
    }
    if (std::isfinite(yz.first)) {
      sum += end ? xc : -xc;
      samples.offer({pf, {pf.x, yz.first, yz.second}}, xc);
    }
  }
  for (int end = 0; end < 2; ++end) {
    const linalg::double3 pl = end ? pd : pc;
    const double tl = end ? td : tc;
    int xc = int{before<kSignA>(pa.x, ta, pl.x, tl)} - int{before<kSignA>(pb.x, tb, pl.x, tl)};
    crossing_detail::Pair2 yz{kNaN, kNaN};
    if (xc != 0) {
      yz = interpolate_at(pa, pb, pl.x);
      if (!before<kSignA>(yz.first, crossing_detail::edge_tie(am, i).y, pl.y, 0)) xc = 0;
    }
    if (std::isfinite(yz.first)) {
      sum += end ? xc : -xc;
      samples.offer({{pl.x, yz.first, yz.second}, pl}, xc);
    }
  }
  if (sum == 0) return {0, kNaN, kNaN, kNaN, kNaN};
  const CrossingPoint x = interpolate_crossing(samples.s[0].p, samples.s[1].p, samples.s[0].q, samples.s[1].q);
  if (!before<kSignA>(x.w_p, crossing_detail::edge_tie(am, i).z, x.w_q, crossing_detail::edge_tie(bm, j).z))
    sum = 0;
  return {sum, x.u, x.v, x.w_p, x.w_q};
}

// kAOnB: A's edge (forward halfedge h of em, ends s < e) through B's
// triangle f (fm). kBOnA: B's edge through A's triangle.
template <Form kForm, int kSignA>
Crossing edge_face_crossing(const Solid::Impl& em, int h, int s, int e, const Solid::Impl& fm, int f) {
  constexpr bool kA = kForm == Form::kAOnB;
  int sum = 0;
  crossing_detail::Bracket<crossing_detail::SamplePair> samples;
  for (int end = 0; end < 2; ++end) {
    const int v = end ? e : s;
    const BelowFace c = vertex_below_face<kForm, kSignA>(em, v, fm, f);
    if (std::isfinite(c.z)) {
      sum += (end == 0) == kA ? c.count : -c.count;
      const linalg::double3 p = em.positions[static_cast<uint64_t>(v)];
      samples.offer({{p.x, p.z, p.y}, {p.x, c.z, p.y}}, c.count);
    }
  }
  FaceEdge edges[3];
  face_edges(fm, f, edges);
  for (const FaceEdge& r : edges) {
    const EdgesCross c = kA ? edge_below_edge<kSignA>(em, h, s, e, fm, r.halfedge, r.lo, r.hi)
                            : edge_below_edge<kSignA>(fm, r.halfedge, r.lo, r.hi, em, h, s, e);
    if (std::isfinite(c.x)) {
      sum -= r.forward ? c.count : -c.count;
      const double z_edge = kA ? c.z_a : c.z_b, z_face = kA ? c.z_b : c.z_a;
      samples.offer({{c.x, z_edge, c.y}, {c.x, z_face, c.y}}, c.count);
    }
  }
  if (sum == 0) return {0, {crossing_detail::kNaN, crossing_detail::kNaN, crossing_detail::kNaN}};
  const CrossingPoint x = interpolate_crossing(samples.s[0].p, samples.s[1].p, samples.s[0].q, samples.s[1].q);
  return {sum, {x.u, x.w_p, x.v}};
}

}  // namespace brim_boolean
