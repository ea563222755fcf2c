// Subdivision with projection on quad grids over a flat surface: the
// limits and refusals before anything changes, the point order of a pass,
// feature midpoints snapped onto a feature line that the surface misses,
// and face centres left to the surface.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad/quad_features/quad_features.h"
#include "quad/quad_post/quad_post.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

struct Grid {
  Geometry mesh, plane;
  Bvh surface;
  QuadRemeshProjector projector;
  QuadRemeshStats stats{};
  Grid(uint32_t nx, uint32_t ny, float line_z) {
    Geometry_init(&mesh);
    Geometry_init(&plane);
    test::Mesh_grid(&mesh, nx, ny, false);
    test::Mesh_grid(&plane, nx, ny, true);
    Bvh_init(&surface);
    BvhBuildOptions bo;
    BvhBuildOptions_init(&bo);
    Bvh_build_triangles(&surface, &plane.positions, &plane.corner_points, &bo);
    // One feature line along y = 0, lifted by line_z off the surface.
    QuadRemesh_init_projector(&projector);
    IntArray es{}, ee{};
    EXPECT_TRUE(VectorArray_push(&projector.segments.positions, Vec3{0, 0, line_z}));
    EXPECT_TRUE(VectorArray_push(&projector.segments.positions, Vec3{static_cast<float>(nx), 0, line_z}));
    EXPECT_TRUE(IntArray_push(&es, 0) && IntArray_push(&ee, 1));
    Bvh_build_segments(&projector.edge_bvh, &projector.segments, &es, &ee, nullptr, nullptr, &bo);
    PodArray_free(AsPod(&es));
    PodArray_free(AsPod(&ee));
  }
  ~Grid() {
    QuadRemesh_free_projector(&projector);
    Bvh_free(&surface);
    Geometry_free(&mesh);
    Geometry_free(&plane);
  }
  uint32_t Run(uint32_t levels, uint32_t max_faces = 0, uint64_t budget = 0) {
    return QuadRemesh_subdivide_and_project(&mesh, &surface, &projector, 1.0, levels, max_faces, budget, &stats);
  }
};

TEST(QuadSubdivide, LimitsAndRefusalsChangeNothing) {
  const struct {
    uint32_t levels, max_faces;
    uint64_t budget;
    uint32_t status;
  } cases[] = {
      {2, 10000, 0, 9},          // 1000 x 16 = 16000 faces
      {2, 16000, 0, 0},          // exactly at the limit
      {1, 0, 512 * 4000 - 1, 9},  // one byte short of 512 a face
      {4, 0, 0, 1},
      {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Grid g(40, 25, 0.0f);  // 1000 quads
    const uint64_t points = g.mesh.positions.count;
    EXPECT_EQ(g.Run(c.levels, c.max_faces, c.budget), c.status) << c.levels << " " << c.max_faces;
    if (c.status != 0 || c.levels == 0) {
      EXPECT_EQ(g.mesh.positions.count, points);
    } else {
      EXPECT_EQ(g.mesh.face_offsets.count - 1, 16000u);
    }
  }
  Grid t(2, 2, 0.0f);
  Geometry tri;
  Geometry_init(&tri);
  test::Mesh_two_triangles(&tri);
  QuadRemeshStats stats{};
  EXPECT_EQ(QuadRemesh_subdivide_and_project(&tri, &t.surface, nullptr, 1.0, 1, 0, 0, &stats), 1u);
  Geometry_free(&tri);
}

// One pass over a 3 x 2 grid: old points keep their indices, then the 17
// edge midpoints, then the 6 face centres; midpoints on y = 0 snap onto the
// lifted feature line, everything else stays on the surface.
TEST(QuadSubdivide, FeatureMidpointsSnapCentresNever) {
  const float lift = 5e-5f;  // inside the end tolerance of 1e-4 of the spacing
  Grid g(3, 2, lift);
  std::vector<Vec3> before;
  for (uint32_t v = 0; v < g.mesh.positions.count; ++v) before.push_back(VectorArray_get(&g.mesh.positions, v));
  ASSERT_EQ(g.Run(1), 0u);
  ASSERT_EQ(g.mesh.positions.count, 12u + 17u + 6u);
  ASSERT_EQ(g.mesh.face_offsets.count - 1, 24u);
  for (uint32_t v = 0; v < 12; ++v) {
    const Vec3 p = VectorArray_get(&g.mesh.positions, v);
    EXPECT_EQ(p.x, before[v].x);
    EXPECT_EQ(p.y, before[v].y);
    EXPECT_EQ(p.z, before[v].z);
  }
  uint32_t snapped = 0;
  for (uint32_t v = 12; v < g.mesh.positions.count; ++v) {
    const Vec3 p = VectorArray_get(&g.mesh.positions, v);
    const bool centre = v >= 12 + 17;
    const bool on_line = p.y == 0.0f;
    if (centre) {
      EXPECT_NE(std::fmod(p.x, 1.0f), 0.0f) << v;  // at a half
      EXPECT_EQ(p.z, 0.0f) << v;
    } else if (on_line) {
      EXPECT_NEAR(p.z, lift, 1e-9f) << v;
      ++snapped;
    } else {
      EXPECT_EQ(p.z, 0.0f) << v;
    }
  }
  EXPECT_EQ(snapped, 3u);
  EXPECT_NEAR(g.stats.quality_median, 1.0, 1e-6);
  EXPECT_NEAR(g.stats.quality_p1, 1.0, 1e-6);
  EXPECT_LT(g.stats.distance_max, 1e-4);
}

}  // namespace
}  // namespace brim
