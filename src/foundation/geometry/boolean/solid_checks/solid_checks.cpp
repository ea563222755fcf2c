// Read-only passes over a solid: bounds, finiteness, halfedge pairing and
// degenerate faces. Parallel forms fold fixed chunks in order, so the
// answers do not depend on the worker count.
#include "foundation/geometry/boolean/solid_checks/solid_checks.h"

#include <cmath>
#include <limits>

#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

using brim_parallel::IndexRange;

// Measures a solid and tests its soundness, using serial loops for small inputs and chunked
// reductions for large ones. Face checking drops each triangle to 2D along the dominant axis of
// its normal, then asks the orientation test whether it has collapsed within tolerance. The
// halfedge check verifies pairing and index range, while the face check indexes vertices directly
// and so relies on sound halfedges. The bounds pass is the one that writes: it stores the box and
// empties the solid when no finite box exists.
AxisProjection axis_projection(const linalg::double3& n) {
  const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  AxisProjection p;
  double d;
  // Dropping the largest component keeps the projected triangle from flattening. Ties fall through
  // to y or x: (1, 1, 1) projects along x.
  if (az > ax && az > ay) {
    p = {{1, 0, 0}, {0, 1, 0}};
    d = n.z;
  } else if (ax < ay) {
    p = {{0, 0, 1}, {1, 0, 0}};
    d = n.y;
  } else {
    p = {{0, 1, 0}, {0, 0, 1}};
    d = n.x;
  }
  // Mirroring one axis keeps a triangle that is counterclockwise about its normal counterclockwise
  // in 2D. For normal (0, 0, -1), a point (x, y, z) lands on (-x, y).
  if (d < 0) p.r0 = p.r0 * -1.0;
  return p;
}

int ccw(double2 p0, double2 p1, double2 p2, double tol) {
  const double ux = p1.x - p0.x, uy = p1.y - p0.y;
  const double vx = p2.x - p0.x, vy = p2.y - p0.y;
  const double c = ux * vy - uy * vx;
  const double l = std::max(ux * ux + uy * uy, vx * vx + vy * vy);
  // Here c is the longer edge from p0 times the height over it, so the test, squared to avoid a
  // root, returns 0 when that height is at most half of tol. For (0,0), (10,0), (5,0.1), c is 1
  // and l is 100: tol 0.3 gives 9 >= 4 and 0, tol 0.1 gives 1 < 4 and 1. Coincident points give 0
  // >= 0, also 0.
  if (l * tol * tol >= 4.0 * c * c) return 0;
  return c > 0 ? 1 : -1;
}

// ------------------------------------------------------------ bounds

namespace {

using linalg::double3;

// Removed vertices (NaN x) are skipped; an accumulator still holding NaN
// takes the next point whole.
double3 FoldMin(double3 a, const double3& p) {
  if (std::isnan(a.x)) return p;
  if (std::isnan(p.x)) return a;
  return {a.x < p.x ? a.x : p.x, a.y < p.y ? a.y : p.y, a.z < p.z ? a.z : p.z};
}
double3 FoldMax(double3 a, const double3& p) {
  if (std::isnan(a.x)) return p;
  if (std::isnan(p.x)) return a;
  return {p.x > a.x ? p.x : a.x, p.y > a.y ? p.y : a.y, p.z > a.z ? p.z : a.z};
}

// The same fold adds points and merges chunk results, so it must accept a partial result as if it
// were a point. Infinite starting values lose to any finite coordinate.
template <class Fold>
double3 FoldPositions(const Vec<double3>& pos, double3 init, Fold fold) {
  const uint64_t n = pos.size();
  if (n <= 100000) {
    for (uint64_t i = 0; i < n; ++i) init = fold(init, pos[i]);
    return init;
  }
  return brim_parallel::reduce(
      IndexRange{0, n, 10000}, init,
      [&](IndexRange r, double3 a) {
        for (uint64_t i = r.begin; i < r.end; ++i) a = fold(a, pos[i]);
        return a;
      },
      [&](double3 a, double3 b) { return fold(a, b); });
}

bool Finite(double v) { return std::isfinite(v); }

}  // namespace

