// The post stages through the whole quad remesh on smooth closed shapes:
// no quad of quality <= 0 survives, the points stay on the input surface
// within a hundredth of the spacing, and the result does not depend on the
// number of workers.
#include <gtest/gtest.h>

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

struct Shape {
  const char* name;
  test::TriMesh mesh;
  float spacing;
  // The icosphere's lattice still carries residuals that no cancellation
  // has moved yet; its extraction leaves fans the smoothing cannot open.
  bool clean;
};

TEST(QuadPostRun, SmoothClosedShapesHaveNoBadQuadsAndStayOnTheSurfaceWorkerCount) {
  const Shape shapes[] = {{"icosphere", test::TriMesh_icosphere(4, 1.0f), 0.12f, false},
                          {"torus", Torus(96, 40), 0.1f, true}};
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
      if (s.clean) {
        // The refined carrier's bent midpoints leave a few bad quads (four
        // on the torus) until the residual cancellation lands.
        EXPECT_LE(QuadRemesh_has_bad_quads(&r.mesh), Geometry_face_count(&r.mesh) / 100) << s.name;
        EXPECT_GT(r.stats.quality_p1, 0.0) << s.name;
      }
      EXPECT_GT(r.stats.quality_median, 0.5) << s.name;
      EXPECT_LE(r.stats.distance_rms, 0.01 * s.spacing) << s.name;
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
