// The route planner: the count clamp, landing on the ground at the first
// step, the fall turning straight down after the fall distance, resting on
// a box top and falling off its edge with its heading, a wall never
// crossed and met head-on turning to the seed's side, the coil's turn and
// point counts read from its turn marks, and the ground kept.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "cables/draws/cable_draws.h"
#include "cables/route_planner/cable_route_planner.h"
#include "cables/support/cable_scene_fixture.h"

namespace brim {
namespace {

using test::CableTestMesh;
using test::CableTestScene;

const float kUp[3] = {0, 1, 0};

struct Route {
  std::vector<float> x, y, z;
  std::vector<uint8_t> states;
  float start[3], dir[3];
  Route(uint32_t n, std::array<float, 3> s, std::array<float, 3> d) : x(n), y(n), z(n), states(n, 0) {
    memcpy(start, s.data(), sizeof(start));
    memcpy(dir, d.data(), sizeof(dir));
  }
  void plan(const CableScene* scene, float length, float fall, float r, uint64_t seed, float coil = 0,
            float coil_size = 0, const float* toward = nullptr) {
    const float none[3] = {0, 0, 0};
    CableBuilder_plan_route(start, dir, length, fall, r, seed, scene, kUp, uint32_t(x.size()), x.data(), y.data(),
                            z.data(), coil, coil_size, toward ? toward : none, states.data());
  }
};

TEST(CableClampCount, Cases) {
  EXPECT_EQ(CableBuilder_clamp_count(NAN, 8, 30), 8u);
  EXPECT_EQ(CableBuilder_clamp_count(INFINITY, 8, 30), 30u);
  EXPECT_EQ(CableBuilder_clamp_count(-INFINITY, 8, 30), 8u);
  EXPECT_EQ(CableBuilder_clamp_count(29.9f, 8, 30), 29u);
  EXPECT_EQ(CableBuilder_clamp_count(8.0f, 8, 30), 8u);
  EXPECT_EQ(CableBuilder_clamp_count(1e30f, 8, 30), 30u);
}

TEST(CableRoute, AFirstStepBelowTheGroundLandsAndRests) {
  const float r = 0.05f;
  for (uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
    CableTestScene s({}, {0, 1, 0}, true, 0.0f);
    Route route(30, {0, 0.02f, 0}, {1, 0, 0});
    route.plan(&s.scene, 2.0f, 1.0f, r, seed);
    for (uint32_t i = 0; i < 30; ++i) EXPECT_NEAR(route.y[i], r, 1e-6) << seed << " " << i;
    EXPECT_NEAR(route.x[0], 2.0f / 30, 1e-6);  // the first step along the start direction
    const float hx = route.x[1] - route.x[0], hz = route.z[1] - route.z[0];
    const float turned = std::fabs(std::atan2(hz, hx));
    EXPECT_LE(turned, 1.2f + (2.0f / 30) / (10 * r)) << seed;
    EXPECT_EQ(route.start[0], route.x[29]);
  }
}

TEST(CableRoute, AFallingRoutePointsDownAfterTheFallDistance) {
  CableTestScene s({});
  const uint32_t n = 31;
  Route route(n, {0, 10, 0}, {1, 0, 0});
  const float L = 3.0f, fall = 1.0f, step = L / n;
  route.plan(&s.scene, L, fall, 0.01f, 7);
  EXPECT_NEAR(route.x[0], step, 1e-6);  // w = 0 at the start
  EXPECT_NEAR(route.y[0], 10.0f, 1e-6);
  for (uint32_t k = 1; k < n; ++k) {
    const float sk = float(k) * step;
    const float dx = route.x[k] - route.x[k - 1], dy = route.y[k] - route.y[k - 1], dz = route.z[k] - route.z[k - 1];
    const float down = -dy / std::sqrt(dx * dx + dy * dy + dz * dz);
    if (sk >= fall && sk < 0.55f * L) {
      EXPECT_GT(down, std::cos(0.25f)) << k;  // only the noise sideways
    }
    if (sk < 0.5f * fall) {
      EXPECT_LT(down, 0.9f) << k;
    }
  }
}

TEST(CableRoute, RestsOnABoxTopThenFallsOffItsEdge) {
  const float r = 0.02f;
  CableTestMesh box;
  box.box({-1, 0, -1}, {1, 1, 1});
  CableTestScene s({&box}, {0, 1, 0}, true, 0.0f);
  Route route(120, {0, 1.3f, 0}, {1, 0, 0});
  route.plan(&s.scene, 6.0f, 0.3f, r, 11);
  int on_top = 0, on_ground = 0;
  for (uint32_t i = 0; i < 120; ++i) {
    EXPECT_GE(route.y[i], r - 1e-5f) << i;
    on_top += std::fabs(route.y[i] - (1.0f + 1.05f * r)) < 1e-3f && std::fabs(route.x[i]) < 1 && std::fabs(route.z[i]) < 1;
    on_ground += std::fabs(route.y[i] - r) < 1e-4f;
  }
  EXPECT_GT(on_top, 3);
  EXPECT_GT(on_ground, 3);
  EXPECT_NEAR(route.y[119], r, 1e-4);
  // The step over the edge (at the top's height, past the box) goes
  // along the resting heading, which the route hands back as its direction.
  uint32_t edge = 0;
  for (uint32_t i = 1; i < 120 && !edge; ++i)
    if (std::fabs(route.y[i] - (1.0f + 1.05f * r)) < 1e-3f && (std::fabs(route.x[i]) > 1 || std::fabs(route.z[i]) > 1))
      edge = i;
  ASSERT_GT(edge, 0u);
  const float dx = route.x[edge] - route.x[edge - 1], dz = route.z[edge] - route.z[edge - 1];
  const float len = std::sqrt(dx * dx + dz * dz);
  ASSERT_GT(len, 0.0f);
  EXPECT_NEAR(route.dir[1], 0.0f, 1e-5f);
  EXPECT_GT((dx * route.dir[0] + dz * route.dir[2]) / len, 0.999f) << route.dir[0] << " " << route.dir[2];
}

TEST(CableRoute, AWallIsNeverCrossedAndASeedRepeats) {
  const float r = 0.02f;
  CableTestMesh wall;
  wall.box({1, 0, -10}, {1.5f, 3, 10});
  CableTestScene s({&wall}, {0, 1, 0}, true, 0.0f);
  for (uint64_t seed : {3u, 4u, 5u, 6u}) {
    Route a(80, {0, 0.02f, 0}, {1, 0, 0}), b(80, {0, 0.02f, 0}, {1, 0, 0});
    a.plan(&s.scene, 4.0f, 0.5f, r, seed);
    b.plan(&s.scene, 4.0f, 0.5f, r, seed);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.z, b.z);
    for (uint32_t i = 0; i < 80; ++i) EXPECT_LT(a.x[i], 1.0f) << seed << " " << i;
  }
}

// A resting route turned so that it meets a wall head-on: it slides along
// the wall to the side the seed's wall-side draw gives (the wall normal
// crossed with up, times the sign), and both sides occur over seeds. The
// route is first laid with the wall far off to find its heading there.
TEST(CableRoute, AHeadOnWallTurnsToTheSeedsSide) {
  const float r = 0.02f, length = 4.0f;
  const uint32_t n = 80, j = 12;
  const float step = length / float(n);
  CableTestMesh far_box;
  far_box.box({100, 0, -1}, {101, 1, 1});
  CableTestScene far_scene({&far_box}, {0, 1, 0}, true, 0.0f);
  int checked = 0, left = 0, right = 0;
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    Route a(n, {0, r, 0}, {1, 0, 0});
    a.plan(&far_scene.scene, length, 0.5f, r, seed);
    const float beta = std::atan2(a.z[j + 1] - a.z[j], a.x[j + 1] - a.x[j]);
    Route b(n, {0, r, 0}, {std::cos(beta), 0, -std::sin(beta)});
    b.plan(&far_scene.scene, length, 0.5f, r, seed);
    const float hx = b.x[j + 1] - b.x[j], hz = b.z[j + 1] - b.z[j];
    if (!(std::fabs(hz) < 1e-3f * std::fabs(hx)) || !(hx > 0.0f)) continue;  // not turned onto +x
    // The wall within the ray's reach (step + r) from point j only.
    const float wall_x = b.x[j] + 0.9f * step;
    bool clear = true;
    for (uint32_t i = 0; i < j; ++i) clear = clear && b.x[i] < wall_x - step - r - 1e-4f;
    if (!clear) continue;
    CableTestMesh wall;
    wall.box({wall_x, 0, -10}, {wall_x + 1, 3, 10});
    CableTestScene s({&wall}, {0, 1, 0}, true, 0.0f);
    Route c(n, {0, r, 0}, {std::cos(beta), 0, -std::sin(beta)});
    c.plan(&s.scene, length, 0.5f, r, seed);
    for (uint32_t i = 0; i <= j; ++i) {
      EXPECT_NEAR(c.x[i], b.x[i], 1e-6f) << seed << " " << i;
      EXPECT_NEAR(c.z[i], b.z[i], 1e-6f) << seed << " " << i;
    }
    const float side = CableDraw_U(seed, 0xe220a8397b1dcd9eull) < 0.5f ? -1.0f : 1.0f;
    const float dz = c.z[j + 1] - c.z[j];
    EXPECT_GT(-side * dz, 0.9f * step) << seed;
    EXPECT_LT(c.x[j + 1], wall_x) << seed;
    ++checked;
    (side > 0 ? right : left) += 1;
  }
  EXPECT_GE(checked, 4);
  EXPECT_GT(left, 0);
  EXPECT_GT(right, 0);
}

