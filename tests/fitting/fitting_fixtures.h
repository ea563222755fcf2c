// Meshes and brute-force oracles shared by the shape fitting suites.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "geometry/record/geometry.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim::test {

struct D3 {
  double x, y, z;
};
inline D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Len(D3 a) { return std::sqrt(Dot(a, a)); }
inline D3 Unit(D3 a) {
  const double l = Len(a);
  return l > 0 ? a * (1 / l) : D3{0, 0, 0};
}
inline D3 ToD(Vec3 v) { return {v.x, v.y, v.z}; }
inline D3 Point(const Geometry* g, uint64_t i) { return ToD(VectorArray_get(&g->positions, i)); }

// A torus about the z axis, wound outward.
inline TriMesh Torus(uint32_t rings, uint32_t segments, double major, double minor) {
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

// A closed strap: n quads round the loop `loop(k)` (k = 0..n-1), each rung
// from loop(k) - half to loop(k) + half. Points 2k and 2k + 1 are rung k's
// ends.
template <class Loop>
PolyMesh Strap(uint32_t n, Loop loop, Vec3 half) {
  PolyMesh m;
  for (uint32_t k = 0; k < n; ++k) {
    const Vec3 c = loop(k);
    m.points.push_back(Vec3{c.x - half.x, c.y - half.y, c.z - half.z});
    m.points.push_back(Vec3{c.x + half.x, c.y + half.y, c.z + half.z});
  }
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t j = (k + 1) % n;
    m.faces.push_back({2 * k, 2 * j, 2 * j + 1, 2 * k + 1});
  }
  return m;
}

// Closest point on triangle abc, by brute force over its plane and edges.
inline D3 Segment_closest(D3 p, D3 a, D3 b) {
  const D3 ab = b - a;
  const double l2 = Dot(ab, ab);
  double t = l2 > 0 ? Dot(p - a, ab) / l2 : 0.0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return a + ab * t;
}
inline D3 Triangle_closest(D3 p, D3 a, D3 b, D3 c) {
  const D3 n = Cross(b - a, c - a);
  const double nn = Dot(n, n);
  if (nn > 0) {
    const D3 q = p - n * (Dot(p - a, n) / nn);
    const double u = Dot(Cross(b - a, q - a), n), v = Dot(Cross(c - b, q - b), n), w = Dot(Cross(a - c, q - c), n);
    if (u >= 0 && v >= 0 && w >= 0) return q;
  }
  D3 best = Segment_closest(p, a, b);
  for (D3 cand : {Segment_closest(p, b, c), Segment_closest(p, c, a)})
    if (Len(cand - p) < Len(best - p)) best = cand;
  return best;
}

struct BruteHit {
  bool found = false;
  bool interior = false;  // closest mode: the point lies inside its triangle, off every edge
  double distance = std::numeric_limits<double>::infinity();
  double second = std::numeric_limits<double>::infinity();  // the runner-up's distance
  D3 point{0, 0, 0};
  D3 normal{0, 0, 0};  // the triangle's unit winding normal
};

inline void Triangle_of(const Geometry* g, uint64_t f, D3* a, D3* b, D3* c) {
  const int32_t* cp = g->corner_points.data + g->face_offsets.data[f];
  *a = Point(g, cp[0]);
  *b = Point(g, cp[1]);
  *c = Point(g, cp[2]);
}

// Nearest point of a triangle mesh to p over every triangle.
inline BruteHit Brute_closest(const Geometry* target, D3 p) {
  BruteHit h;
  for (uint64_t f = 0; f < Geometry_face_count(target); ++f) {
    D3 a, b, c;
    Triangle_of(target, f, &a, &b, &c);
    const D3 q = Triangle_closest(p, a, b, c);
    const double d = Len(q - p);
    if (d < h.distance) {
      h.second = h.distance;
      h.found = true;
      const D3 n = Cross(b - a, c - a);
      const double nn = Dot(n, n), margin = 1e-6 * nn;
      h.interior = nn > 0 && Dot(Cross(b - a, q - a), n) > margin && Dot(Cross(c - b, q - b), n) > margin &&
                   Dot(Cross(a - c, q - c), n) > margin;
      h.distance = d;
      h.point = q;
      h.normal = Unit(Cross(b - a, c - a));
    } else if (d < h.second) {
      h.second = d;
    }
  }
  return h;
}

// Nearest ray hit t >= t_min along d (not normalised) over every triangle.
inline BruteHit Brute_ray(const Geometry* target, D3 o, D3 d, double t_min, double t_max) {
  BruteHit h;
  for (uint64_t f = 0; f < Geometry_face_count(target); ++f) {
    D3 a, b, c;
    Triangle_of(target, f, &a, &b, &c);
    const D3 e1 = b - a, e2 = c - a, pv = Cross(d, e2);
    const double det = Dot(e1, pv);
    if (std::fabs(det) < 1e-300) continue;
    const D3 tv = o - a;
    const double u = Dot(tv, pv) / det;
    const D3 qv = Cross(tv, e1);
    const double v = Dot(d, qv) / det;
    const double t = Dot(e2, qv) / det;
    constexpr double kEdge = 1e-9;  // rays through a shared edge hit both triangles
    if (u < -kEdge || v < -kEdge || u + v > 1 + kEdge || t < t_min || t > t_max) continue;
    if (t < h.distance) {
      h.second = h.distance;
      h.found = true;
      h.distance = t;
      h.point = o + d * t;
      h.normal = Unit(Cross(e1, e2));
    } else if (t < h.second) {
      h.second = t;
    }
  }
  return h;
}

inline double Diagonal(const Geometry* g) {
  Vec3 lo, hi;
  VectorArray_bounds(&g->positions, &lo, &hi);
  return Len(ToD(hi) - ToD(lo));
}

// Positions as bit patterns, for equality across runs.
inline std::vector<uint32_t> Bits(const VectorArray* v) {
  std::vector<uint32_t> out;
  for (const FloatArray* a : {&v->x, &v->y, &v->z})
    for (uint64_t i = 0; i < a->count; ++i) {
      uint32_t b;
      std::memcpy(&b, &a->data[i], 4);
      out.push_back(b);
    }
  return out;
}

}  // namespace brim::test
