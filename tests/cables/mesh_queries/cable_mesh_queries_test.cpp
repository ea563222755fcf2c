// Mesh proximity: the up frame's extents, the grid test and the support
// height as one table over a box scene, the profile shapers by closed form,
// and the push-out by closed form and against FCL's sphere-mesh collision.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/support/cable_fcl.h"
#include "cables/support/cable_scene_fixture.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

using test::CableTestMesh;
using test::CableTestScene;

TEST(CableUpFrame, ExtentsOfTheBoundsAlongTheFrameAxes) {
  CableTestMesh box;
  box.box({-1, 0, -2}, {3, 1, 2});
  CableTestScene s({&box});
  CableUpFrame f;
  CableBuilder_up_frame_init(&f, &s.scene, s.scene.up);
  ASSERT_NE(f.bvh, nullptr);
  ASSERT_NE(f.grid, nullptr);
  // up y, reference x: U = normalize(y × x) = -z, V = y × U = -x.
  EXPECT_FLOAT_EQ(f.u_axis[2], -1.0f);
  EXPECT_FLOAT_EQ(f.v_axis[0], -1.0f);
  EXPECT_FLOAT_EQ(f.u_min, -2.0f);
  EXPECT_FLOAT_EQ(f.u_max, 2.0f);
  EXPECT_FLOAT_EQ(f.v_min, -3.0f);
  EXPECT_FLOAT_EQ(f.v_max, 1.0f);
  EXPECT_FLOAT_EQ(f.top, 1.0f);
  CableBuilder_up_frame_init(&f, nullptr, s.scene.up);
  EXPECT_EQ(f.bvh, nullptr);
  EXPECT_EQ(f.ground_on, 0u);
}

