// Crawling cables over a box keep their radius from it: FCL finds no
// sphere of 0.999 r at any point touching the box. The capsules between
// points may cut edges; their deepest and 95th-percentile penetrations are
// reported, not bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/cables_section/cable_cables_section.h"
#include "cables/support/cable_fcl.h"

namespace brim {
namespace {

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
