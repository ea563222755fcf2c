// Outline sets, context holders and mesh loading for the surface sampler
// tests; the meshes themselves come from tests/support.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/curves/curves.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "spatial/sampler/sampler.h"
#include "support/array_fixtures.h"
#include "support/random.h"
#include "support/shapes.h"

namespace brim::test {

inline float BitsToFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
inline uint32_t FloatToBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The same mesh with its coordinates permuted so that the flat axis is
// `axis` (0: x, 1: y, 2: z).
inline TriMesh RotateFlatAxis(TriMesh m, int axis) {
  auto swap = [&](Vec3& p) {
    if (axis == 0) p = Vec3{p.z, p.x, p.y};
    if (axis == 1) p = Vec3{p.x, p.z, p.y};
  };
  for (Vec3& p : m.points) swap(p);
  for (Vec3& n : m.normals) swap(n);
  return m;
}

// A context freed on scope exit.
struct Context {
  PoissonSamplerContext* ctx;
  Context() : ctx(PoissonSamplerContext_create()) {}
  ~Context() { PoissonSamplerContext_free(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  PoissonSamplerContext* operator->() { return ctx; }
  PoissonSamplerContext* get() { return ctx; }
};

// Loads `m` into ctx with the setter its normals call for.
inline void Load(PoissonSamplerContext* ctx, const TriMesh& m) {
  VectorArray p, n;
  IntArray idx;
  ToVectorArray(m.points, &p);
  ToVectorArray(m.normals, &n);
  ToIntArray(m.corners, &idx);
  if (m.vertex_normals) {
    PoissonSamplerContext_set_mesh_vertex_normals(ctx, &p, &n, &idx);
  } else {
    PoissonSamplerContext_set_mesh(ctx, &p, &n, &idx);
  }
  VectorArray_free(&p);
  VectorArray_free(&n);
  PodArray_free(AsPod(&idx));
}

// A curve set freed on scope exit; each added curve is a polyline.
struct CurveSet {
  Curves c;
  CurveSet() { Curves_init(&c); }
  ~CurveSet() { Curves_free(&c); }
  CurveSet(const CurveSet&) = delete;
  CurveSet& operator=(const CurveSet&) = delete;
  Curves* get() { return &c; }
  // Adds a curve through (u, v) points lying in the plane of `axis` at
  // height 0 (axis 2: (u, v, 0); 1: (u, 0, v); 0: (0, u, v)).
  void add(const std::vector<std::pair<float, float>>& uv, int axis = 2, bool closed = true) {
    for (const auto& [u, v] : uv) {
      Vec3 p = axis == 2 ? Vec3{u, v, 0} : (axis == 1 ? Vec3{u, 0, v} : Vec3{0, u, v});
      ASSERT_EQ(VectorArray_push(&c.positions, p), 1);
    }
    ASSERT_EQ(IntArray_push(&c.offsets, static_cast<int32_t>(c.positions.x.count)), 1);
    ASSERT_EQ(IntArray_push(&c.closed, closed ? 1 : 0), 1);
  }
  void add3(const std::vector<Vec3>& pts, bool closed = false) {
    for (const Vec3& p : pts) ASSERT_EQ(VectorArray_push(&c.positions, p), 1);
    ASSERT_EQ(IntArray_push(&c.offsets, static_cast<int32_t>(c.positions.x.count)), 1);
    ASSERT_EQ(IntArray_push(&c.closed, closed ? 1 : 0), 1);
  }
};

// Samples freed on scope exit.
struct Samples {
  PoissonSamples s;
  Samples() { PoissonSamples_init(&s); }
  ~Samples() { PoissonSamples_free(&s); }
  Samples(const Samples&) = delete;
  Samples& operator=(const Samples&) = delete;
  PoissonSamples* get() { return &s; }
};

// Runs f with every loop of the process forced inline.
template <class F>
void Serially(F&& f) {
  const int32_t previous = Parallel_set_serial(1);
  f();
  Parallel_set_serial(previous);
}

// The profile's stage names, in order.
inline std::vector<std::string> ProfileStages() {
  std::vector<char> buf(1 << 16);
  PoissonSamplerProfile_format(buf.data(), buf.size());
  std::vector<std::string> names;
  const char* p = buf.data();
  while (*p) {
    const char* end = std::strchr(p, '\n');
    std::string line(p, end ? end - p : std::strlen(p));
    const size_t a = line.find_first_not_of(' ');
    const size_t b = line.find(' ', a);
    if (a != std::string::npos) names.push_back(line.substr(a, b - a));
    if (!end) break;
    p = end + 1;
  }
  return names;
}

// Even-odd containment in double precision, the tests' own oracle.
inline bool InsidePolygon(const std::vector<std::pair<float, float>>& poly, double u, double v) {
  bool inside = false;
  for (size_t j = 0, i = poly.size() - 1; j < poly.size(); i = j++) {
    const double uj = poly[j].first, vj = poly[j].second, ui = poly[i].first, vi = poly[i].second;
    if ((vj > v) != (vi > v) && u < (ui - uj) * (v - vj) / (vi - vj) + uj) inside = !inside;
  }
  return inside;
}

// Distance from (u, v) to the polygon's boundary.
inline double BoundaryDistance(const std::vector<std::pair<float, float>>& poly, double u, double v) {
  double best = 1e300;
  for (size_t j = 0, i = poly.size() - 1; j < poly.size(); i = j++) {
    const double ax = poly[i].first, ay = poly[i].second, bx = poly[j].first, by = poly[j].second;
    const double dx = bx - ax, dy = by - ay;
    double t = ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    best = std::fmin(best, std::hypot(u - (ax + t * dx), v - (ay + t * dy)));
  }
  return best;
}

}  // namespace brim::test
