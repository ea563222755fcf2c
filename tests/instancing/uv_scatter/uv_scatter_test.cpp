// The UV scatter: the stratified grid at sub-triangle centroids and its
// limits, spherical UVs on a private copy, sampled instances on the
// surface with the interpolated point normal, and the sampler's spacing
// kept when UVs equal the plane's coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "geometry/record/geometry.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/uniform_scatter/uniform_scatter.h"
#include "instancing/uv_scatter/uv_scatter.h"
#include "spatial/sampler/sampler_pass.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;
using test::TestSet;

ScatterOptions Grid(uint32_t g) {
  ScatterOptions o;
  ScatterOptions_init(&o);
  o.uv_subdivisions = g;
  return o;
}

Vec3 Mid(Vec3 a, Vec3 b) { return Vec3_scale(Vec3_add(a, b), 0.5f); }
Vec3 Centroid(Vec3 a, Vec3 b, Vec3 c) { return Vec3_scale(Vec3_add(Vec3_add(a, b), c), 1.0f / 3.0f); }

// The centroids of the four halved-edge sub-triangles of (a, b, c).
std::vector<Vec3> Quarters(Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 ab = Mid(a, b), bc = Mid(b, c), ca = Mid(c, a);
  return {Centroid(a, ab, ca), Centroid(ab, b, bc), Centroid(ca, bc, c), Centroid(ab, bc, ca)};
}

bool Has(const std::vector<Vec3>& ps, Vec3 q) {
  return std::any_of(ps.begin(), ps.end(), [&](Vec3 p) { return Vec3_distance(p, q) < 1e-5f; });
}

