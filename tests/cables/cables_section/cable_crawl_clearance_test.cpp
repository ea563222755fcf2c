// Crawling cables over a box keep out of it: no point ends inside a box
// standing on the ground (its closed-form signed distance), and FCL finds
// no sphere of 0.999 r at any point touching a box. The capsules between
// points may cut edges; their deepest and 95th-percentile penetrations are
// reported, not bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/cables_section/cable_cables_section.h"
#include "cables/support/cable_fcl.h"
#include "cables/support/cable_scene_fixture.h"

namespace brim {
namespace {

// Closed-form signed distance to the box [lo, hi]: negative inside.
float BoxSignedDistance(const float p[3], const float lo[3], const float hi[3]) {
  float outside = 0.0f, inside = -3.4e38f;
  for (int k = 0; k < 3; ++k) {
    const float c = 0.5f * (lo[k] + hi[k]), h = 0.5f * (hi[k] - lo[k]);
    const float q = std::fabs(p[k] - c) - h;
    outside += q > 0.0f ? q * q : 0.0f;
    inside = std::fmax(inside, q);
  }
  return std::sqrt(outside) + std::fmin(inside, 0.0f);
}

// Crawlers over a closed box standing on the ground come down its walls and
// wander on the floor, some back under the box. Whatever path a cable takes,
// no point of it ends inside the box, with the collide pass on or off.
TEST(CableCrawlClearance, NoPointEndsInsideTheBoxOnTheGround) {
  const float lo[3] = {-0.5f, 0, -0.5f}, hi[3] = {0.5f, 1, 0.5f};
  test::CableTestMesh box;
  box.box({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]});
  test::CableTestScene scene({&box}, {0, 1, 0}, true, 0.0f);
  int below_top = 0;
  for (const int collide : {0, 1}) {
    for (const int seed : {1, 2, 3, 4}) {
      SCOPED_TRACE(testing::Message() << "collide " << collide << " seed " << seed);
      CablesSectionSettings s;
      CableCables_settings_init(&s);
      s.on = 3;
      s.cling = 1;
      s.seed = seed;
      s.count = 24;
      s.hang = 0;
      s.collide = collide;
      s.drop = 1;
      s.radius_range_min = 0.01f;
      s.radius_range_max = 0.02f;
      s.length_range_min = 3.0f;
      s.length_range_max = 5.0f;
      Curves c;
      Curves_init(&c);
      ASSERT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
      ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&c, &s, &scene.scene), 1);
      ASSERT_GT(c.positions.count, 0u);
      for (uint64_t k = 0; k < c.positions.count; ++k) {
        const float p[3] = {c.positions.x.data[k], c.positions.y.data[k], c.positions.z.data[k]};
        below_top += p[1] < hi[1];
        EXPECT_GE(BoxSignedDistance(p, lo, hi), -1e-4f) << k << " at " << p[0] << " " << p[1] << " " << p[2];
      }
      Curves_free(&c);
    }
  }
  // The cables did come down to the floor around the box.
  EXPECT_GT(below_top, 100);
}

#ifdef BRIM_TEST_FCL
TEST(CableCrawlClearance, NoCrawlingPointTouchesTheBox) {
  test::CableTestMesh box;
  box.box({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
  test::CableTestScene scene({&box});
  test::CableFclMesh fcl(box);
  CablesSectionSettings s;
  CableCables_settings_init(&s);
  s.on = 3;
  s.count = 24;
  s.hang = 0;
  s.collide = 0;
  s.radius_range_min = 0.01f;
  s.radius_range_max = 0.02f;
  Curves c;
  Curves_init(&c);
  ASSERT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&c, &s, &scene.scene), 1);
  ASSERT_EQ(c.offsets.count, 25u);
  std::vector<double> depths;
  for (uint64_t i = 0; i + 1 < c.offsets.count; ++i) {
    for (int32_t k = c.offsets.data[i]; k < c.offsets.data[i + 1]; ++k) {
      const float p[3] = {c.positions.x.data[k], c.positions.y.data[k], c.positions.z.data[k]};
      const float r = c.radius.data[k];
      EXPECT_FALSE(fcl.sphere_hits(p, 0.999 * r)) << i << " " << k;
      if (k + 1 < c.offsets.data[i + 1]) {
        const float q[3] = {c.positions.x.data[k + 1], c.positions.y.data[k + 1], c.positions.z.data[k + 1]};
        depths.push_back(fcl.capsule_penetration(p, q, 0.999 * r) / r);
      }
    }
  }
  std::sort(depths.begin(), depths.end());
  ASSERT_FALSE(depths.empty());
  std::printf("capsule penetration / r: largest %.4f, 95th percentile %.4f over %zu segments\n", depths.back(),
              depths[depths.size() * 95 / 100], depths.size());
  Curves_free(&c);
}
#endif

}  // namespace
}  // namespace brim