TEST(CableGridIsClear, Cases) {
  CableTestMesh box;
  box.box({-1, 0, -1}, {1, 1, 1});
  CableTestScene s({&box});
  CableTestScene empty({});
  const float y[3] = {0, 1, 0};
  const float x[3] = {1, 0, 0};
  CableUpFrame f, none, turned;
  CableBuilder_up_frame_init(&f, &s.scene, y);
  CableBuilder_up_frame_init(&none, &empty.scene, y);
  CableBuilder_up_frame_init(&turned, &s.scene, x);
  struct Case {
    const char* name;
    const CableUpFrame* frame;
    float p[3];
    float level, radius;
    int32_t clear;
  };
  const Case cases[] = {
      {"no meshes: always clear", &none, {0, -5, 0}, -10.0f, 1.0f, 1},
      {"grid for another up: never used", &turned, {0, 50, 0}, 49.0f, 0.1f, 0},
      {"high above the box", &f, {0, 3, 0}, 2.9f, 0.1f, 1},
      {"a cell equal to the level is occupied", &f, {0, 1.1f, 0}, 1.0f, 0.1f, 0},
      {"just above the top", &f, {0, 1.1f, 0}, 1.0001f, 0.1f, 1},
      {"beside the box, beyond its cells", &f, {5, 0.5f, 5}, 0.4f, 0.1f, 1},
      {"beside the box, reaching into them", &f, {1.2f, 0.5f, 0}, 0.4f, 0.5f, 0},
      {"far beyond the clamp scans nothing", &f, {0, 0, 1e9f}, -5.0f, 0.1f, 1},
      {"far beyond the clamp on the low side", &f, {1e9f, 0, 0}, -5.0f, 0.1f, 1},
      {"a NaN point cannot tell", &f, {NAN, 0, 0}, -5.0f, 0.1f, 0},
      {"an infinite radius cannot tell", &f, {0, 2, 0}, 1.5f, INFINITY, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CableBuilder_grid_is_clear(c.frame, c.p, c.level, c.radius), c.clear) << c.name;
}

TEST(CableSupportHeight, Cases) {
  CableTestMesh box;
  box.box({-1, 0, -1}, {1, 1, 1});
  struct Case {
    const char* name;
    bool meshes, ground;
    float ground_height;
    float p[3];
    int32_t found;
    float height;
  };
  const Case cases[] = {
      {"no meshes, ground on", false, true, 0.5f, {0, 3, 0}, 1, 0.5f},
      {"no meshes, ground off writes 0", false, false, 0.5f, {0, 3, 0}, 0, 0.0f},
      {"the box top", true, false, 0, {0.5f, 3, 0}, 1, 1.0f},
      {"a hit below the ground gives the ground", true, true, 2.0f, {0.5f, 3, 0}, 1, 2.0f},
      {"a hit above the ground gives the hit", true, true, -1.0f, {0.5f, 3, 0}, 1, 1.0f},
      {"a miss with the ground off", true, false, 0, {4, 3, 0}, 0, 0.0f},
      {"a miss with the ground on", true, true, -0.5f, {4, 3, 0}, 1, -0.5f},
  };
  for (const Case& c : cases) {
    std::vector<const CableTestMesh*> meshes;
    if (c.meshes) meshes.push_back(&box);
    CableTestScene s(meshes, {0, 1, 0}, c.ground, c.ground_height);
    float out = 77.0f;
    EXPECT_EQ(CableBuilder_support_height(&s.scene, c.p, 5.0f, &out), c.found) << c.name;
    EXPECT_FLOAT_EQ(out, c.height) << c.name;
  }
  float out = 77.0f;
  const float p[3] = {0, 0, 0};
  EXPECT_EQ(CableBuilder_support_height(nullptr, p, 5.0f, &out), 0);
  EXPECT_EQ(out, 77.0f);
  // Searching down from below the top finds the floor of the box instead.
  CableTestScene s({&box});
  const float inside[3] = {0.5f, 0.5f, 0};
  EXPECT_EQ(CableBuilder_support_height(&s.scene, inside, 0.5f, &out), 1);
  EXPECT_FLOAT_EQ(out, 0.0f);
}

TEST(CableProfiles, RaiseSmoothAndParabolicLift) {
  float spike[5] = {0, 0, 1, 0, 0}, scratch[8];
  CableBuilder_profile_raise_smooth(spike, 5, 1, scratch);
  const float once[5] = {0, 0.25f, 1, 0.25f, 0};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(spike[i], once[i]) << i;
  // A second pass: 0.25 0.5 ... from the first pass's values.
  CableBuilder_profile_raise_smooth(spike, 5, 1, scratch);
  const float twice[5] = {0, 0.375f, 1, 0.375f, 0};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(spike[i], twice[i]) << i;
  float two[2] = {0, 5};
  CableBuilder_profile_raise_smooth(two, 2, 4, scratch);
  EXPECT_EQ(two[0], 0.0f);

  const float s[5] = {0, 1, 2, 3, 4};
  float lifted[5] = {0, 0, 1, 0, 0};
  CableBuilder_profile_parabolic_lift(lifted, s, 5, 0.5f, 2, scratch);
  const float parabola[5] = {0, 0.5f, 1, 0.5f, 0};  // 1 - 0.5 d^2, at least the input
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(lifted[i], parabola[i]) << i;
  float same[5] = {0, 3, 1, 0, 2};
  CableBuilder_profile_parabolic_lift(same, s, 5, 0.5f, 0, scratch);
  const float input[5] = {0, 3, 1, 0, 2};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(same[i], input[i]);
  // The window bounds the reach: the peak at 4 does not lift point 0.
  float far[5] = {0, 0, 0, 0, 10};
  CableBuilder_profile_parabolic_lift(far, s, 5, 0.5f, 2, scratch);
  EXPECT_EQ(far[0], 0.0f);
  EXPECT_EQ(far[1], 0.0f);
  EXPECT_FLOAT_EQ(far[2], 8.0f);
}

struct Pt {
  float x, y, z;
};

Pt push(const CableScene* scene, float radius, Pt p, float max_distance = -1.0f) {
  CableUpFrame f;
  CableBuilder_up_frame_init(&f, scene, scene->up);
  CableBuilder_push_out_of_meshes(scene, &f, radius, max_distance, &p.x, &p.y, &p.z, 1);
  return p;
}

TEST(CablePushOut, ClearanceCases) {
  CableTestMesh box;
  box.box({-1, -1, -1}, {1, 1, 1});
  CableTestScene s({&box});
  const float r = 0.1f, c = 1.05f * r;
  const float e = 1.04f * r / std::sqrt(2.0f);
  const float e2 = c / std::sqrt(2.0f);
  struct Case {
    const char* name;
    Pt in, out;
  };
  const Case cases[] = {
      {"at 1.05 r stays", {0.2f, 1 + c, 0.3f}, {0.2f, 1 + c, 0.3f}},
      {"at 1.04 r off an edge moves out along the same line", {1 + e, 1 + e, 0}, {1 + e2, 1 + e2, 0}},
      {"inside, far below its closest face", {0, 0.3f, 0}, {0, 1 + c, 0}},
      {"on a face, along its normal", {0, 1, 0.2f}, {0, 1 + c, 0.2f}},
      {"far away", {5, 5, 5}, {5, 5, 5}},
  };
  for (const Case& k : cases) {
    const Pt o = push(&s.scene, r, k.in);
    EXPECT_NEAR(o.x, k.out.x, 2e-6) << k.name;
    EXPECT_NEAR(o.y, k.out.y, 2e-6) << k.name;
    EXPECT_NEAR(o.z, k.out.z, 2e-6) << k.name;
  }
  // Through the scene's own frame too, over a whole polyline in order.
  float xs[3] = {0, 5, 0}, ys[3] = {0.3f, 5, 1}, zs[3] = {0, 5, 0.2f};
  CableBuilder_push_out_all(&s.scene, r, xs, ys, zs, 3);
  EXPECT_NEAR(ys[0], 1 + c, 2e-6);
  EXPECT_EQ(ys[1], 5.0f);
  EXPECT_NEAR(ys[2], 1 + c, 2e-6);
  CableBuilder_push_out_all(&s.scene, r, xs, ys, zs, 0);
  CableTestScene empty({});
  Pt p{0, 0.3f, 0};
  CableBuilder_push_out_all(&empty.scene, r, &p.x, &p.y, &p.z, 1);
  CableBuilder_push_out_all(nullptr, r, &p.x, &p.y, &p.z, 1);
  EXPECT_EQ(p.y, 0.3f);
}

TEST(CablePushOut, LimitedSearchLeavesDeeperPointsAlone) {
  CableTestMesh big;
  big.box({-5, -5, -5}, {5, 5, 5});
  CableTestScene s({&big});
  const float r = 0.01f;
  const Pt deep = push(&s.scene, r, {0, 4.7f, 0}, 0.2f);  // 0.3 inside
  EXPECT_EQ(deep.y, 4.7f);
  const Pt shallow = push(&s.scene, r, {0, 4.8f, 0}, 0.2f);  // 0.2 inside: within 0.2105
  EXPECT_NEAR(shallow.y, 5.0f + 1.05f * r, 2e-6);
  const Pt unlimited = push(&s.scene, r, {0, 4.7f, 0});
  EXPECT_NEAR(unlimited.y, 5.0f + 1.05f * r, 2e-6);
}

TEST(CablePushOut, BelowTheGroundSlidesOutSideways) {
  CableTestMesh box;
  box.box({-1, 0.05f, -1}, {1, 2, 1});
  CableTestScene s({&box}, {0, 1, 0}, true, 0.0f);
  // Pushed out of the underside it would end at y -0.055, below r: it is
  // kept at its height and slid out of the side face at x 1 instead.
  const Pt o = push(&s.scene, 0.1f, {0.9f, 0.1f, 0});
  EXPECT_NEAR(o.x, 1.105f, 2e-6);
  EXPECT_NEAR(o.y, 0.1f, 2e-6);
  EXPECT_NEAR(o.z, 0.0f, 2e-6);
  // Under the ground it is lifted onto it first: the same side push.
  const Pt low = push(&s.scene, 0.1f, {0.9f, 0.06f, 0});
  EXPECT_NEAR(low.x, 1.105f, 2e-6);
  EXPECT_NEAR(low.y, 0.1f, 2e-6);
}

// A box standing on the ground, turned about up: a point inside it near the
// ground is lifted onto the ground and leaves through the nearest side face,
// ending 1.05 r in front of it (closed form in the box's own frame), also
// from under the middle, where every probe straight up meets a level face.
TEST(CablePushOut, UnderTheMiddleOnTheGroundLeavesThroughTheNearestSide) {
  const float r = 0.1f, c = 1.05f * r;
  struct Case {
    const char* name;
    Pt in, out;  // in the box's frame
  };
  const Case cases[] = {
      {"nearest +x", {0.3f, 0.05f, 0.1f}, {1 + c, r, 0.1f}},
      {"nearest -z", {0.3f, 0.05f, -0.8f}, {0.3f, r, -1 - c}},
      {"nearest +z, already at the ground's radius", {-0.2f, r, 0.4f}, {-0.2f, r, 1 + c}},
  };
  for (const float turn : {0.0f, 0.5f}) {
    const float cs = std::cos(turn), sn = std::sin(turn);
    auto world = [&](Pt p) { return Pt{cs * p.x + sn * p.z, p.y, -sn * p.x + cs * p.z}; };
    CableTestMesh box;
    box.box({-1, 0, -1}, {1, 2, 1});
    for (uint64_t i = 0; i < box.g.positions.count; ++i) {
      const Pt w = world({box.g.positions.x.data[i], box.g.positions.y.data[i], box.g.positions.z.data[i]});
      box.g.positions.x.data[i] = w.x, box.g.positions.z.data[i] = w.z;
    }
    CableTestScene s({&box}, {0, 1, 0}, true, 0.0f);
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << k.name << ", turned " << turn);
      const Pt o = push(&s.scene, r, world(k.in)), want = world(k.out);
      EXPECT_NEAR(o.x, want.x, 2e-5);
      EXPECT_NEAR(o.y, want.y, 2e-6);
      EXPECT_NEAR(o.z, want.z, 2e-5);
    }
  }
}

