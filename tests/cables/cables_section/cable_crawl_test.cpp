// Cables crawling over the meshes (on 3 with cling), end to end: a crawler
// that slides down a wall lands one radius out from it on the floor and
// heads away; taper; plugged cables from unbounded dangle ranges; cross
// cables that cannot reach far enough crawl instead.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/cables_section/cable_cables_section.h"
#include "../support/cable_scene_fixture.h"

namespace brim {
namespace {

struct Strands {
  Curves c;
  Strands() {
    Curves_init(&c);
    EXPECT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
  }
  ~Strands() { Curves_free(&c); }
  uint64_t curves() const { return c.offsets.count ? c.offsets.count - 1 : 0; }
  uint32_t begin(uint64_t i) const { return uint32_t(c.offsets.data[i]); }
  uint32_t end(uint64_t i) const { return uint32_t(c.offsets.data[i + 1]); }
  float x(uint32_t k) const { return c.positions.x.data[k]; }
  float y(uint32_t k) const { return c.positions.y.data[k]; }
  float z(uint32_t k) const { return c.positions.z.data[k]; }
};

CablesSectionSettings Crawl() {
  CablesSectionSettings s;
  CableCables_settings_init(&s);
  s.on = 3;
  s.cling = 1;
  s.collide = 0;
  s.hang = 0;
  return s;
}

// Distance from the box [-1, 1] x [0, 2] x [-1, 1] across up.
float outside(float x, float z) {
  const float dx = std::fmax(std::fabs(x) - 1.0f, 0.0f), dz = std::fmax(std::fabs(z) - 1.0f, 0.0f);
  return std::hypot(dx, dz);
}

TEST(CableCrawl, DownAWallOntoTheFloorOneRadiusOut) {
  test::CableTestMesh box;
  box.box({-1, 0, -1}, {1, 2, 1});
  test::CableTestScene scene({&box}, {0, 1, 0}, true, 0.0f);
  CablesSectionSettings s = Crawl();
  s.count = 8;
  s.facing = 1;
  s.drop = 1;
  s.turns = 0;
  s.wander = 0;
  s.radius_range_min = s.radius_range_max = 0.02f;
  s.length_range_min = s.length_range_max = 5.0f;
  Strands st;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&st.c, &s, &scene.scene), 1);
  ASSERT_EQ(st.curves(), 8u);
  int landed = 0;
  for (uint64_t c = 0; c < st.curves(); ++c) {
    uint32_t k = st.begin(c);
    while (k < st.end(c) && st.y(k) > 0.02f + 1e-4f) ++k;
    if (k + 1 >= st.end(c)) continue;
    // A crawler that leaves the wall's reach in the air lands farther out.
    const float d0 = outside(st.x(k), st.z(k));
    if (d0 > 0.1f) continue;
    ++landed;
    EXPECT_NEAR(st.y(k), 0.02f, 1e-4f) << c;
    // One radius out, or the 1.05 r clearance after the floor's push-out.
    EXPECT_GE(d0, 0.02f - 1e-4f) << c;
    EXPECT_LE(d0, 0.021f + 1e-4f) << c;
    if (k + 5 < st.end(c)) {
      EXPECT_GT(outside(st.x(k + 5), st.z(k + 5)), d0 + 0.01f) << c;
    }
    for (uint32_t j = k; j < st.end(c); ++j) {
      EXPECT_GE(st.y(j), 0.02f - 1e-4f);
      EXPECT_GE(outside(st.x(j), st.z(j)), 0.02f - 1e-4f) << c << " " << j;
    }
  }
  EXPECT_GE(landed, 5);
}

TEST(CableCrawl, TaperThinsCrawlersButNotWalkers) {
  test::CableTestMesh box;
  box.box({-1, 0, -1}, {1, 2, 1});
  test::CableTestScene scene({&box});
  for (const int on : {3, 4}) {
    CablesSectionSettings s = Crawl();
    s.on = on;
    s.count = 3;
    s.taper = 0.95f;
    s.radius_range_min = s.radius_range_max = 0.02f;
    Strands st;
    ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&st.c, &s, &scene.scene), 1);
    ASSERT_EQ(st.curves(), 3u);
    for (uint64_t c = 0; c < 3; ++c) {
      EXPECT_FLOAT_EQ(st.c.radius.data[st.begin(c)], 0.02f);
      EXPECT_NEAR(st.c.radius.data[st.end(c) - 1], on == 3 ? 0.001f : 0.02f, 1e-7f);
    }
  }
}

TEST(CableCrawl, PluggedCountsFromUnboundedDangleRanges) {
  test::CableTestMesh box;
  box.box({-1e7f, 0, -1e7f}, {1e7f + 2, 2, 1e7f + 2});
  test::CableTestScene scene({&box});
  CablesSectionSettings s = Crawl();
  s.count = 3;
  s.dangle = 1;
  s.dangle_range_min = 1e30f;
  s.dangle_range_max = 1e31f;
  s.radius_range_min = s.radius_range_max = 1e-5f;
  s.cross_reach = 100000;
  Strands st;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&st.c, &s, &scene.scene), 1);
  EXPECT_EQ(st.curves(), 3u);
  for (uint64_t c = 0; c < st.curves(); ++c) EXPECT_EQ(st.end(c) - st.begin(c), 65u);
  s.coil = 1;
  Strands coiled;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&coiled.c, &s, &scene.scene), 1);
  for (uint64_t c = 0; c < coiled.curves(); ++c) EXPECT_EQ(coiled.end(c) - coiled.begin(c), 65u + 20u);
  // A dangle range below six radii lays no plugged cable.
  s.dangle_range_min = s.dangle_range_max = 5e-5f;
  Strands none;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&none.c, &s, &scene.scene), 1);
  EXPECT_EQ(none.curves(), 0u);
}

// Cross cables whose reach is below ten radii never find a second point:
// they crawl with the ordinary point count instead of a cross cable's.
TEST(CableCrawl, ShortCrossReachNeverCrosses) {
  test::CableTestMesh box;
  box.box({-1, 0, -1}, {1, 2, 1});
  test::CableTestScene scene({&box});
  CablesSectionSettings s = Crawl();
  s.count = 6;
  s.cross = 1;
  s.cross_reach = 0.1f;
  s.radius_range_min = s.radius_range_max = 0.02f;
  s.length_range_min = s.length_range_max = 2.0f;
  s.turns = 0;
  s.wander = 0;
  Strands st;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&st.c, &s, &scene.scene), 1);
  ASSERT_EQ(st.curves(), 6u);
  for (uint64_t c = 0; c < st.curves(); ++c) EXPECT_EQ(st.end(c) - st.begin(c), 9u);  // 2 / (2 / 8) + 1
  s.cross_reach = 3.0f;
  Strands crossed;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&crossed.c, &s, &scene.scene), 1);
  int cross = 0;
  for (uint64_t c = 0; c < crossed.curves(); ++c) cross += crossed.end(c) - crossed.begin(c) != 9u;
  EXPECT_GT(cross, 0);
}

}  // namespace
}  // namespace brim
