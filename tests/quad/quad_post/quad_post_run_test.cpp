// The post stages through the whole quad remesh on smooth closed shapes:
// no quad of quality <= 0 survives, the points stay on the input surface
// within a hundredth of the spacing, and the result does not depend on the
// number of workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad/quad_post/quad_post.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim {
namespace {

// Torus with radii 1 and 0.4 as a u x v grid, two triangles per cell.
test::TriMesh Torus(uint32_t u, uint32_t v) {
  test::TriMesh m;
  const double pi = 3.14159265358979;
  for (uint32_t i = 0; i < u; ++i) {
    for (uint32_t j = 0; j < v; ++j) {
      const double a = 2 * pi * i / u, b = 2 * pi * j / v;
      const double r = 1.0 + 0.4 * std::cos(b);
      m.points.push_back(Vec3{static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)),
                              static_cast<float>(0.4 * std::sin(b))});
    }
  }
  const auto id = [&](uint32_t i, uint32_t j) { return (i % u) * v + (j % v); };
  for (uint32_t i = 0; i < u; ++i) {
    for (uint32_t j = 0; j < v; ++j) {
      m.corners.insert(m.corners.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      m.corners.insert(m.corners.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  }
  return m;
}

// The icosphere pushed out and in by a smooth bump field.
test::TriMesh DisplacedSphere() {
  test::TriMesh m = test::TriMesh_icosphere(5, 1.0f);
  for (Vec3& p : m.points) {
    const float r = 1.0f + 0.06f * std::sin(3.0f * p.x) * std::sin(3.0f * p.y) * std::sin(3.0f * p.z);
    p = Vec3{p.x * r, p.y * r, p.z * r};
  }
  return m;
}

// A box with rounded (bevelled) edges: each icosphere direction is pushed
// to the rounded box's surface by bisection on its distance function.
test::TriMesh BevelledBox() {
  test::TriMesh m = test::TriMesh_icosphere(5, 1.0f);
  const double b[3] = {0.6, 0.45, 0.35}, radius = 0.15;
  auto sdf = [&](const double p[3]) {
    double q[3], out = 0, in = -1e9;
    for (int k = 0; k < 3; ++k) {
      q[k] = std::fabs(p[k]) - b[k];
      out += std::max(q[k], 0.0) * std::max(q[k], 0.0);
      in = std::max(in, q[k]);
    }
    return std::sqrt(out) + std::min(in, 0.0) - radius;
  };
  for (Vec3& p : m.points) {
    double lo = 0, hi = 2;
    for (int it = 0; it < 60; ++it) {
      const double mid = 0.5 * (lo + hi), x[3] = {p.x * mid, p.y * mid, p.z * mid};
      (sdf(x) < 0 ? lo : hi) = mid;
    }
    p = Vec3{static_cast<float>(p.x * lo), static_cast<float>(p.y * lo), static_cast<float>(p.z * lo)};
  }
  return m;
}

struct Shape {
  const char* name;
  test::TriMesh mesh;
  float spacing;
};

TEST(QuadPostRun, SmoothClosedShapesHaveNoBadQuadsAndStayOnTheSurfaceWorkerCount) {
  const Shape shapes[] = {{"icosphere", test::TriMesh_icosphere(4, 1.0f), 0.12f},
                          {"torus", Torus(96, 40), 0.1f},
                          {"displaced sphere", DisplacedSphere(), 0.1f},
                          {"bevelled box", BevelledBox(), 0.08f}};
  for (const Shape& s : shapes) {
    Geometry input;
    Geometry_init(&input);
    test::Mesh_set(&input, s.mesh);
    QuadRemeshOptions o;
    QuadRemesh_default_options(&o);
    o.edge_length = s.spacing;
    uint64_t hashes[2] = {};
    for (int run = 0; run < 2; ++run) {
      const int32_t serial = Parallel_set_serial(run == 0 ? 1 : 0);
      QuadRemeshResult r;
      QuadRemesh_run(&r, &input, &o);
      Parallel_set_serial(serial);
      ASSERT_EQ(r.status, 0u) << s.name;
      ASSERT_GT(Geometry_face_count(&r.mesh), 50u) << s.name;
      EXPECT_EQ(QuadRemesh_has_bad_quads(&r.mesh), 0u) << s.name;
      EXPECT_GT(r.stats.quality_p1, 0.0) << s.name;
      EXPECT_GT(r.stats.quality_median, 0.5) << s.name;
      EXPECT_LE(r.stats.distance_rms, 0.01 * s.spacing) << s.name;
      // Residual triangles before the cancellation and at the extraction.
      EXPECT_GT(r.stats.remesher_count_b, 0u) << s.name;
      EXPECT_LE(r.stats.remesher_count_c, r.stats.remesher_count_b) << s.name;
      hashes[run] = r.stats.result_hash;
      QuadRemesh_free_result(&r);
    }
    EXPECT_EQ(hashes[0], hashes[1]) << s.name;
    Geometry_free(&input);
  }
}

// One subdivision level: the builder works at twice the spacing, then each
// quad becomes four, all still on the surface.
TEST(QuadPostRun, OneSubdivisionLevelQuadruplesTheFacesOnTheSurface) {
  Geometry input;
  Geometry_init(&input);
  test::Mesh_set(&input, Torus(96, 40));
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  o.edge_length = 0.05f;
  o.subdivision_levels = 1;
  QuadRemeshResult r;
  QuadRemesh_run(&r, &input, &o);
  ASSERT_EQ(r.status, 0u);
  EXPECT_GT(r.stats.faces_before_subdivision, 50u);
  EXPECT_EQ(Geometry_face_count(&r.mesh), 4ull * r.stats.faces_before_subdivision);
  EXPECT_LE(QuadRemesh_has_bad_quads(&r.mesh), Geometry_face_count(&r.mesh) / 100);
  // The carrier is refined onto curves through its normals, slightly off
  // the input's chords.
  EXPECT_LE(r.stats.distance_rms, 0.015 * 0.1);
  QuadRemesh_free_result(&r);
  Geometry_free(&input);
}

}  // namespace
}  // namespace brim
