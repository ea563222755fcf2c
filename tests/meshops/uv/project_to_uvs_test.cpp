// Morphing a mesh into its UV layout: seams split first, amount 0 keeps
// every corner where it was, 1 lays the mesh flat on its layout, z lags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "meshops/uv/uv.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Where each corner's point is.
std::vector<Vec3> Corner_positions(const Geometry* g) {
  std::vector<Vec3> out(g->corner_points.count);
  for (size_t c = 0; c < out.size(); ++c)
    out[c] = VectorArray_get(&g->positions, uint64_t(g->corner_points.data[c]));
  return out;
}

// Points after the seam split: one per distinct (u, v) at each point.
uint64_t Distinct_uvs(const Geometry* g) {
  std::map<int32_t, std::set<std::pair<float, float>>> seen;
  for (uint64_t c = 0; c < g->corner_points.count; ++c) {
    const Vec3 uv = VectorArray_get(&g->uvs, c);
    seen[g->corner_points.data[c]].insert({uv.x, uv.y});
  }
  uint64_t total = 0;
  for (const auto& entry : seen) total += entry.second.size();
  return total;
}

TEST(color_uv_ProjectToUvs, AmountZeroOnlySplitsTheSeams) {
  for (float amount : {0.0f, -3.0f, 1e-9f, std::numeric_limits<float>::quiet_NaN()}) {
    Mesh m;
    Mesh_unit_cube(m.get());
    MeshOps_uv_box(m.get());
    const std::vector<Vec3> before = Corner_positions(m.get());
    const uint64_t split = Distinct_uvs(m.get());
    ASSERT_GT(split, 8u);
    MeshOps_project_to_uvs(m.get(), amount);
    EXPECT_EQ(VectorArray_length(&m->positions), split);
    const std::vector<Vec3> after = Corner_positions(m.get());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(Vec3)), 0) << amount;
  }
}

TEST(color_uv_ProjectToUvs, AmountOneLaysTheLayoutFlat) {
  Mesh m;
  Mesh_set(m.get(), PolyMesh_cube(-1.0f, 3.0f));  // centre (1, 1, 1), size 4
  MeshOps_uv_box(m.get());
  MeshOps_project_to_uvs(m.get(), 7.0f);  // clamped to 1
  for (uint64_t c = 0; c < m->corner_points.count; ++c) {
    const Vec3 p = VectorArray_get(&m->positions, uint64_t(m->corner_points.data[c]));
    const Vec3 uv = VectorArray_get(&m->uvs, c);
    EXPECT_FLOAT_EQ(p.z, 1.0f);
    EXPECT_FLOAT_EQ(p.x, (uv.x - 0.5f) * 4.0f + 1.0f);
    EXPECT_FLOAT_EQ(p.y, (uv.y - 0.5f) * 4.0f + 1.0f);
  }
}

// A planar layout of a flat grid is the grid itself; flipping u winds the
// layout clockwise, and v is mirrored so the faces keep facing up.
TEST(color_uv_ProjectToUvs, ClockwiseLayoutIsMirroredInV) {
  for (bool flip : {false, true}) {
    Mesh m;
    Mesh_grid(m.get(), 2, 2, false);  // [0, 2]^2, centre (1, 1, 0)
    MeshOps_uv_planar(m.get(), 2);
    if (flip) MeshOps_uv_flip(m.get(), 1, 0);
    const std::vector<Vec3> before = Corner_positions(m.get());
    MeshOps_project_to_uvs(m.get(), 1.0f);
    const std::vector<Vec3> after = Corner_positions(m.get());
    for (size_t c = 0; c < after.size(); ++c) {
      EXPECT_FLOAT_EQ(after[c].x, flip ? 2.0f - before[c].x : before[c].x);
      EXPECT_FLOAT_EQ(after[c].y, flip ? 2.0f - before[c].y : before[c].y);
    }
  }
}

TEST(color_uv_ProjectToUvs, FlatteningStartsAfterTwelvePercent) {
  Mesh m;
  GridFrame frame;
  frame.size_x = 2.0;
  frame.size_y = 2.0;
  frame.tilt = 0.5;
  Mesh_set(m.get(), PolyMesh_grid(2, 2, frame));
  MeshOps_uv_planar(m.get(), 2);
  const std::vector<Vec3> before = Corner_positions(m.get());
  MeshOps_project_to_uvs(m.get(), 0.1f);
  const std::vector<Vec3> after = Corner_positions(m.get());
  bool moved = false;
  for (size_t c = 0; c < after.size(); ++c) {
    EXPECT_EQ(after[c].z, before[c].z);
    moved = moved || after[c].y != before[c].y;
  }
  EXPECT_TRUE(moved);
}

TEST(color_uv_ProjectToUvs, PointNormalsFollowAndBadUvsStay) {
  Mesh m;
  GridFrame frame;
  frame.tilt = 0.7;
  Mesh_set(m.get(), PolyMesh_grid(3, 3, frame));
  const uint64_t n = VectorArray_length(&m->positions);
  // Per-point UVs; point 5 has a NaN and must stay.
  ASSERT_TRUE(VectorArray_resize(&m->uvs, n));
  for (uint64_t i = 0; i < n; ++i) VectorArray_set(&m->uvs, i, {float(i % 4) / 3, float(i / 4) / 3, 0});
  VectorArray_set(&m->uvs, 5, {std::numeric_limits<float>::quiet_NaN(), 0, 0});
  m->has_uvs = 1;
  ASSERT_TRUE(VectorArray_resize_fill(&m->normals, n, Vec3{0, 0, 0}));
  m->has_normals = 1;
  const Vec3 stay = VectorArray_get(&m->positions, 5);
  MeshOps_project_to_uvs(m.get(), 1.0f);
  EXPECT_EQ(VectorArray_length(&m->positions), n) << "per-point UVs need no split";
  const Vec3 p5 = VectorArray_get(&m->positions, 5);
  EXPECT_EQ(std::memcmp(&p5, &stay, sizeof(Vec3)), 0);
  const Vec3 normal = VectorArray_get(&m->normals, n - 1);  // its faces all moved
  EXPECT_NEAR(std::fabs(normal.z), 1.0f, 1e-5f);
  // Nothing to morph without a channel of a known size.
  Mesh odd;
  Mesh_grid(odd.get(), 1, 1, false);
  ASSERT_TRUE(VectorArray_resize(&odd->uvs, 3));
  odd->has_uvs = 1;
  const std::vector<Vec3> before = Corner_positions(odd.get());
  MeshOps_project_to_uvs(odd.get(), 1.0f);
  const std::vector<Vec3> after = Corner_positions(odd.get());
  EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(Vec3)), 0);
}

}  // namespace
}  // namespace brim::test
