// The relaxation: a slack cable hanging freely sags with its ends kept bit
// for bit and its segments near their rest lengths; without colliders any
// mode but 1 does nothing; resting on a flat top and on the ground; a kink
// opened to the bend limit; refused scratch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/polyline_limits/cable_polyline_limits.h"
#include "cables/relax/cable_relax.h"
#include "cables/support/cable_scene_fixture.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::CableTestMesh;
using test::CableTestScene;

const float kUp[3] = {0, 1, 0};

// A straight level cable from (-half, y, 0) to (half, y, 0), with rest
// lengths `slack` times its segments.
struct Line {
  std::vector<float> x, y, z, arc;
  Line(uint32_t n, float half, float height, float slack) : x(n), y(n, height), z(n, 0.0f), arc(n) {
    for (uint32_t i = 0; i < n; ++i) {
      x[i] = -half + 2 * half * float(i) / float(n - 1);
      arc[i] = slack * (x[i] + half);
    }
  }
  uint32_t n() const { return uint32_t(x.size()); }
};

TEST(CableRelax, HangingFreelySagsAndKeepsItsEnds) {
  CableTestScene s({});
  Line c(33, 2.0f, 1.0f, 1.3f);
  const Line before = c;
  ASSERT_EQ(CableBuilder_relax(&s.scene, kUp, 0.01f, c.x.data(), c.y.data(), c.z.data(), c.n(), 0, c.arc.data(), 1,
                               nullptr, 1),
            1);
  EXPECT_EQ(memcmp(&c.x[0], &before.x[0], 4), 0);
  EXPECT_EQ(memcmp(&c.y[0], &before.y[0], 4), 0);
  EXPECT_EQ(memcmp(&c.x[32], &before.x[32], 4), 0);
  EXPECT_EQ(memcmp(&c.y[32], &before.y[32], 4), 0);
  EXPECT_LT(c.y[16], 0.9f);  // it sags
  for (uint32_t i = 1; i < c.n(); ++i) {
    const float rest = c.arc[i] - c.arc[i - 1];
    const float len = std::hypot(c.x[i] - c.x[i - 1], c.y[i] - c.y[i - 1], c.z[i] - c.z[i - 1]);
    EXPECT_GE(len, 0.3f * rest) << i;
    EXPECT_LE(len, 1.02f * rest) << i;
  }
  for (uint32_t i = 1; i + 1 < c.n(); ++i) EXPECT_LT(c.y[i], 1.0f) << i;
}

TEST(CableRelax, WithoutCollidersOnlyModeOneRelaxes) {
  CableTestMesh floor;
  floor.floor_square(0.0f, 10.0f);
  CableTestScene s({&floor}, {0, 1, 0}, true, -1.0f);
  for (int32_t mode : {0, 2, 3, -1}) {
    Line c(20, 2.0f, 1.0f, 1.3f);
    const Line before = c;
    EXPECT_EQ(CableBuilder_relax(&s.scene, kUp, 0.01f, c.x.data(), c.y.data(), c.z.data(), c.n(), 0, c.arc.data(),
                                 mode, nullptr, 1),
              0)
        << mode;
    EXPECT_EQ(c.y, before.y);
  }
  Line c(20, 2.0f, 1.0f, 1.3f);
  EXPECT_EQ(CableBuilder_relax(nullptr, kUp, 0.01f, c.x.data(), c.y.data(), c.z.data(), c.n(), 0, nullptr, 1, nullptr, 1),
            0);
  EXPECT_EQ(CableBuilder_relax(&s.scene, kUp, 0.01f, c.x.data(), c.y.data(), c.z.data(), 2, 0, nullptr, 1, nullptr, 1),
            0);
  std::vector<float> same(20, 3.0f);  // all points at one place: no rest length
  EXPECT_EQ(CableBuilder_relax(&s.scene, kUp, 0.01f, same.data(), same.data(), same.data(), 20, 0, nullptr, 1, nullptr,
                               1),
            0);
}

TEST(CableRelax, RestingOnAFlatTopAndOnTheGround) {
  const float r = 0.02f;
  for (int ground = 0; ground < 2; ++ground) {
    CableTestMesh floor;
    floor.floor_square(0.0f, 10.0f);
    std::vector<const CableTestMesh*> meshes;
    if (!ground) meshes.push_back(&floor);
    CableTestScene s(meshes, {0, 1, 0}, ground == 1, 0.0f);
    Line c(41, 1.0f, 0.1f, 1.4f);
    std::vector<uint8_t> marks(41, 0);
    marks[0] = 5;  // an end's mark is left alone
    ASSERT_EQ(CableBuilder_relax(&s.scene, kUp, r, c.x.data(), c.y.data(), c.z.data(), c.n(), 0, c.arc.data(), 1,
                                 marks.data(), 7),
              1);
    EXPECT_EQ(marks[0], 5);
    // The slack lies on the surface: the middle rests there, marked.
    EXPECT_EQ(marks[20], 7) << ground;
    EXPECT_GE(c.y[20], (ground ? 1.0f : 1.0f) * r - 1e-6f) << ground;
    EXPECT_LE(c.y[20], 1.1f * r) << ground;
    for (uint32_t i = 1; i + 1 < c.n(); ++i) EXPECT_GE(c.y[i], r - 1e-6f) << ground << " " << i;
  }
}

TEST(CableRelax, AKinkIsOpenedToTheBendLimit) {
  CableTestScene s({});
  // A taut zig-zag: a sharp corner in the middle, no slack to sag with.
  const uint32_t n = 21;
  std::vector<float> x(n), y(n), z(n, 0.0f);
  for (uint32_t i = 0; i < n; ++i) {
    x[i] = 0.1f * float(i);
    y[i] = i <= 10 ? 0.05f * float(i) : 0.05f * float(20 - i);
  }
  const float r = 0.02f;
  EXPECT_GT(CableBuilder_bend_excess(x.data(), y.data(), z.data(), n, 16 * r, nullptr, 1.15f), 1.15f);
  ASSERT_EQ(CableBuilder_relax(&s.scene, kUp, r, x.data(), y.data(), z.data(), n, 0, nullptr, 1, nullptr, 1), 1);
  EXPECT_LT(CableBuilder_bend_excess(x.data(), y.data(), z.data(), n, 16 * r, nullptr, 1.15f), 1.15f);
}

TEST(CableRelax, RefusedScratchLeavesTheCableAlone) {
  CableTestScene s({});
  Line c(129, 2.0f, 1.0f, 1.3f);
  const Line before = c;
  {
    test::HeapFailScope fail(1);
    EXPECT_EQ(CableBuilder_relax(&s.scene, kUp, 0.01f, c.x.data(), c.y.data(), c.z.data(), c.n(), 0, c.arc.data(), 1,
                                 nullptr, 1),
              0);
    EXPECT_TRUE(fail.refused());
  }
  EXPECT_EQ(c.y, before.y);
  EXPECT_EQ(CableBuilder_relax(&s.scene, kUp, 0.01f, c.x.data(), c.y.data(), c.z.data(), c.n(), 0, c.arc.data(), 1,
                               nullptr, 1),
            1);
  EXPECT_LT(c.y[64], 0.9f);
}

}  // namespace
}  // namespace brim
