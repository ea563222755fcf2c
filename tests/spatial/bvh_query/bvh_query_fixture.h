// Oracles and fixtures of the hierarchy query tests: brute-force closest
// points and ray hits in double precision, height fields and walls, a
// hand-built chain tree deeper than any traversal's in-place stack, and
// segment sets.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "spatial/bvh/bvh_fixture.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim::test {

struct D3 {
  double x, y, z;
};
inline D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

inline D3 Corner(const Mesh& m, uint32_t tri, int k) {
  const uint32_t i = static_cast<uint32_t>(m.indices.data[3 * tri + k]);
  return {m.points.x.data[i], m.points.y.data[i], m.points.z.data[i]};
}

// Squared distance from q to the closest point of triangle a, b, c.
inline double TriangleDistance2(D3 q, D3 a, D3 b, D3 c) {
  const D3 ab = b - a, ac = c - a, ap = q - a;
  const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return Dot(ap, ap);
  const D3 bp = q - b;
  const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return Dot(bp, bp);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    const D3 p = a + ab * (d1 / (d1 - d3));
    return Dot(q - p, q - p);
  }
  const D3 cp = q - c;
  const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return Dot(cp, cp);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) {
    const D3 p = a + ac * (d2 / (d2 - d6));
    return Dot(q - p, q - p);
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
    const D3 p = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    return Dot(q - p, q - p);
  }
  const double den = 1.0 / (va + vb + vc);
  const D3 p = a + ab * (vb * den) + ac * (vc * den);
  return Dot(q - p, q - p);
}

// Nearest and second-nearest triangles by brute force.
struct NearestTwo {
  int32_t best = -1;
  double d2 = std::numeric_limits<double>::infinity();
  double second = std::numeric_limits<double>::infinity();
};
inline NearestTwo BruteNearest(const Mesh& m, D3 q) {
  NearestTwo r;
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    const double d = TriangleDistance2(q, Corner(m, t, 0), Corner(m, t, 1), Corner(m, t, 2));
    if (d < r.d2) {
      r.second = r.d2;
      r.d2 = d;
      r.best = static_cast<int32_t>(t);
    } else if (d < r.second) {
      r.second = d;
    }
  }
  return r;
}

// Double-precision ray-triangle test (either side). margin: the smallest
// barycentric coordinate of the line's meeting point, so a value near 0
// marks a ray through an edge, where float tests may legitimately differ.
struct RayTriangle {
  bool meets = false;  // the line meets the triangle's plane inside or on it
  double t = 0;
  double margin = 0;
  bool parallel = false;
};
inline RayTriangle RayTri(D3 o, D3 d, D3 a, D3 b, D3 c) {
  RayTriangle r;
  const D3 e1 = b - a, e2 = c - a, p = Cross(d, e2);
  const double det = Dot(e1, p);
  const double scale = std::sqrt(Dot(e1, e1) * Dot(e2, e2) * Dot(d, d));
  if (std::fabs(det) <= 1e-9 * scale) {
    r.parallel = true;
    return r;
  }
  const double inv = 1.0 / det;
  const D3 s = o - a;
  const double u = Dot(s, p) * inv;
  const D3 q = Cross(s, e1);
  const double v = Dot(d, q) * inv;
  r.t = Dot(e2, q) * inv;
  r.margin = std::min(std::min(u, v), 1.0 - u - v);
  r.meets = r.margin >= 0;
  return r;
}

// Brute-force answers for one ray over [tmin, tmax]; `clear` is false when
// some triangle sits so close to an edge, a range end or parallel that a
// float test may decide either way, and the ray should be skipped.
struct RayOracle {
  bool clear = true;
  int32_t first = -1;
  double t = std::numeric_limits<double>::infinity();
  double second_t = std::numeric_limits<double>::infinity();
  uint32_t crossings = 0;
};
inline RayOracle BruteRay(const Mesh& m, D3 o, D3 d, double tmin, double tmax) {
  RayOracle r;
  const double dl = std::sqrt(Dot(d, d));
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    const RayTriangle h = RayTri(o, d, Corner(m, t, 0), Corner(m, t, 1), Corner(m, t, 2));
    const double slack = 1e-4 * (1.0 + std::fabs(h.t)) / (dl > 0 ? dl : 1.0);
    if (h.parallel) continue;
    const bool in_range = h.t >= tmin && h.t <= tmax;
    const bool near_range = std::fabs(h.t - tmin) < slack || std::fabs(h.t - tmax) < slack;
    if (std::fabs(h.margin) < 1e-5 && h.t > tmin - slack && h.t < tmax + slack) r.clear = false;
    if (h.meets && near_range) r.clear = false;
    if (!h.meets || !in_range) continue;
    ++r.crossings;
    if (h.t < r.t) {
      r.second_t = r.t;
      r.t = h.t;
      r.first = static_cast<int32_t>(t);
    } else if (h.t < r.second_t) {
      r.second_t = h.t;
    }
  }
  return r;
}

// A height field: the unit grid TriMesh_grid(n, n) laid in the plane of
// axes (u, v), heights along axis w. With jitter the grid points move by up
// to that much within the plane; heights are uniform in [-height, height].
inline void HeightField(Mesh* m, uint32_t n, int u, int v, int w, uint64_t seed, float jitter = 0.0f,
                        float height = 0.5f) {
  TriMesh f = TriMesh_grid(n, n);
  f.normals.clear();
  Rng r(seed);
  for (Vec3& q : f.points) {
    float p[3];
    p[u] = q.x + (jitter > 0 ? r.uniform(-jitter, jitter) : 0.0f);
    p[v] = q.y + (jitter > 0 ? r.uniform(-jitter, jitter) : 0.0f);
    p[w] = r.uniform(-height, height);
    q = {p[0], p[1], p[2]};
  }
  m->append(f);
}