TEST(CableRoute, CoilTurnsAndPoints) {
  const float r = 0.02f;
  CableTestScene s({});
  {
    // 2.5 turns of 0.45 on 5: T = 2 full turns, 29 coil points after the
    // 3-point lead-in; whole turns at coil points 14, 15 and 29.
    Route route(40, {0, 1, 0}, {1, 0, 0});
    route.plan(&s.scene, 5.0f, 1.0f, r, 9, 2.5f, 0.45f);
    std::vector<uint32_t> marked;
    for (uint32_t i = 0; i < 40; ++i)
      if (route.states[i]) marked.push_back(i);
    EXPECT_EQ(marked, (std::vector<uint32_t>{16, 17, 31}));
  }
  {
    // 0.8 turns: half a turn, 8 points, ending behind the coil start.
    Route route(40, {0, 1, 0}, {1, 0, 0});
    route.plan(&s.scene, 5.0f, 1.0f, r, 9, 0.8f, 0.45f);
    for (uint8_t st : route.states) EXPECT_EQ(st, 0);
    EXPECT_LT(route.x[10], 3 * r - 1.5f * 0.225f);
  }
  for (auto [n, size] : std::vector<std::pair<uint32_t, float>>{{17, 0.45f}, {40, 6 * r}}) {
    Route route(n, {0, 1, 0}, {1, 0, 0});
    route.plan(&s.scene, 5.0f, 1.0f, r, 9, 2.5f, size);
    for (uint8_t st : route.states) EXPECT_EQ(st, 0);
    EXPECT_NEAR(route.x[0], 5.0f / float(n), 1e-6) << n;  // no lead-in: the route starts at once
  }
}

TEST(CableRoute, WithTheGroundOnNothingSinks) {
  const float r = 0.03f;
  CableTestMesh box;
  box.box({-0.5f, 0, -0.5f}, {0.5f, 0.4f, 0.5f});
  CableTestScene s({&box}, {0, 1, 0}, true, 0.0f);
  for (uint64_t seed = 20; seed < 30; ++seed) {
    Route route(60, {0.2f, 1.5f, 0.1f}, {0.6f, 0, 0.8f});
    route.plan(&s.scene, 4.0f, 0.8f, r, seed);
    for (uint32_t i = 0; i < 60; ++i) EXPECT_GE(route.y[i], r - 1e-5f) << seed << " " << i;
  }
}

}  // namespace
}  // namespace brim
