// Draping: a cable sagging through a box top ends on it at 1.02 r without
// relaxation (its ends kept, its length held) and clear of it with
// relaxation (FCL as the oracle); the ground, the free end, surfaces out of
// reach, nothing to touch, short cables, the stack and heap paths and a
// refused scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cables/drape/cable_drape.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/support/cable_fcl.h"
#include "cables/support/cable_scene_fixture.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::CableTestMesh;
using test::CableTestScene;

const float kUp[3] = {0, 1, 0};
constexpr float kTop = 1.0f;  // the box top

// A parabola from (-4, 1.5) to (4, 1.5) through (0, low).
struct Cable {
  std::vector<float> x, y, z;
  Cable(uint32_t n, float low) : x(n), y(n), z(n, 0.0f) {
    for (uint32_t i = 0; i < n; ++i) {
      x[i] = -4.0f + 8.0f * float(i) / float(n - 1);
      y[i] = low + (1.5f - low) * (x[i] / 4.0f) * (x[i] / 4.0f);
    }
  }
  uint32_t n() const { return uint32_t(x.size()); }
  float length() const {
    float l = 0;
    for (uint32_t i = 1; i < n(); ++i) l += std::hypot(x[i] - x[i - 1], y[i] - y[i - 1], z[i] - z[i - 1]);
    return l;
  }
};

void box_mesh(CableTestMesh* m) { m->box({-1, 0, -1}, {1, kTop, 1}); }

TEST(CableDrape, OverABoxTopWithoutRelaxation) {
  const float r = 0.05f;
  for (uint32_t n : {41u, 128u, 129u}) {
    CableTestMesh box;
    box_mesh(&box);
    CableTestScene s({&box});
    Cable c(n, 0.5f);
    const Cable before = c;
    std::vector<uint8_t> marks(n, 0);
    ASSERT_EQ(CableBuilder_drape_ex(&s.scene, kUp, r, c.x.data(), c.y.data(), c.z.data(), n, 0, marks.data(), 3, 0), 1)
        << n;
    EXPECT_EQ(c.x[0], before.x[0]);
    EXPECT_EQ(c.y[0], before.y[0]);
    EXPECT_EQ(c.x[n - 1], before.x[n - 1]);
    EXPECT_EQ(c.y[n - 1], before.y[n - 1]);
    int on_top = 0;
    for (uint32_t i = 1; i + 1 < n; ++i) {
      if (std::fabs(c.x[i]) < 0.8f) {
        EXPECT_NEAR(c.y[i], kTop + 1.02f * r, 1e-5) << n << " " << i;
        EXPECT_EQ(marks[i], 3) << n << " " << i;
        ++on_top;
      }
    }
    EXPECT_GT(on_top, int(n) / 6);
    EXPECT_NEAR(c.length(), before.length(), 0.02 * before.length()) << n;
  }
}

TEST(CableDrape, OverABoxTopWithRelaxationClearsItByFcl) {
  // A deep sag, so that the hanging stretches keep slack as the cable
  // settles. Points the last sweeps lift off the top keep their height (no
  // gravity step follows them), so the middle ends between 1.0 r and 2 r.
  const float r = 0.01f;
  CableTestMesh box;
  box_mesh(&box);
  CableTestScene s({&box});
  Cable c(64, -1.0f);
  std::vector<uint8_t> marks(64, 0);
  ASSERT_EQ(CableBuilder_drape(&s.scene, kUp, r, c.x.data(), c.y.data(), c.z.data(), 64, 0, marks.data(), 3), 1);
  int on_top = 0, resting = 0;
  for (uint32_t i = 1; i + 1 < 64; ++i) {
    if (std::fabs(c.x[i]) < 0.8f) {
      EXPECT_GE(c.y[i], kTop + 1.0f * r - 1e-5f) << i;
      EXPECT_LE(c.y[i], kTop + 2.0f * r) << i;
      ++on_top;
      if (c.y[i] <= kTop + 1.1f * r) {
        EXPECT_EQ(marks[i], 3) << i;
        ++resting;
      }
    }
  }
  EXPECT_GT(on_top, 5);
  EXPECT_GT(resting, 0);
#ifdef BRIM_TEST_FCL
  const test::CableFclMesh fcl(box);
  double deepest = 0.0;
  for (uint32_t i = 1; i + 1 < 64; ++i) {
    const float p[3] = {c.x[i], c.y[i], c.z[i]};
    EXPECT_FALSE(fcl.sphere_hits(p, 0.999 * r)) << i;
  }
  for (uint32_t i = 1; i < 64; ++i) {
    const float a[3] = {c.x[i - 1], c.y[i - 1], c.z[i - 1]}, b[3] = {c.x[i], c.y[i], c.z[i]};
    deepest = std::max(deepest, fcl.capsule_penetration(a, b, r));
  }
  // A baseline for the collide pass, not a limit of the drape.
  RecordProperty("largest_capsule_penetration_over_r", std::to_string(deepest / r));
  printf("largest FCL capsule penetration of the draped segments: %.6g r\n", deepest / r);
#endif
}