// n walls: triangle k lies in the plane x = n - k, so the nearest walls to
// the origin sit deepest in the chain tree below.
inline void Walls(Mesh* m, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    const float x = static_cast<float>(n - k);
    const uint32_t a = m->add_point(x, 0, 0), b = m->add_point(x, 1, 0), c = m->add_point(x, 0, 1);
    m->add_triangle(a, b, c);
  }
}

// A triangle tree over m as a chain: inner node 2k has the leaf of
// triangle k and the rest of the chain as children, so the tree is n - 1
// levels deep; with pack set the blocks and 8-wide nodes are built too.
inline void BuildChain(Bvh* t, const Mesh& m, bool pack) {
  Bvh_clear(t);
  const uint32_t n = m.triangles();
  t->kind = kBvhTriangles;
  t->points = &m.points;
  t->triangle_indices = &m.indices;
  const uint32_t nodes = 2 * n - 1;
  ASSERT_TRUE(IntArray_from_size(&t->order, n));
  FloatArray* prim[] = {&t->prim_min_x, &t->prim_min_y,    &t->prim_min_z,    &t->prim_max_x,   &t->prim_max_y,
                        &t->prim_max_z, &t->prim_centre_x, &t->prim_centre_y, &t->prim_centre_z};
  for (FloatArray* a : prim) ASSERT_TRUE(PodArray_resize(AsPod(a), n));
  for (uint32_t k = 0; k < n; ++k) {
    for (int ax = 0; ax < 3; ++ax) {
      double lo = 1e30, hi = -1e30;
      for (int c = 0; c < 3; ++c) {
        const D3 p = Corner(m, k, c);
        const double v = ax == 0 ? p.x : (ax == 1 ? p.y : p.z);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      prim[ax]->data[k] = static_cast<float>(lo);
      prim[ax + 3]->data[k] = static_cast<float>(hi);
      prim[ax + 6]->data[k] = static_cast<float>((lo + hi) * 0.5);
    }
  }
  FloatArray* nb[] = {&t->node_min_x, &t->node_min_y, &t->node_min_z, &t->node_max_x, &t->node_max_y, &t->node_max_z};
  for (FloatArray* a : nb) ASSERT_TRUE(PodArray_resize(AsPod(a), nodes));
  ASSERT_TRUE(PodArray_resize(AsPod(&t->node_first), nodes));
  ASSERT_TRUE(PodArray_resize(AsPod(&t->node_second), nodes));
  ASSERT_TRUE(PodArray_resize(AsPod(&t->node_size), nodes));
  auto leaf = [&](uint32_t node, uint32_t tri) {
    t->node_first.data[node] = static_cast<int32_t>(tri | kBvhLeafBit);
    t->node_second.data[node] = 1;
    t->node_size.data[node] = 1;
  };
  for (uint32_t k = 0; k + 1 < n; ++k) {
    t->node_first.data[2 * k] = static_cast<int32_t>(2 * k + 1);
    t->node_second.data[2 * k] = static_cast<int32_t>(2 * k + 2);
    t->node_size.data[2 * k] = static_cast<int32_t>(n - k);
    leaf(2 * k + 1, k);
  }
  leaf(2 * n - 2, n - 1);
  t->node_count = nodes;
  t->leaf_count = n;
  t->max_depth = n - 1;
  t->mean_leaf_size = 1.0f;
  ASSERT_EQ(Bvh_refit_nodes(t), 1);
  if (pack) {
    ASSERT_EQ(Bvh_pack_triangles(t), 1);
    ASSERT_EQ(Bvh_build_wide_nodes(t), 1);
  }
}

// A curve set's point list; the tree reads it as the curve set's first
// member.
struct SegmentSet {
  VectorArray points{};
  IntArray starts{}, ends{};
  FloatArray radii{};
  SegmentSet() = default;
  SegmentSet(const SegmentSet&) = delete;
  SegmentSet& operator=(const SegmentSet&) = delete;
  ~SegmentSet() {
    VectorArray_free(&points);
    PodArray_free(AsPod(&starts));
    PodArray_free(AsPod(&ends));
    PodArray_free(AsPod(&radii));
  }
  const Curves* curves() const { return reinterpret_cast<const Curves*>(&points); }
  uint32_t add_point(float x, float y, float z) {
    const uint64_t i = points.count;
    VectorArray_push(&points, Vec3{x, y, z});
    return static_cast<uint32_t>(i);
  }
  void add(uint32_t a, uint32_t b, float r) {
    IntArray_push(&starts, static_cast<int32_t>(a));
    IntArray_push(&ends, static_cast<int32_t>(b));
    FloatArray_push(&radii, r);
  }
  // Builds the tree; the index and radius arrays move into it.
  void build(Bvh* t, uint32_t leaf = 4) {
    const BvhBuildOptions o = Options(0, leaf);
    Bvh_build_segments(t, curves(), &starts, &ends, &radii, nullptr, &o);
  }
};

inline D3 P3(const float* p) { return {p[0], p[1], p[2]}; }

}  // namespace brim::test