TEST(UvScatter, TwoSubdivisionsPutFourInstancesAtTheSubTriangleCentroids) {
  Mesh m;
  test::Mesh_set(m.get(), {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {3, 3, 1}}, {{0, 1, 2}, {2, 1, 3}});
  const ScatterOptions o = Grid(2);
  TestSet out;
  ASSERT_EQ(Instancing_uv_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  ASSERT_EQ(out->points.count, 8u);
  const Vec3 p0{0, 0, 0}, p1{3, 0, 0}, p2{0, 3, 0}, p3{3, 3, 1};
  std::vector<Vec3> got;
  for (uint64_t i = 0; i < 8; ++i) got.push_back(VectorArray_get(&out->points.positions, i));
  const std::vector<Vec3> first(got.begin(), got.begin() + 4), second(got.begin() + 4, got.end());
  for (Vec3 q : Quarters(p0, p1, p2)) EXPECT_TRUE(Has(first, q));
  for (Vec3 q : Quarters(p2, p1, p3)) EXPECT_TRUE(Has(second, q));
  for (uint64_t i = 0; i < 8; ++i) {
    EXPECT_EQ(out->source_index.data[i], -1);
    EXPECT_EQ(VectorArray_get(&out->points.scales, i).x, 1.0f);
  }
  // max_count stops in the middle of the second triangle.
  ScatterOptions capped = o;
  capped.max_count = 6;
  TestSet six;
  ASSERT_EQ(Instancing_uv_scatter(m.get(), nullptr, 0, &capped, six.get()), 1);
  ASSERT_EQ(six->points.count, 6u);
  for (uint64_t i = 4; i < 6; ++i) EXPECT_TRUE(Has(Quarters(p2, p1, p3), VectorArray_get(&six->points.positions, i)));
}

TEST(UvScatter, SubdivisionsAbove64ActAs64) {
  Mesh m;
  test::Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const ScatterOptions a = Grid(64), b = Grid(65);
  TestSet ra, rb;
  ASSERT_EQ(Instancing_uv_scatter(m.get(), nullptr, 0, &a, ra.get()), 1);
  ASSERT_EQ(Instancing_uv_scatter(m.get(), nullptr, 0, &b, rb.get()), 1);
  EXPECT_EQ(ra->points.count, 64u * 64u);
  EXPECT_EQ(test::Xs(ra->points.positions), test::Xs(rb->points.positions));
}

// Brute force: distance from p to triangle (a, b, c) in double, by
// projecting onto the plane and falling back to the three edges.
double SegmentDistance(const double p[3], const double a[3], const double b[3]) {
  double ab[3], ap[3];
  for (int k = 0; k < 3; ++k) ab[k] = b[k] - a[k], ap[k] = p[k] - a[k];
  const double l = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  double t = l > 0 ? (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / l : 0;
  t = std::clamp(t, 0.0, 1.0);
  double d = 0;
  for (int k = 0; k < 3; ++k) d += (ap[k] - t * ab[k]) * (ap[k] - t * ab[k]);
  return std::sqrt(d);
}

// Distance to the triangle and the barycentric weights of the projection.
double TriangleDistance(const double p[3], const double a[3], const double b[3], const double c[3], double w[3]) {
  double e1[3], e2[3], q[3];
  for (int k = 0; k < 3; ++k) e1[k] = b[k] - a[k], e2[k] = c[k] - a[k], q[k] = p[k] - a[k];
  auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  const double aa = dot(e1, e1), bb = dot(e1, e2), cc = dot(e2, e2), det = aa * cc - bb * bb;
  const double u = (cc * dot(q, e1) - bb * dot(q, e2)) / det, v = (aa * dot(q, e2) - bb * dot(q, e1)) / det;
  w[0] = 1 - u - v, w[1] = u, w[2] = v;
  if (u >= 0 && v >= 0 && u + v <= 1) {
    double d = 0;
    for (int k = 0; k < 3; ++k) {
      const double r = q[k] - u * e1[k] - v * e2[k];
      d += r * r;
    }
    return std::sqrt(d);
  }
  return std::min({SegmentDistance(p, a, b), SegmentDistance(p, b, c), SegmentDistance(p, c, a)});
}

TEST(UvScatter, SampledInstancesLieOnTheSurfaceWithTheInterpolatedNormal) {
  Mesh m;
  test::Mesh_uv_sphere(m.get(), 8, 12, 2.0f);
  // Own point normals, radial, so the interpolation is checkable.
  const uint64_t n = Geometry_point_count(m.get());
  ASSERT_TRUE(VectorArray_resize(&m->normals, n));
  for (uint64_t i = 0; i < n; ++i) VectorArray_set(&m->normals, i, Vec3_normalize(VectorArray_get(&m->positions, i)));
  m->has_normals = 1;
  ASSERT_EQ(m->has_uvs, 0u);
  ScatterOptions o = Grid(1);
  o.density = 0.2f;
  TestSet out;
  ASSERT_EQ(Instancing_uv_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  EXPECT_EQ(m->has_uvs, 0u);  // the spherical UVs went to a private copy
  ASSERT_GT(out->points.count, 20u);
  const test::FaceList faces = test::Mesh_faces(m.get());
  for (uint64_t i = 0; i < out->points.count; ++i) {
    const Vec3 p = VectorArray_get(&out->points.positions, i);
    const double q[3] = {p.x, p.y, p.z};
    double best = INFINITY;
    Vec3 normal{};
    for (const auto& f : faces)
      for (size_t k = 2; k < f.size(); ++k) {
        const uint32_t ids[3] = {f[0], f[k - 1], f[k]};
        double c[3][3], w[3];
        for (int j = 0; j < 3; ++j) {
          const Vec3 v = VectorArray_get(&m->positions, ids[j]);
          c[j][0] = v.x, c[j][1] = v.y, c[j][2] = v.z;
        }
        const double d = TriangleDistance(q, c[0], c[1], c[2], w);
        if (d < best) {
          best = d;
          normal = Vec3{0, 0, 0};
          for (int j = 0; j < 3; ++j)
            normal = Vec3_add(normal, Vec3_scale(VectorArray_get(&m->normals, ids[j]), static_cast<float>(w[j])));
        }
      }
    EXPECT_LT(best, 1e-5) << i;
    const Vec3 got = VectorArray_get(&out->points.normals, i);
    EXPECT_GT(Vec3_dot(got, Vec3_normalize(normal)), 1.0f - 1e-4f) << i;
  }
}

TEST(UvScatter, UvsEqualToThePlaneKeepTheSamplersSpacing) {
  Mesh m;
  test::Mesh_grid(m.get(), 10, 10, true);
  const uint64_t n = Geometry_point_count(m.get());
  ASSERT_TRUE(VectorArray_resize(&m->uvs, n));
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(&m->positions, i);
    VectorArray_set(&m->uvs, i, Vec3{p.x, p.y, 0});
  }
  m->has_uvs = 1;
  ScatterOptions o = Grid(0);
  o.density = 0.3f;
  TestSet out;
  ASSERT_EQ(Instancing_uv_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  // The same sampler straight on the plane, which is its own UV layout.
  PoissonSamplerOptions s;
  PoissonSamplerOptions_init(&s);
  s.density = o.density;
  s.seed = o.seed;
  s.trials_per_cell = 10;
  PoissonSamples direct;
  PoissonSamples_init(&direct);
  PoissonSampler_sample_geometry(m.get(), &s, &direct);
  auto closest = [](const VectorArray& v, uint64_t count) {
    double best = INFINITY;
    for (uint64_t i = 0; i < count; ++i)
      for (uint64_t j = i + 1; j < count; ++j)
        best = std::min(best, static_cast<double>(Vec3_distance(VectorArray_get(&v, i), VectorArray_get(&v, j))));
    return best;
  };
  ASSERT_GT(direct.count, 10u);
  ASSERT_GT(out->points.count, 10u);
  EXPECT_GE(closest(out->points.positions, out->points.count), 0.999 * closest(direct.positions, direct.count));
  for (uint64_t i = 0; i < out->points.count; ++i) EXPECT_EQ(VectorArray_get(&out->points.positions, i).z, 0.0f);
  PoissonSamples_free(&direct);
}

TEST(UvScatter, SampledModeRekeysTheSharedSamplerCache) {
  Mesh m;
  test::Mesh_grid(m.get(), 6, 6, false);
  ScatterOptions o = Grid(1);
  o.density = 0.2f;
  auto key = [] {
    ScatterSamplerState& state = ScatterSamplerState_get();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.cache ? PoissonSamplerCache_key(state.cache) : 0;
  };
  TestSet a, b, c;
  ASSERT_EQ(Instancing_uniform_scatter(m.get(), nullptr, 0, &o, a.get()), 1);
  const uint64_t surface = key();
  ASSERT_EQ(Instancing_uv_scatter(m.get(), nullptr, 0, &o, b.get()), 1);
  const uint64_t layout = key();
  EXPECT_NE(layout, surface);
  ASSERT_EQ(Instancing_uniform_scatter(m.get(), nullptr, 0, &o, c.get()), 1);
  EXPECT_EQ(key(), surface);
  // The grid mode leaves the cache alone.
  const ScatterOptions g = Grid(3);
  TestSet d;
  ASSERT_EQ(Instancing_uv_scatter(m.get(), nullptr, 0, &g, d.get()), 1);
  EXPECT_EQ(key(), surface);
}

TEST(UvScatter, FailuresLeaveTheResultUntouched) {
  Mesh empty;
  TestSet out(2);
  EXPECT_EQ(Instancing_uv_scatter(empty.get(), nullptr, 0, nullptr, out.get()), 0);
  EXPECT_EQ(Instancing_uv_scatter(nullptr, nullptr, 0, nullptr, out.get()), 0);
  EXPECT_EQ(out->points.count, 2u);
}

}  // namespace
}  // namespace brim
