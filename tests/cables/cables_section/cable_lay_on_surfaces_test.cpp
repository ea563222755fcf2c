// Cables heaped on the ground (on 4) and dropped over meshes (on 3 without
// cling), end to end: the counts emitted, the height of walkers over empty
// space, the leash of `stay`, far and tiny values, and the same bytes with
// the pool and under the serial switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/cables_section/cable_cables_section.h"
#include "runtime/parallel/parallel.h"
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
  void line(float x0, float z0, float x1, float z1, int n) {
    if (c.offsets.count == 0) {
      EXPECT_TRUE(IntArray_push(&c.offsets, 0));
    }
    for (int i = 0; i < n; ++i) {
      const float t = float(i) / float(n - 1);
      EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{x0 + t * (x1 - x0), 0.0f, z0 + t * (z1 - z0)}));
      EXPECT_TRUE(FloatArray_push(&c.radius, 0.01f));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    EXPECT_TRUE(IntArray_push(&c.closed, 0));
    EXPECT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
  }
};

CablesSectionSettings Ground() {
  CablesSectionSettings s;
  CableCables_settings_init(&s);
  s.on = 4;
  s.collide = 0;
  return s;
}

TEST(CableLayOnSurfaces, CountsOfCablesEmitted) {
  CablesSectionSettings s = Ground();
  s.count = 30;
  s.density = 30;
  s.area = 0.35f;
  Strands disk;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&disk.c, &s, nullptr), 1);
  EXPECT_EQ(disk.curves(), 42u);
  Strands along;
  along.line(0, 0, 1, 0, 5);
  along.line(0, 0, 0, 1, 9);
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&along.c, &s, nullptr), 1);
  EXPECT_EQ(along.curves(), 2u + 84u);
  s.max_count = 10;
  Strands capped;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&capped.c, &s, nullptr), 1);
  EXPECT_EQ(capped.curves(), 10u);
  // Cables of at most six radii vanish.
  s.max_count = 2000;
  s.length_range_min = s.length_range_max = 0.05f;
  s.radius_range_min = s.radius_range_max = 0.01f;
  Strands short_ones;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&short_ones.c, &s, nullptr), 1);
  EXPECT_EQ(short_ones.curves(), 0u);
  // on 3 without meshes, and 0 cables, add nothing.
  s = Ground();
  s.on = 3;
  s.cling = 0;
  Strands none;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&none.c, &s, nullptr), 1);
  EXPECT_EQ(none.curves(), 0u);
  s = Ground();
  s.count = 0;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&none.c, &s, nullptr), 1);
  EXPECT_EQ(none.curves(), 0u);
}

TEST(CableLayOnSurfaces, AWalkerOverEmptySpaceLiesAtTheBaseHeightPlusItsRadius) {
  CablesSectionSettings s = Ground();
  s.count = 1;
  s.hang = 0;
  s.radius_range_min = s.radius_range_max = 0.02f;
  Strands st;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&st.c, &s, nullptr), 1);
  ASSERT_EQ(st.curves(), 1u);
  for (uint64_t k = 0; k < st.c.positions.count; ++k) EXPECT_NEAR(st.c.positions.y.data[k], 0.02f, 1e-6f);
  // Over a box with the ground off, a walker away from it lies at the box's
  // lowest point plus its radius.
  test::CableTestMesh box;
  box.box({50, -3, 50}, {51, 1, 51});
  test::CableTestScene scene({&box});
  Strands over;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&over.c, &s, &scene.scene), 1);
  ASSERT_EQ(over.curves(), 1u);
  for (uint64_t k = 0; k < over.c.positions.count; ++k) EXPECT_NEAR(over.c.positions.y.data[k], -2.98f, 1e-5f);
}

