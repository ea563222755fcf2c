// Point sets built in code, a brute-force hull oracle for small sets and the
// invariants every hull must satisfy, for the hull tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/hull/hull.h"
#include "support/array_fixtures.h"
#include "support/random.h"

namespace brim {
namespace hulltest {

using P3 = std::array<float, 3>;

using Points = test::PointArray;

// The two outputs of a build, freed on scope exit.
struct Hull {
  VectorArray vertices;
  IntArray triangles;
  int ok = 0;
  Hull() {
    VectorArray_init(&vertices);
    PodArray_init(AsPod(&triangles));
  }
  Hull(const std::vector<P3>& pts, uint32_t cap, uint32_t flags, const SupportIndex* support = nullptr) : Hull() {
    Points p(pts);
    ok = ConvexHull_build(&p.v, cap, flags, support, &vertices, &triangles);
  }
  ~Hull() {
    VectorArray_free(&vertices);
    PodArray_free(AsPod(&triangles));
  }
  Hull(const Hull&) = delete;
  Hull& operator=(const Hull&) = delete;
  size_t vertex_count() const { return vertices.x.count; }
  size_t triangle_count() const { return triangles.count / 3; }
  P3 vertex(size_t i) const { return {vertices.x.data[i], vertices.y.data[i], vertices.z.data[i]}; }
  std::array<uint32_t, 3> triangle(size_t t) const {
    return {static_cast<uint32_t>(triangles.data[3 * t]), static_cast<uint32_t>(triangles.data[3 * t + 1]),
            static_cast<uint32_t>(triangles.data[3 * t + 2])};
  }
  std::vector<P3> vertex_list() const {
    std::vector<P3> out;
    for (size_t i = 0; i < vertex_count(); ++i) out.push_back(vertex(i));
    return out;
  }
  std::vector<int32_t> triangle_list() const {
    return std::vector<int32_t>(triangles.data, triangles.data + triangles.count);
  }
};

// ------------------------------------------------------------ point sets

// Uniform in the ball of the given radius (rejection from the cube).
inline std::vector<P3> Ball(size_t n, uint64_t seed, float radius = 1.0f) {
  test::Rng rng(seed);
  std::vector<P3> out;
  while (out.size() < n) {
    const double x = rng.uniform_double(-1.0, 1.0), y = rng.uniform_double(-1.0, 1.0),
                 z = rng.uniform_double(-1.0, 1.0);
    if (x * x + y * y + z * z > 1.0) continue;
    out.push_back({static_cast<float>(x * radius), static_cast<float>(y * radius), static_cast<float>(z * radius)});
  }
  return out;
}

// Uniform on the sphere of the given radius (normalised Gaussian triples).
inline std::vector<P3> Sphere(size_t n, uint64_t seed, float radius = 1.0f) {
  test::Rng rng(seed);
  std::vector<P3> out;
  while (out.size() < n) {
    const double x = rng.normal(), y = rng.normal(), z = rng.normal();
    const double len = std::sqrt(x * x + y * y + z * z);
    if (len < 1e-9) continue;
    out.push_back({static_cast<float>(x / len * radius), static_cast<float>(y / len * radius),
                   static_cast<float>(z / len * radius)});
  }
  return out;
}

// The 8 corners of [-1, 1]^3 at positions spread among interior points.
inline std::vector<P3> CubeWithInterior(size_t interior, uint64_t seed) {
  test::Rng rng(seed);
  std::vector<P3> out;
  for (size_t i = 0; i < interior; ++i) {
    const double x = rng.uniform_double(-0.999, 0.999), y = rng.uniform_double(-0.999, 0.999),
                 z = rng.uniform_double(-0.999, 0.999);
    out.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
  }
  for (int c = 0; c < 8; ++c) {
    const P3 corner{c & 1 ? 1.0f : -1.0f, c & 2 ? 1.0f : -1.0f, c & 4 ? 1.0f : -1.0f};
    out.insert(out.begin() + static_cast<long>((c * 7919u) % (out.size() + 1)), corner);
  }
  return out;
}

// ------------------------------------------------------------ oracle

struct D3 {
  double x, y, z;
};
inline D3 ToD(const P3& p) { return {p[0], p[1], p[2]}; }
inline D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Indices of the points that are vertices of the hull (extreme points),
// by enumerating every supporting plane through three points; on a plane
// holding more points only the strict corners of their 2D hull count.
inline std::set<uint32_t> BruteHullVertices(const std::vector<P3>& pts, double tol) {
  const size_t n = pts.size();
  std::vector<D3> p;
  for (const P3& q : pts) p.push_back(ToD(q));
  std::set<uint32_t> out;
  std::set<std::vector<size_t>> planes;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      for (size_t k = j + 1; k < n; ++k) {
        D3 nrm = Cross(Sub(p[j], p[i]), Sub(p[k], p[i]));
        const double len = std::sqrt(Dot(nrm, nrm));
        if (len < 1e-12) continue;
        nrm = {nrm.x / len, nrm.y / len, nrm.z / len};
        bool pos = false, neg = false;
        std::vector<size_t> on;
        for (size_t m = 0; m < n && !(pos && neg); ++m) {
          const double dist = Dot(nrm, Sub(p[m], p[i]));
          if (dist > tol)
            pos = true;
          else if (dist < -tol)
            neg = true;
          else
            on.push_back(m);
        }
        if (pos && neg) continue;
        if (on.size() == 3) {
          out.insert(static_cast<uint32_t>(i));
          out.insert(static_cast<uint32_t>(j));
          out.insert(static_cast<uint32_t>(k));
          continue;
        }
        if (!planes.insert(on).second) continue;  // each plane once
        // Strict 2D hull of the coplanar points (monotone chain).
        D3 u = Sub(p[j], p[i]);
        const double ul = std::sqrt(Dot(u, u));
        u = {u.x / ul, u.y / ul, u.z / ul};
        const D3 w = Cross(nrm, u);
        std::vector<std::pair<std::pair<double, double>, size_t>> q;
        for (size_t m : on) q.push_back({{Dot(Sub(p[m], p[i]), u), Dot(Sub(p[m], p[i]), w)}, m});
        std::sort(q.begin(), q.end());
        auto cross = [](const std::pair<double, double>& o, const std::pair<double, double>& a,
                        const std::pair<double, double>& b) {
          return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
        };
        std::vector<size_t> hull;
        for (int pass = 0; pass < 2; ++pass) {
          const size_t base = hull.size();
          for (size_t s = 0; s < q.size(); ++s) {
            const auto& cur = pass == 0 ? q[s] : q[q.size() - 1 - s];
            while (hull.size() >= base + 2 &&
                   cross(q[hull[hull.size() - 2]].first, q[hull.back()].first, cur.first) <= tol)
              hull.pop_back();
            hull.push_back(pass == 0 ? s : q.size() - 1 - s);
          }
          hull.pop_back();
        }
        for (size_t h : hull) out.insert(static_cast<uint32_t>(q[h].second));
      }
    }
  }
  return out;
}

