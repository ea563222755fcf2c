// FCL as the oracle of the collide line: 300 tangled cables as capsules,
// their pairwise penetrations (pairs of one cable left out) found by FCL's
// broadphase tree and capsule contacts before and after the line.
#ifdef BRIM_TEST_FCL
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/cables_section/cable_cables_section.h"
#include "cables/collide/cable_collide.h"
#include "cables/support/cable_fcl.h"

namespace brim {
namespace {

TEST(CableCollideFcl, TangledCablesPenetrateLessAfterTheLine) {
  Curves c;
  Curves_init(&c);
  std::mt19937 rng(159);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 300; ++i) {
    const float r = 0.005f + 0.025f * u(rng);
    float p[3] = {u(rng), 0.3f * u(rng), u(rng)};
    float d[3] = {u(rng) - 0.5f, 0.2f * (u(rng) - 0.5f), u(rng) - 0.5f};
    const float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 24; ++k) {
      ASSERT_TRUE(VectorArray_push(&c.positions, Vec3{p[0], p[1], p[2]}));
      ASSERT_TRUE(FloatArray_push(&c.radius, r));
      for (int a = 0; a < 3; ++a) p[a] += 0.03f * d[a] / dl + 0.004f * (u(rng) - 0.5f);
    }
    if (c.offsets.count == 0) {
      ASSERT_TRUE(IntArray_push(&c.offsets, 0));
    }
    ASSERT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    ASSERT_TRUE(IntArray_push(&c.closed, 0));
  }
  ASSERT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
  const auto before = test::CableFcl_pair_penetrations(c);
  CableCollideOptions o;
  CableCollide_options_init(&o);
  ASSERT_EQ(CableCollide_run_section(&c, &o, nullptr), 1);
  const auto after = test::CableFcl_pair_penetrations(c);
  printf("penetration max %.5f -> %.5f, p95 %.5f -> %.5f\n", before.first, after.first, before.second, after.second);
  EXPECT_GT(before.first, 0.0);
  EXPECT_LT(after.first, before.first);
  EXPECT_LT(after.second, before.second);
  Curves_free(&c);
}

// A cables line heaping hanging cables on the ground, with its collide pass
// on and off: the pass leaves less penetration among the new cables.
TEST(CableCollideFcl, HangingCablesLinePenetratesLessWithCollide) {
  std::pair<double, double> result[2];
  for (const int collide : {0, 1}) {
    CablesSectionSettings s;
    CableCables_settings_init(&s);
    s.on = 4;
    s.count = 150;
    s.area = 0.3f;
    s.seed = 159;
    s.radius_range_min = 0.005f;
    s.radius_range_max = 0.03f;
    s.collide = collide;
    CableScene scene;
    CableScene_init(&scene);
    scene.ground_on = 1;
    Curves c;
    Curves_init(&c);
    ASSERT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
    ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&c, &s, &scene), 1);
    ASSERT_GT(Curves_curve_count(&c), 10u);
    result[collide] = test::CableFcl_pair_penetrations(c);
    Curves_free(&c);
  }
  printf("cables line penetration max %.5f -> %.5f, p95 %.5f -> %.5f\n", result[0].first, result[1].first,
         result[0].second, result[1].second);
  EXPECT_GT(result[0].first, 0.0);
  EXPECT_LT(result[1].first, result[0].first);
  EXPECT_LT(result[1].second, result[0].second);
}

}  // namespace
}  // namespace brim
#endif