TEST(CablePointNearMesh, Cases) {
  CableTestMesh box;
  box.box({-1, -1, -1}, {1, 1, 1});
  CableTestScene s({&box});
  const float r = 0.1f;
  const float inside[3] = {0, 0.5f, 0}, near[3] = {0, 1.085f, 0}, apart[3] = {0, 1.095f, 0}, far[3] = {0, 3, 0};
  EXPECT_EQ(CableBuilder_point_near_mesh(&s.scene, r, inside), 0);  // deeper than the radius: not found
  const float shallow[3] = {0, 0.95f, 0};
  EXPECT_EQ(CableBuilder_point_near_mesh(&s.scene, r, shallow), 1);
  EXPECT_EQ(CableBuilder_point_near_mesh(&s.scene, r, near), 1);
  EXPECT_EQ(CableBuilder_point_near_mesh(&s.scene, r, apart), 0);
  EXPECT_EQ(CableBuilder_point_near_mesh(&s.scene, r, far), 0);
  EXPECT_EQ(CableBuilder_point_near_mesh(nullptr, r, near), 0);
}

#ifdef BRIM_TEST_FCL
// Points within 2 r of a UV sphere and of a box, inside and out: after the
// push-out no sphere of 1.04 r at any point touches the mesh, and one of
// 1.06 r at every moved point does.
TEST(CablePushOutPeer, FclFindsTheClearanceAtEveryPushedPoint) {
  for (int shape = 0; shape < 2; ++shape) {
    CableTestMesh mesh;
    if (shape == 0)
      mesh.uv_sphere({0.2f, 0.1f, -0.3f}, 1.0f, 12, 24);
    else
      mesh.box({-1, -0.5f, -0.7f}, {0.8f, 0.9f, 1.1f});
    CableTestScene s({&mesh});
    const test::CableFclMesh fcl(mesh);
    const float r = 0.05f;
    std::mt19937 rng(154 + shape);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int moved = 0;
    for (int i = 0; i < 400; ++i) {
      // A random point of the surface, then up to 2 r off it either way.
      Pt p{unit(rng) * 1.3f, unit(rng) * 1.3f, unit(rng) * 1.3f};
      ClosestHit h = Bvh_closest_point(s.scene.mesh->bvh, &p.x, -1.0f);
      ASSERT_TRUE(h.found);
      const float off = unit(rng) * 2.0f * r;
      Pt q{h.point[0] + off * h.direction[0], h.point[1] + off * h.direction[1], h.point[2] + off * h.direction[2]};
      const Pt o = push(&s.scene, r, q);
      const float at[3] = {o.x, o.y, o.z};
      EXPECT_FALSE(fcl.sphere_hits(at, 1.04 * r)) << shape << " " << i;
      if (o.x != q.x || o.y != q.y || o.z != q.z) {
        ++moved;
        EXPECT_TRUE(fcl.sphere_hits(at, 1.06 * r)) << shape << " " << i;
      }
    }
    EXPECT_GT(moved, 100);
  }
}
#endif

}  // namespace
}  // namespace brim