// Input index of every hull vertex (the first input point with the same
// coordinates); -1 when a vertex is not an input point.
inline std::vector<int64_t> VertexSources(const Hull& h, const std::vector<P3>& pts) {
  std::map<P3, int64_t> first;
  for (size_t i = 0; i < pts.size(); ++i) first.emplace(pts[i], static_cast<int64_t>(i));
  std::vector<int64_t> out;
  for (size_t v = 0; v < h.vertex_count(); ++v) {
    auto it = first.find(h.vertex(v));
    out.push_back(it == first.end() ? -1 : it->second);
  }
  return out;
}

// Largest extent of the points' bounding box.
inline double Extent(const std::vector<P3>& pts) {
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const P3& p : pts) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], static_cast<double>(p[a]));
      hi[a] = std::max(hi[a], static_cast<double>(p[a]));
    }
  }
  return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
}

// How far the worst point sticks out past any triangle's plane (0 inside).
inline double MaxExcess(const Hull& h, const std::vector<P3>& pts) {
  double worst = 0;
  for (size_t t = 0; t < h.triangle_count(); ++t) {
    const auto tri = h.triangle(t);
    const D3 a = ToD(h.vertex(tri[0])), b = ToD(h.vertex(tri[1])), c = ToD(h.vertex(tri[2]));
    D3 n = Cross(Sub(b, a), Sub(c, a));
    const double len = std::sqrt(Dot(n, n));
    if (len == 0) continue;
    n = {n.x / len, n.y / len, n.z / len};
    for (const P3& p : pts) worst = std::max(worst, Dot(n, Sub(ToD(p), a)));
  }
  return worst;
}

// A closed, outward, convex triangle mesh: every directed edge once with its
// twin, Euler characteristic 2, every vertex used, triangles sorted with the
// smallest index first, each face's normal away from the vertex centroid and
// every vertex on or below every face plane.
inline void ExpectClosedConvex(const Hull& h, double tol) {
  const size_t V = h.vertex_count(), T = h.triangle_count();
  ASSERT_GE(V, 4u);
  ASSERT_GE(T, 4u);
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  std::vector<int> used(V, 0);
  for (size_t t = 0; t < T; ++t) {
    const auto tri = h.triangle(t);
    for (int k = 0; k < 3; ++k) {
      ASSERT_LT(tri[k], V);
      used[tri[k]] = 1;
      ++edges[{tri[k], tri[(k + 1) % 3]}];
    }
    EXPECT_TRUE(tri[0] < tri[1] && tri[0] < tri[2]) << "triangle " << t;
    if (t > 0) {
      EXPECT_LT(h.triangle(t - 1), tri) << "triangle order at " << t;
    }
  }
  for (const auto& [e, count] : edges) {
    EXPECT_EQ(count, 1) << "edge " << e.first << "-" << e.second;
    auto twin = edges.find({e.second, e.first});
    EXPECT_TRUE(twin != edges.end() && twin->second == 1) << "edge " << e.first << "-" << e.second;
  }
  EXPECT_EQ(static_cast<int64_t>(V) - static_cast<int64_t>(edges.size() / 2) + static_cast<int64_t>(T), 2);
  EXPECT_EQ(std::count(used.begin(), used.end(), 1), static_cast<long>(V));
  D3 c{0, 0, 0};
  for (size_t v = 0; v < V; ++v) {
    const D3 p = ToD(h.vertex(v));
    c = {c.x + p.x / V, c.y + p.y / V, c.z + p.z / V};
  }
  for (size_t t = 0; t < T; ++t) {
    const auto tri = h.triangle(t);
    const D3 a = ToD(h.vertex(tri[0])), b = ToD(h.vertex(tri[1])), cc = ToD(h.vertex(tri[2]));
    const D3 n = Cross(Sub(b, a), Sub(cc, a));
    EXPECT_GT(Dot(n, Sub(a, c)), 0) << "face " << t << " faces inward";
  }
  EXPECT_LE(MaxExcess(h, h.vertex_list()), tol);
}

}  // namespace hulltest
}  // namespace brim
