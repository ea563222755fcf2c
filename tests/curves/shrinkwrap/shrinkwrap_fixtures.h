// Targets, curves and double-precision references for the shrinkwrap tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "curves/curves_fixtures.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim::test {

struct D3 {
  double x, y, z;
};
inline D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 Add(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 Mul(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Len(D3 a) { return std::sqrt(Dot(a, a)); }
inline D3 ToD(Vec3 v) { return {v.x, v.y, v.z}; }

// A torus about the z axis: rings x segments quads split in two, wound
// outward.
inline TriMesh TriMesh_torus(uint32_t rings, uint32_t segments, double major, double minor) {
  TriMesh m;
  const double tau = 6.283185307179586;
  for (uint32_t i = 0; i < rings; ++i)
    for (uint32_t j = 0; j < segments; ++j) {
      const double u = tau * i / rings, v = tau * j / segments;
      const double r = major + minor * std::cos(v);
      m.add_point(Vec3{static_cast<float>(r * std::cos(u)), static_cast<float>(r * std::sin(u)),
                       static_cast<float>(minor * std::sin(v))});
    }
  for (uint32_t i = 0; i < rings; ++i)
    for (uint32_t j = 0; j < segments; ++j) {
      const uint32_t a = i * segments + j, b = ((i + 1) % rings) * segments + j;
      const uint32_t c = ((i + 1) % rings) * segments + (j + 1) % segments, d = i * segments + (j + 1) % segments;
      m.add_triangle(a, b, c);
      m.add_triangle(a, c, d);
    }
  return m;
}

// Closest point on segment ab in double precision.
inline D3 SegmentClosest(D3 p, D3 a, D3 b) {
  const D3 ab = Sub(b, a);
  const double len2 = Dot(ab, ab);
  double t = len2 > 0 ? Dot(Sub(p, a), ab) / len2 : 0.0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return Add(a, Mul(ab, t));
}

// Closest point on a triangle by projection onto its plane, falling back
// to the nearest of the three edges when the foot lies outside.
inline D3 TriangleClosest(D3 p, D3 a, D3 b, D3 c) {
  const D3 n = Cross(Sub(b, a), Sub(c, a));
  const double nn = Dot(n, n);
  if (nn > 0) {
    const D3 foot = Sub(p, Mul(n, Dot(Sub(p, a), n) / nn));
    const double s0 = Dot(Cross(Sub(b, a), Sub(foot, a)), n), s1 = Dot(Cross(Sub(c, b), Sub(foot, b)), n),
                 s2 = Dot(Cross(Sub(a, c), Sub(foot, c)), n);
    if (s0 >= 0 && s1 >= 0 && s2 >= 0) return foot;
  }
  D3 best = SegmentClosest(p, a, b);
  for (const D3 q : {SegmentClosest(p, b, c), SegmentClosest(p, c, a)})
    if (Len(Sub(p, q)) < Len(Sub(p, best))) best = q;
  return best;
}

// Brute force over every triangle: the closest surface point.
inline D3 MeshClosest(const TriMesh& m, D3 p, double* distance = nullptr) {
  D3 best{0, 0, 0};
  double bd = INFINITY;
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    const D3 q = TriangleClosest(p, ToD(m.points[m.corners[3 * t]]), ToD(m.points[m.corners[3 * t + 1]]),
                                 ToD(m.points[m.corners[3 * t + 2]]));
    const double d = Len(Sub(p, q));
    if (d < bd) bd = d, best = q;
  }
  if (distance) *distance = bd;
  return best;
}

// Brute force over every triangle: the first hit of the ray o + t d with t
// in [tmin, tmax] (Moller-Trumbore in double), and the hit triangle's
// unit winding normal. False for no hit.
inline bool MeshFirstHit(const TriMesh& m, D3 o, D3 d, double tmin, double tmax, D3* hit, D3* normal) {
  double best = INFINITY;
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    const D3 a = ToD(m.points[m.corners[3 * t]]), b = ToD(m.points[m.corners[3 * t + 1]]),
             c = ToD(m.points[m.corners[3 * t + 2]]);
    const D3 e1 = Sub(b, a), e2 = Sub(c, a), pv = Cross(d, e2);
    const double det = Dot(e1, pv);
    if (std::fabs(det) < 1e-300) continue;
    const D3 tv = Sub(o, a);
    const double u = Dot(tv, pv) / det;
    if (u < 0 || u > 1) continue;
    const D3 qv = Cross(tv, e1);
    const double v = Dot(d, qv) / det;
    if (v < 0 || u + v > 1) continue;
    const double s = Dot(e2, qv) / det;
    if (s < tmin || s > tmax || s >= best) continue;
    best = s;
    const D3 n = Cross(e1, e2);
    *normal = Mul(n, 1.0 / Len(n));
  }
  if (best == INFINITY) return false;
  *hit = Add(o, Mul(d, best));
  return true;
}

inline double Diagonal(const TriMesh& m) {
  D3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const Vec3& p : m.points) {
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  return Len(Sub(hi, lo));
}

// A closed circle of n points of the radius about centre in the plane
// spanned by u and v.
inline std::vector<Vec3> Circle(int n, Vec3 centre, float radius, Vec3 u = {1, 0, 0}, Vec3 v = {0, 1, 0}) {
  std::vector<Vec3> p;
  for (int i = 0; i < n; ++i) {
    const double a = 6.283185307179586 * i / n;
    const float cu = static_cast<float>(radius * std::cos(a)), sv = static_cast<float>(radius * std::sin(a));
    p.push_back(Vec3{centre.x + cu * u.x + sv * v.x, centre.y + cu * u.y + sv * v.y, centre.z + cu * u.z + sv * v.z});
  }
  return p;
}

inline Vec3 PointOf(const Curves* c, uint64_t i) {
  return Vec3{c->positions.x.data[i], c->positions.y.data[i], c->positions.z.data[i]};
}

}  // namespace brim::test