TEST(CableDrape, OnTheGround) {
  const float r = 0.1f;
  for (int32_t relax : {0, 1}) {
    CableTestScene s({}, {0, 1, 0}, true, 0.0f);
    Cable c(40, -1.0f);  // sags a metre below the ground
    std::vector<uint8_t> marks(40, 0);
    ASSERT_EQ(CableBuilder_drape_ex(&s.scene, kUp, r, c.x.data(), c.y.data(), c.z.data(), 40, 0, marks.data(), 9, relax),
              1);
    int resting = 0;
    for (uint32_t i = 1; i + 1 < 40; ++i) {
      EXPECT_GE(c.y[i], r - 1e-6f) << relax << " " << i;
      if (c.y[i] < r + 1e-4f) {
        EXPECT_EQ(marks[i], 9) << relax << " " << i;
        ++resting;
      }
    }
    EXPECT_GT(resting, 5) << relax;
  }
}

TEST(CableDrape, TheLastPointMovesOnlyWhenFree) {
  const float r = 0.05f;
  CableTestMesh box;
  box_mesh(&box);
  CableTestScene s({&box});
  for (int32_t free_end : {0, 1}) {
    // From the anchor down into the box, ending inside it.
    std::vector<float> x(20), y(20), z(20, 0.0f);
    for (int i = 0; i < 20; ++i) x[i] = -3.0f + 3.0f * float(i) / 19.0f, y[i] = 1.5f - 0.9f * float(i) / 19.0f;
    const float end_y = y[19];
    ASSERT_EQ(CableBuilder_drape_ex(&s.scene, kUp, r, x.data(), y.data(), z.data(), 20, free_end, nullptr, 1, 0), 1);
    if (free_end)
      EXPECT_NEAR(y[19], kTop + 1.02f * r, 1e-5);
    else
      EXPECT_EQ(y[19], end_y);
    EXPECT_NEAR(y[18], kTop + 1.02f * r, 1e-5) << free_end;
  }
}

TEST(CableDrape, NothingToDo) {
  const float r = 0.05f;
  struct Case {
    const char* name;
    float box_top;  // 0: no box
    bool ground;
    float low;
    int32_t relax;
  };
  const Case cases[] = {
      {"entirely above the box", kTop, false, 1.2f, 0},
      {"entirely above the box, relaxed in mode 2", kTop, false, 1.2f, 1},
      {"a top beyond 2 r over the higher anchor", 1.5f + 2.0f * r + 0.01f, false, 0.5f, 0},
      {"no mesh and the ground off", 0.0f, false, 0.5f, 0},
      {"no mesh and the ground off, relaxed in mode 0", 0.0f, false, 0.5f, 1},
      {"the ground below everything", 0.0f, true, 0.5f, 1},
  };
  for (const Case& k : cases) {
    CableTestMesh box;
    if (k.box_top > 0) box.box({-1, 0, -1}, {1, k.box_top, 1});
    std::vector<const CableTestMesh*> meshes;
    if (k.box_top > 0) meshes.push_back(&box);
    CableTestScene s(meshes, {0, 1, 0}, k.ground, -5.0f);
    Cable c(30, k.low);
    const Cable before = c;
    EXPECT_EQ(CableBuilder_drape_ex(&s.scene, kUp, r, c.x.data(), c.y.data(), c.z.data(), 30, 0, nullptr, 1, k.relax), 0)
        << k.name;
    EXPECT_EQ(c.y, before.y) << k.name;
    EXPECT_EQ(c.x, before.x) << k.name;
  }
  CableTestMesh box;
  box_mesh(&box);
  CableTestScene s({&box});
  Cable two(2, 0.5f);
  const Cable before = two;
  EXPECT_EQ(CableBuilder_drape(&s.scene, kUp, r, two.x.data(), two.y.data(), two.z.data(), 2, 0, nullptr, 1), 0);
  EXPECT_EQ(two.y, before.y);
  Cable c(30, 0.5f);
  EXPECT_EQ(CableBuilder_drape(nullptr, kUp, r, c.x.data(), c.y.data(), c.z.data(), 30, 0, nullptr, 1), 0);
}

TEST(CableDrape, RefusedScratchLeavesTheCableAlone) {
  CableTestMesh box;
  box_mesh(&box);
  CableTestScene s({&box});
  Cable c(129, 0.5f);
  const Cable before = c;
  {
    test::HeapFailScope fail(1);
    EXPECT_EQ(CableBuilder_drape(&s.scene, kUp, 0.05f, c.x.data(), c.y.data(), c.z.data(), 129, 0, nullptr, 1), 0);
    EXPECT_TRUE(fail.refused());
  }
  EXPECT_EQ(c.y, before.y);
  Cable small(128, 0.5f);
  {
    test::HeapFailScope fail(1);  // up to 128 points nothing is allocated
    EXPECT_EQ(CableBuilder_drape(&s.scene, kUp, 0.05f, small.x.data(), small.y.data(), small.z.data(), 128, 0, nullptr, 1),
              1);
    EXPECT_FALSE(fail.refused());
  }
}

}  // namespace
}  // namespace brim
