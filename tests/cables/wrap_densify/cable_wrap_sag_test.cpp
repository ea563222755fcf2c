// Sag of pinned runs: depths below the chord scale by sag, points above it
// stay, the ground holds points up by their radius, and runs away from the
// wraps or without two pinned ends never move.
#include <gtest/gtest.h>

#include <vector>

#include "cables/support/cable_scene_fixture.h"
#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_densify/cable_wrap_densify.h"

namespace brim {
namespace {

using test::WrapSet;

TEST(CableWrapSag, DepthsBelowTheChordScale) {
  struct Case {
    const char* what;
    float sag;
    int ground;
    float ground_height;
    float u0, u1;
    int pin_last;
    float y[3];  // interior points after
  };
  const Case cases[] = {
      {"sag 2 doubles depths", 2, 0, 0, 0, 10, 1, {-1, -2, 0.3f}},
      {"sag 0 lifts onto the chord", 0, 0, 0, 0, 10, 1, {0, 0, 0.3f}},
      {"ground holds the radius", 2, 1, -1.5f, 0, 10, 1, {-1, -1.49f, 0.3f}},
      {"run away from the wraps", 2, 0, 0, 20, 30, 1, {-0.5f, -1, 0.3f}},
      {"run without a pinned end", 2, 0, 0, 0, 10, 0, {-0.5f, -1, 0.3f}},
  };
  for (const Case& k : cases) {
    WrapSet s;
    s.add({{0, 0, 0}, {1, -0.5f, 0}, {2, -1, 0}, {3, 0.3f, 0}, {4, 0, 0}}, 0.01f);
    CableAttrView a = s.attrs();
    a.pin[0] = 1;
    a.pin[4] = k.pin_last ? 1.0f : 0.0f;
    CableWrapCurves v{};
    ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
    CableScene scene;
    CableScene_init(&scene);
    scene.ground_on = k.ground;
    scene.ground_height = k.ground_height;
    CableWrap_sag_curve(&v, 0, k.u0, k.u1, k.sag, &scene);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(s.c.positions.y.data[i + 1], k.y[i], 1e-6f) << k.what << " " << i;
      EXPECT_EQ(s.c.positions.x.data[i + 1], float(i + 1)) << k.what;
    }
    EXPECT_EQ(s.c.positions.y.data[0], 0.0f);
    EXPECT_EQ(s.c.positions.y.data[4], 0.0f);
    CableWrap_curves_free(&v);
  }
}

TEST(CableWrapSag, EveryPinnedRunOnItsOwnChord) {
  // Pins at 0, 2 and 4 (2 is raised): each run sags below its own chord.
  WrapSet s;
  s.add({{0, 0, 0}, {1, -1, 0}, {2, 2, 0}, {3, 0, 0}, {4, 0, 0}}, 0.01f);
  CableAttrView a = s.attrs();
  a.pin[0] = a.pin[2] = a.pin[4] = 1;
  CableWrapCurves v{};
  ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
  CableWrap_sag_curve(&v, 0, 0, 100, 3, nullptr);
  // First run: arcs sqrt 2 and sqrt 10, the chord at t = sqrt 2 / (sqrt 2 +
  // sqrt 10) is y = 2 t; the depth 2 t + 1 becomes three times that.
  const float t0 = 1.4142136f / (1.4142136f + 3.1622777f);
  EXPECT_NEAR(s.c.positions.y.data[1], 2.0f * t0 - 3.0f * (2.0f * t0 + 1.0f), 1e-5f);
  // Second run: arcs sqrt 5 and 1.
  const float t = 2.2360680f / (2.2360680f + 1.0f);
  const float chord = 2.0f + t * (0.0f - 2.0f);
  EXPECT_NEAR(s.c.positions.y.data[3], chord - 3.0f * chord, 1e-5f);
  CableWrap_curves_free(&v);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// A sagged point that lands inside a scene box leaves it by 1.05 r; the
// sagged points beside the box stay where sag put them.
TEST(CableWrapSag, SaggedRunsArePushedOutOfTheMeshes) {
  test::CableTestMesh box;
  box.box({1.5f, -3, -1}, {2.5f, -0.2f, 1});
  test::CableTestScene scene({&box});
  ASSERT_NE(scene.scene.mesh, nullptr);
  WrapSet s;
  s.add({{0, 0, 0}, {1, -0.1f, 0}, {2, -0.1f, 0}, {3, -0.1f, 0}, {4, 0, 0}}, 0.01f);
  CableAttrView a = s.attrs();
  a.pin[0] = a.pin[4] = 1;
  CableWrapCurves v{};
  ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
  CableWrap_sag_curve(&v, 0, 0, 10, 10, &scene.scene);
  for (int p : {1, 3}) {
    EXPECT_NEAR(s.c.positions.y.data[p], -1.0f, 1e-5f) << p;
    EXPECT_EQ(s.c.positions.x.data[p], float(p));
  }
  const float x = s.c.positions.x.data[2], y = s.c.positions.y.data[2], z = s.c.positions.z.data[2];
  const float r = 1.04f * 0.01f;
  const bool inside = x > 1.5f - r && x < 2.5f + r && y > -3 - r && y < -0.2f + r && z > -1 - r && z < 1 + r;
  EXPECT_FALSE(inside) << x << " " << y << " " << z;
  CableWrap_curves_free(&v);
}

}  // namespace
}  // namespace brim