// Walkers of length 20 without turns: with `stay` they keep within three
// leashes of `center`; without it they wander past.
TEST(CableLayOnSurfaces, StayKeepsWalkersNearTheCentre) {
  for (const int stay : {1, 0}) {
    CablesSectionSettings s = Ground();
    s.count = 6;
    s.turns = 0;
    s.hang = 0;
    s.stay = stay;
    s.area = 0.5f;
    s.center[0] = 2.0f;
    s.center[2] = -1.0f;
    s.length_range_min = s.length_range_max = 20.0f;
    Strands st;
    ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&st.c, &s, nullptr), 1);
    ASSERT_EQ(st.curves(), 6u);
    float farthest = 0;
    for (uint64_t k = 0; k < st.c.positions.count; ++k) {
      farthest = std::fmax(farthest, std::hypot(st.c.positions.x.data[k] - 2.0f, st.c.positions.z.data[k] + 1.0f));
    }
    if (stay) {
      EXPECT_LE(farthest, 3 * 0.5f);
    } else {
      EXPECT_GT(farthest, 3 * 0.5f);
    }
  }
}

// Far, tiny and infinite values convert in range (checked under UBSan).
TEST(CableLayOnSurfaces, FarAndTinyValuesStayDefined) {
  CablesSectionSettings s = Ground();
  s.count = 3;
  s.dangle_range_min = 1e30f;
  s.dangle_range_max = 1e31f;
  s.radius_range_min = s.radius_range_max = 1e-5f;
  s.cross_reach = 100000;
  s.length_range_min = s.length_range_max = 100000.0f;
  s.center[0] = 1e7f;
  s.turns = 1e30f;
  s.loop_length = 1e-30f;
  Strands st;
  ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&st.c, &s, nullptr), 1);
  EXPECT_EQ(st.curves(), 3u);
  EXPECT_EQ(st.c.positions.count, 3u * 4096u);
}

// A 2,000-point loop of a long thin walker hangs from its pinned ends and
// stays above ground + r along all of it; without the ground it sags.
TEST(CableLayOnSurfaces, LongLoopsStayAboveTheGround) {
  for (const int ground : {1, 0}) {
    CablesSectionSettings s = Ground();
    s.count = 1;
    s.radius_range_min = s.radius_range_max = 0.0005f;
    s.length_range_min = s.length_range_max = 10.0f;
    s.hang = 0.5f;
    s.loop_length = 5.0f;
    s.wander_scale = 0.01f;
    CableScene scene;
    CableScene_init(&scene);
    scene.up[0] = 0;
    scene.up[1] = 1;
    scene.up[2] = 0;
    scene.ground_on = ground;
    scene.ground_height = 0.0f;
    Strands st;
    ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&st.c, &s, &scene), 1);
    ASSERT_EQ(st.curves(), 1u);
    ASSERT_EQ(st.c.positions.count, 4096u);
    float lowest = 1e9f;
    for (uint64_t k = 0; k < st.c.positions.count; ++k) lowest = std::fmin(lowest, st.c.positions.y.data[k]);
    if (ground) {
      EXPECT_GE(lowest, 0.0005f * (1 - 1e-5f));
    } else {
      EXPECT_LT(lowest, -0.01f);
    }
  }
}

TEST(CableLayOnSurfaces, WorkerCountLeavesThePileAlone) {
  CablesSectionSettings s = Ground();
  s.count = 40;
  s.area = 0.3f;
  s.seed = 17;
  auto run = [&](bool serial) {
    const int32_t before = Parallel_set_serial(serial ? 1 : 0);
    Strands st;
    EXPECT_EQ(CableBuilder_lay_cables_on_surfaces(&st.c, &s, nullptr), 1);
    Parallel_set_serial(before);
    std::vector<float> out;
    for (uint64_t k = 0; k < st.c.positions.count; ++k) {
      out.push_back(st.c.positions.x.data[k]);
      out.push_back(st.c.positions.y.data[k]);
      out.push_back(st.c.positions.z.data[k]);
    }
    return out;
  };
  const std::vector<float> a = run(false), b = run(true);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 0u);
  EXPECT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace brim