void Solid::Impl::update_bounds() {
  const double inf = std::numeric_limits<double>::infinity();
  bounds.min = FoldPositions(positions, {inf, inf, inf}, FoldMin);
  bounds.max = FoldPositions(positions, {-inf, -inf, -inf}, FoldMax);
  for (int c = 0; c < 3; ++c) {
    // With no vertices, or only removed ones, the starting infinities survive to this point. The
    // solid then becomes empty with an ok status, not an error.
    if (!Finite(bounds.min[c]) || !Finite(bounds.max[c])) {
      make_empty(kSolidOk);
      return;
    }
  }
}

// Unlike the bounds pass, this does not skip removed vertices: a single NaN left by
// mark_unused_vertices makes it false.
bool Solid::Impl::positions_finite() const {
  const uint64_t n = positions.size();
  auto fold = [&](IndexRange r, bool ok) {
    for (uint64_t i = r.begin; ok && i < r.end; ++i)
      ok = Finite(positions[i].x) && Finite(positions[i].y) && Finite(positions[i].z);
    return ok;
  };
  if (n <= 100000) return fold(IndexRange{0, n, 1}, true);
  return brim_parallel::reduce(IndexRange{0, n, 10000}, true, fold, [](bool a, bool b) { return a && b; });
}

// ------------------------------------------------------------ halfedges

bool Solid::Impl::check_halfedges() const {
  const uint64_t n = halfedges.size();
  if (n == 0) return true;
  // Whole triangles are required before next_halfedge can be used to index the array.
  if (n % 3 != 0) return false;
  const int* start = halfedges.start_vertex.data();
  const int* opp = halfedges.opposite.data();
  auto end_of = [&](int h) { return start[next_halfedge(h)]; };
  auto passes = [&](int h) {
    const int s = start[h], e = end_of(h), p = opp[h];
    // A removed halfedge has -1 at both ends and must have no partner either.
    if (s == -1 && e == -1) return p == -1;
    if (s != -1 && e == -1) return false;
    if (start[next_halfedge(next_halfedge(h))] == -1 || p == -1 || s == e) return false;
    // A stray index is as much a broken pairing as a wrong one.
    if (p < 0 || static_cast<uint64_t>(p) >= n) return false;
    // Partners must name each other and run in opposite directions: if halfedge 0 goes from 7 to 9
    // with opposite 4, then opp[4] must be 0 and halfedge 4 must go from 9 to 7. The range test
    // above has to come first, as p is an index here.
    return opp[p] == h && end_of(p) == s && start[p] == e;
  };
  auto fold = [&](IndexRange r, bool ok) {
    for (uint64_t h = r.begin; ok && h < r.end; ++h) ok = passes(static_cast<int>(h));
    return ok;
  };
  if (n <= 100000) return fold(IndexRange{0, n, 1}, true);
  return brim_parallel::reduce(IndexRange{0, n, 1}, true, fold, [](bool a, bool b) { return a && b; });
}

// ------------------------------------------------------------ faces

uint64_t Solid::Impl::check_face_data() const {
  const uint64_t h = halfedges.size();
  if (h == 0) return 1;
  const uint64_t t = h / 3;
  if (face_normals.size() != t) return 1;
  const int* start = halfedges.start_vertex.data();
  const int* opp = halfedges.opposite.data();
  // Together with the factor in ccw, a face counts as degenerate when its height is at most a
  // quarter of the tolerance.
  const double tol = tolerance * 0.5;
  auto bad = [&](uint64_t f) -> uint64_t {
    // Removed faces count as bad, and leaving here keeps their -1 vertices from being used as
    // indices.
    if (opp[3 * f] < 0) return 1;
    const AxisProjection proj = axis_projection(face_normals[f]);
    const double2 q0 = proj(positions[static_cast<uint64_t>(start[3 * f])]);
    const double2 q1 = proj(positions[static_cast<uint64_t>(start[3 * f + 1])]);
    const double2 q2 = proj(positions[static_cast<uint64_t>(start[3 * f + 2])]);
    // Only a collapsed face counts; one wound against its normal gives -1 and passes.
    return ccw(q0, q1, q2, tol) == 0 ? 1 : 0;
  };
  auto fold = [&](IndexRange r, uint64_t acc) {
    for (uint64_t f = r.begin; f < r.end; ++f) acc += bad(f);
    return acc;
  };
  if (t <= 10000) return fold(IndexRange{0, t, 1}, 0);
  return brim_parallel::reduce(IndexRange{0, t, 10000}, uint64_t{0}, fold, [](uint64_t a, uint64_t b) { return a + b; });
}

}  // namespace brim_boolean
