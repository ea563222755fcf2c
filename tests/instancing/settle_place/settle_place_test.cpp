// The placement search: the cube lifted onto a stack of two, the corner the
// key bits choose (seeds, placement ids, 32-bit wrap), the limits that keep
// an instance where it is, the drop onto supports, and the Euler angles of a
// body against Instancing_rotation_axes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "instancing/bounds/instancing_bounds.h"
#include "instancing/settle_place/settle_place.h"
#include "instancing/settle_supports/settle_scene.h"

namespace brim {
namespace {

using test::BallPoints;
using test::BoxCorners;
using test::PosedBody;
using test::SettleScene;
using test::UnitCubeCorners;

int32_t Plane_with_normal(const StackHull& h, Vec3 n) {
  for (int32_t p = 0; p < h.plane_count; ++p)
    if (Vec3_dot(h.planes[p].normal, n) > 0.9999f) return p;
  return -1;
}

float Lowest(const StackBody& b) {
  float y = INFINITY;
  for (int32_t v = 0; v < b.hull->vertex_count; ++v) y = std::fmin(y, b.world[v].y);
  return y;
}

void Expect_near(Vec3 a, Vec3 b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(SettlePlace, CubeRisesOntoTheStackOfTwoByTwoPlusGap) {
  SettleScene s;
  const int32_t cube = s.Proto(UnitCubeCorners());
  const uint32_t me = s.Add(cube, {0, 0.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
  s.Add(cube, {1, 0.5f, 0});
  s.Add(cube, {1, 1.5f, 0});
  s.Build();
  EXPECT_EQ(StackSolve_corner_key(&s.ctx, me, 0), 1338u);
  ASSERT_TRUE(StackSolve_settle(&s.ctx, me));
  const Vec3 p = s.Position(me);
  EXPECT_NEAR(p.y - 0.5f, 2.0f + s.ctx.gap, 1e-5f);
  EXPECT_NEAR(p.x, 1.0f, 1e-5f);
  EXPECT_NEAR(p.z, 0.0f, 1e-5f);
  Expect_near(s.Rotation(me), {0, 0, 0}, 1e-4f);
  // Bottom face down: the body's up axis stays up, its lowest point sits
  // gap above the stack, and body i holds the new world vertices.
  EXPECT_GT(s.bodies[me].axis_y.y, 0.9999f);
  EXPECT_NEAR(Lowest(s.bodies[me]), 2.0f + s.ctx.gap, 1e-5f);
  Expect_near(s.bodies[me].position, p, 0.0f);
}

TEST(SettlePlace, CornerFollowsTheKeyBits) {
  // A wide top (3 x 3): the corner the footprint is pushed into shows. Bit 0
  // of the key picks the high side along t1 (z), bit 1 along t2 (x).
  const struct {
    int32_t seed;
    uint64_t id;  // 0: no placement ids
    uint32_t key;
  } cases[] = {
      {1337, 0, 1338u},
      {1338, 0, 1339u},
      {1339, 0, 1340u},
      {-2, 0, 0xFFFFFFFFu},                      // wraps below zero
      {INT32_MIN, 0x80000000ull, 0u},            // wraps above 2^32
      {1337, 6, 1343u},                          // the id replaces i + 1
      {5, 0x1'0000'0003ull, 8u},                 // ids count in 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    SettleScene s;
    s.ctx.seed = c.seed;
    s.ctx.max_shift = 4.0f;
    const int32_t cube = s.Proto(UnitCubeCorners());
    const uint32_t me = s.Add(cube, {0, 0.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
    s.Add(cube, {2, 0.5f, 0}, {0, 0, 0}, {3, 1, 3});
    s.Add(cube, {2, 1.5f, 0}, {0, 0, 0}, {3, 1, 3});
    s.Build();
    if (c.id != 0) {
      ASSERT_TRUE(Points_ensure_placement_ids(&s.set->points));
      s.set->points.placement_ids.data[me] = c.id;
    }
    EXPECT_EQ(StackSolve_corner_key(&s.ctx, me, 0), c.key);
    EXPECT_EQ(StackSolve_corner_key(&s.ctx, me, 3), c.key + 3u);
    ASSERT_TRUE(StackSolve_settle(&s.ctx, me));
    const Vec3 p = s.Position(me);
    EXPECT_NEAR(p.z, (c.key & 1u) ? 1.0f : -1.0f, 1e-5f);
    EXPECT_NEAR(p.x, (c.key & 2u) ? 3.0f : 1.0f, 1e-5f);
    EXPECT_NEAR(p.y, 2.5f + s.ctx.gap, 1e-5f);
  }
}

TEST(SettlePlace, AZeroIdFallsBackToTheIndex) {
  SettleScene s;
  const int32_t cube = s.Proto(UnitCubeCorners());
  s.Add(cube, {0, 0.5f, 0});
  const uint32_t me = s.Add(cube, {5, 0.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
  s.Build();
  ASSERT_TRUE(Points_ensure_placement_ids(&s.set->points));
  s.set->points.placement_ids.data[me] = 0;
  EXPECT_EQ(StackSolve_corner_key(&s.ctx, me, 2), 2u + 1337u + 2u);
}

// Scenes where the instance must stay where it is.
TEST(SettlePlace, LimitsKeepTheInstanceInPlace) {
  enum Kind { kTooHigh, kNoRise, kTooFar, kNothingBelow, kBall };
  for (Kind kind : {kTooHigh, kNoRise, kTooFar, kNothingBelow, kBall}) {
    SCOPED_TRACE(kind);
    SettleScene s;
    const int32_t cube = s.Proto(UnitCubeCorners());
    std::mt19937 rng(3);
    const int32_t ball = s.Proto(BallPoints(rng, 400, {0, 0, 0}, 0.5f));
    uint32_t me = 0;
    switch (kind) {
      case kTooHigh:  // the stack's top lies more than max_lift up
        s.ctx.max_lift = 1.5f;
        me = s.Add(cube, {0, 0.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
        s.Add(cube, {1, 0.5f, 0});
        s.Add(cube, {1, 1.5f, 0});
        break;
      case kNoRise:  // already resting: without a gap it would not rise
        s.ctx.gap = 0.0f;
        s.Add(cube, {0, 0.5f, 0});
        me = s.Add(cube, {0, 1.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
        break;
      case kTooFar:  // the only support lies beyond max_shift
        me = s.Add(cube, {0, 0.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
        s.Add(cube, {2.5f, 1.5f, 0});
        break;
      case kNothingBelow:
        me = s.Add(cube, {0, 0.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
        s.Add(-1, {1, 0.5f, 0});  // a box without hull carries nothing
        break;
      case kBall:  // a round body's faces are all small against its shadow
        me = s.Add(ball, {0, 0.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
        s.Add(cube, {1, 0.5f, 0});
        break;
    }
    s.Build();
    ASSERT_NE(s.bodies[me].hull, nullptr);
    const StackBody before = s.bodies[me];
    const std::vector<Vec3> world(before.world, before.world + before.hull->vertex_count);
    const Vec3 pos = s.Position(me), rot = s.Rotation(me);
    EXPECT_FALSE(StackSolve_settle(&s.ctx, me));
    Expect_near(s.Position(me), pos, 0.0f);
    Expect_near(s.Rotation(me), rot, 0.0f);
    Expect_near(s.bodies[me].centre, before.centre, 0.0f);
    for (size_t v = 0; v < world.size(); ++v) Expect_near(s.bodies[me].world[v], world[v], 0.0f);
  }
}

TEST(SettlePlace, AlreadyRestingRisesByTheGapOnly) {
  SettleScene s;
  const int32_t cube = s.Proto(UnitCubeCorners());
  s.Add(cube, {0, 0.5f, 0});
  const uint32_t me = s.Add(cube, {0, 1.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
  s.Build();
  ASSERT_TRUE(StackSolve_settle(&s.ctx, me));
  EXPECT_NEAR(s.Position(me).y, 1.5f + s.ctx.gap, 1e-5f);
}

TEST(SettlePlace, ATiltedCubeLandsFaceDown) {
  SettleScene s;
  const int32_t cube = s.Proto(UnitCubeCorners());
  const uint32_t me = s.Add(cube, {0, 0.8f, 0}, {10, 25, 30}, {1, 1, 1}, true);
  s.Add(cube, {1.2f, 0.5f, 0}, {0, 0, 0}, {2, 1, 2});
  s.Add(cube, {1.2f, 1.5f, 0}, {0, 0, 0}, {2, 1, 2});
  s.Build();
  ASSERT_TRUE(StackSolve_settle(&s.ctx, me));
  const StackBody& b = s.bodies[me];
  // Four corners on the lowest level, gap above the top at 2.
  int low = 0;
  for (int32_t v = 0; v < b.hull->vertex_count; ++v) low += std::fabs(b.world[v].y - Lowest(b)) < 1e-4f;
  EXPECT_EQ(low, 4);
  EXPECT_NEAR(Lowest(b), 2.0f + s.ctx.gap, 1e-4f);
  // The rotation written reproduces the body's axes.
  Vec3 x, y, f;
  Instancing_rotation_axes(s.Rotation(me), &x, &y, &f);
  Expect_near(x, b.axis_x, 1e-4f);
  Expect_near(y, b.axis_y, 1e-4f);
  Expect_near(Vec3_scale(f, -1.0f), b.axis_z, 1e-4f);
}

TEST(SettlePlace, ExhaustedBlockedBudgetEndsTheSearch) {
  // The only landing spot is taken by a box without hull; 30 tiny boxes in
  // cells the blocked test visits first cost each attempt 30 candidates, so
  // the 512-candidate budget runs out long before 128 attempts.
  SettleScene s;
  s.ctx.max_attempts = 128;
  const int32_t cube = s.Proto(UnitCubeCorners());
  const uint32_t me = s.Add(cube, {0, 0.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
  s.Add(cube, {1, 0.5f, 0});
  s.Add(cube, {1, 1.5f, 0});
  s.Add(-1, {1, 2.5f, 0.3f}, {0, 0, 0}, {0.2f, 0.2f, 0.2f});
  for (int k = 0; k < 30; ++k) s.Add(-1, {0.6f + 0.01f * k, 2.5f, -0.9f}, {0, 0, 0}, {0.005f, 0.005f, 0.005f});
  s.Build();
  EXPECT_FALSE(StackSolve_settle(&s.ctx, me));
  EXPECT_EQ(s.ctx.run.blocked_candidates_exhausted, 1u);
}

// Random scenes: whenever a placement is accepted, the instance record and
// the body agree (the written position and Euler angles pose the hull onto
// the body's world vertices), the instance rose within (1e-4, max_lift],
// moved at most max_shift sideways, and rests gap above a support face.
TEST(SettlePlace, AcceptedPlacementsKeepTheirPromises) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  int accepted = 0;
  for (int trial = 0; trial < 150; ++trial) {
    SCOPED_TRACE(trial);
    SettleScene s;
    const int32_t cube = s.Proto(UnitCubeCorners());
    const Vec3 scale{0.4f + 0.8f * u(rng), 0.4f + 0.8f * u(rng), 0.4f + 0.8f * u(rng)};
    const uint32_t me = s.Add(cube, {0, 0.6f, 0}, {40 * u(rng) - 20, 360 * u(rng), 40 * u(rng) - 20}, scale, true);
    for (int k = 0; k < 4; ++k) {
      const Vec3 sc{0.8f + 1.5f * u(rng), 0.5f + 1.5f * u(rng), 0.8f + 1.5f * u(rng)};
      const float a = 6.2831853f * u(rng), r = 1.2f + 0.6f * u(rng);
      s.Add(cube, {r * std::cos(a), 0.5f * sc.y + 0.3f * u(rng), r * std::sin(a)}, {0, 90 * u(rng), 0}, sc);
    }
    s.Build();
    const StackBody b0 = s.bodies[me];
    float bottom0 = INFINITY;
    for (int32_t v = 0; v < b0.hull->vertex_count; ++v) bottom0 = std::fmin(bottom0, b0.world[v].y);
    if (!StackSolve_settle(&s.ctx, me)) continue;
    ++accepted;
    const StackBody& b = s.bodies[me];
    const float rise = Lowest(b) - bottom0;
    EXPECT_GE(rise, 1e-4f);
    EXPECT_LE(rise, s.ctx.max_lift);
    EXPECT_LE(std::hypot(b.centre.x - b0.centre.x, b.centre.z - b0.centre.z), s.ctx.max_shift + 1e-5f);
    // The hull posed by the record's values lands on the body's vertices.
    Vec3 x, y, f;
    Instancing_rotation_axes(s.Rotation(me), &x, &y, &f);
    const Vec3 p = s.Position(me);
    for (int32_t v = 0; v < b.hull->vertex_count; ++v) {
      const Vec3 h = b.hull->vertices[v];
      const Vec3 w = Vec3_add(Vec3_add(Vec3_add(Vec3_scale(x, scale.x * h.x), Vec3_scale(y, scale.y * h.y)),
                                       Vec3_scale(f, -scale.z * h.z)),
                              p);
      Expect_near(w, b.world[v], 2e-4f);
    }
    // Some support's top lies gap below the lowest point (when the body
    // rests flat; on a bridging plane it is tilted and dips lower).
    int low = 0;
    for (int32_t v = 0; v < b.hull->vertex_count; ++v) low += b.world[v].y - Lowest(b) < 1e-4f;
    if (low < 3) continue;
    bool resting = false;
    for (uint32_t j = 0; j < s.bodies.size(); ++j) {
      if (j == me) continue;
      const StackBody& o = s.bodies[j];
      const float top = o.bounds_max.y;
      resting |= std::fabs(Lowest(b) - s.ctx.gap - top) < 1e-3f;
    }
    EXPECT_TRUE(resting);
  }
  EXPECT_GT(accepted, 30);
}

// Direct drops of an axis-aligned unit cube's bottom face onto the tops of
// boxes; the expected lift is the highest top under it plus the gap.
TEST(SettlePlace, DropOntoSupportsTable) {
  const struct {
    const char* name;
    Vec3 at;       // the dropped cube's centre
    bool face_up;  // drop the top face instead
    bool ok;
    float bottom;  // the cube's lowest point after a successful drop
  } cases[] = {
      {"fully over the low top", {0, 5, -0.8f}, false, true, 1.0f},
      {"centre over the outer edge", {0, 5, -2.0f}, false, false, 0},
      {"seventy percent over", {0, 5, -1.8f}, false, true, 1.0f},
      {"on the higher top only", {0, 5, 0.7f}, false, true, 1.2f},
      {"centre on the higher top's edge", {0, 5, 0.0f}, false, false, 0},
      {"face pointing up", {0, 5, -0.8f}, true, false, 0},
  };
  SettleScene s;
  const int32_t cube = s.Proto(UnitCubeCorners());
  // Two boxes meeting at z = 0: tops at 1 over z < 0 and 1.2 over z > 0.
  const uint32_t ids[2] = {s.Add(cube, {0, 0.5f, -1}, {0, 0, 0}, {2, 1, 2}),
                           s.Add(cube, {0, 0.6f, 1}, {0, 0, 0}, {2, 1.2f, 2})};
  s.Build();
  StackSupportFace faces[kStackMaxSupportFaces];
  const int32_t nf = StackSolve_collect_support_faces(&s.ctx, ids, 2, faces);
  ASSERT_EQ(nf, 2);
  const StackHull& h = s.hulls[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PosedBody w(&h, {0, 0, 0}, {1, 1, 1}, c.at);
    const int32_t face = Plane_with_normal(h, {0, c.face_up ? 1.0f : -1.0f, 0});
    ASSERT_GE(face, 0);
    // The face's square in (t1, t2) = (z, x), counter-clockwise.
    const Vec2 poly[4] = {{c.at.z - 0.5f, c.at.x - 0.5f},
                          {c.at.z + 0.5f, c.at.x - 0.5f},
                          {c.at.z + 0.5f, c.at.x + 0.5f},
                          {c.at.z - 0.5f, c.at.x + 0.5f}};
    const Vec3 before = w.body.position;
    const bool ok = StackSolve_drop_onto_supports(&s.ctx, &w.body, face, poly, 4, 1.0f, faces, nf);
    ASSERT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_NEAR(Lowest(w.body), c.bottom + s.ctx.gap, 1e-5f);
      EXPECT_NEAR(w.body.position.x, before.x, 0.0f);
      EXPECT_NEAR(w.body.position.z, before.z, 0.0f);
    } else {
      Expect_near(w.body.position, before, 0.0f);
    }
  }
}

Vec3 Euler_of_axes(Vec3 deg) {
  StackBody b{};
  Vec3 f;
  Instancing_rotation_axes(deg, &b.axis_x, &b.axis_y, &f);
  b.axis_z = Vec3_scale(f, -1.0f);
  return StackBody_euler_degrees(&b);
}

TEST(SettlePlace, EulerDegreesInvertRotationAxes) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int t = 0; t < 2000; ++t) {
    // Inside the principal ranges the angles themselves come back.
    const Vec3 deg{89.0f * u(rng), 179.0f * u(rng), 179.0f * u(rng)};
    const Vec3 got = Euler_of_axes(deg);
    EXPECT_NEAR(got.x, deg.x, 2e-3f) << t;
    EXPECT_NEAR(got.y, deg.y, 2e-3f) << t;
    EXPECT_NEAR(got.z, deg.z, 2e-3f) << t;
  }
}

TEST(SettlePlace, EulerDegreesOnItsSideHaveNoZTurn) {
  const Vec3 cases[] = {{90, 30, 0}, {-90, -70, 0}, {90, 0, 40}, {-90, 120, -25}};
  for (const Vec3& deg : cases) {
    SCOPED_TRACE(deg.z);
    const Vec3 got = Euler_of_axes(deg);
    EXPECT_EQ(got.z, 0.0f);
    EXPECT_NEAR(std::fabs(got.x), 90.0f, 1e-3f);
    // Same axes, whatever split of the turn between y and z.
    Vec3 x0, y0, f0, x1, y1, f1;
    Instancing_rotation_axes(deg, &x0, &y0, &f0);
    Instancing_rotation_axes(got, &x1, &y1, &f1);
    Expect_near(x1, x0, 1e-4f);
    Expect_near(y1, y0, 1e-4f);
    Expect_near(f1, f0, 1e-4f);
  }
}

}  // namespace
}  // namespace brim
