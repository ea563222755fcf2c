// Supports, support faces and resting planes: the closed-form square, the
// merged plane of two equal tops, bridging planes against a brute-force
// check on random boxes, the search's limits and budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "instancing/settle_supports/settle_scene.h"
#include "instancing/settle_supports/settle_supports.h"

namespace brim {
namespace {

using test::SettleScene;
using test::UnitCubeCorners;

TEST(SettleSupports, SquareAtHeightTwoGivesOneFaceAndOnePlane) {
  SettleScene s;
  const int32_t cube = s.Proto(UnitCubeCorners());
  const uint32_t support = s.Add(cube, {0, 1.5f, 0});
  s.Build();
  StackSupportFace faces[kStackMaxSupportFaces];
  ASSERT_EQ(StackSolve_collect_support_faces(&s.ctx, &support, 1, faces), 1);
  const StackSupportFace& f = faces[0];
  EXPECT_EQ(f.point_count, 4);
  EXPECT_NEAR(f.height0, 2.0f, 1e-6f);
  EXPECT_NEAR(f.slope_t1, 0.0f, 1e-6f);
  EXPECT_NEAR(f.slope_t2, 0.0f, 1e-6f);
  EXPECT_NEAR(f.area, 1.0f, 1e-6f);
  EXPECT_EQ(f.source, 0);
  EXPECT_NEAR(f.normal.y, 1.0f, 1e-6f);
  const float want[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
  const float got[4] = {f.min_x, f.min_y, f.max_x, f.max_y};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-6f) << k;

  StackRestPlane planes[kStackMaxRestPlanes];
  ASSERT_EQ(StackSolve_rest_planes(&s.ctx, faces, 1, planes), 1);
  EXPECT_NEAR(planes[0].normal.y, 1.0f, 1e-6f);
  EXPECT_NEAR(planes[0].offset, 2.0f, 1e-6f);
  const float pb[4] = {planes[0].min_x, planes[0].min_y, planes[0].max_x, planes[0].max_y};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(pb[k], want[k], 1e-6f) << k;
}

TEST(SettleSupports, HeightFunctionOfATiltedFaceMatchesItsCorners) {
  // A cube turned 20 degrees about z: its top is a tilted square; every
  // corner's height above the tangent plane must follow the face's plane.
  SettleScene s;
  const int32_t cube = s.Proto(UnitCubeCorners());
  const uint32_t support = s.Add(cube, {0.3f, 1.0f, -0.2f}, {0, 0, 20});
  s.Build();
  StackSupportFace faces[kStackMaxSupportFaces];
  const int32_t n = StackSolve_collect_support_faces(&s.ctx, &support, 1, faces);
  ASSERT_GE(n, 1);
  const StackBody& b = s.bodies[support];
  for (int32_t fi = 0; fi < n; ++fi) {
    const StackSupportFace& f = faces[fi];
    int on_face = 0;
    for (int32_t v = 0; v < b.hull->vertex_count; ++v) {
      const Vec3 w = b.world[v];
      const float x = Vec3_dot(w, s.ctx.t1), y = Vec3_dot(w, s.ctx.t2);
      // Corners on the face's plane: dot(normal, w) equal to the face's top.
      const float h = f.slope_t1 * x + f.slope_t2 * y + f.height0;
      if (std::fabs(Vec3_dot(f.normal, w) - Vec3_dot(f.normal, StackBody_support(&b, f.normal))) < 1e-5f) {
        ++on_face;
        EXPECT_NEAR(h, w.y, 1e-5f) << fi << " " << v;
      }
    }
    EXPECT_EQ(on_face, 4);
  }
}

TEST(SettleSupports, TwoEqualBoxesGiveOneMergedPlaneAndNoBridge) {
  SettleScene s;
  const int32_t cube = s.Proto(UnitCubeCorners());
  const uint32_t ids[2] = {s.Add(cube, {0, 0.5f, 0}), s.Add(cube, {1, 0.5f, 0})};
  s.Build();
  StackSupportFace faces[kStackMaxSupportFaces];
  ASSERT_EQ(StackSolve_collect_support_faces(&s.ctx, ids, 2, faces), 2);
  StackRestPlane planes[kStackMaxRestPlanes];
  ASSERT_EQ(StackSolve_rest_planes(&s.ctx, faces, 2, planes), 1);
  EXPECT_NEAR(planes[0].offset, 1.0f, 1e-6f);
  // Bounds over both tops: t1 = z, t2 = x.
  EXPECT_NEAR(planes[0].min_x, -0.5f, 1e-6f);
  EXPECT_NEAR(planes[0].max_x, 0.5f, 1e-6f);
  EXPECT_NEAR(planes[0].min_y, -0.5f, 1e-6f);
  EXPECT_NEAR(planes[0].max_y, 1.5f, 1e-6f);
  EXPECT_EQ(s.ctx.run.bridge_evaluations_exhausted, 0u);
}

TEST(SettleSupports, SteepAndSideFacesCarryNoOwnPlane) {
  // Cubes turned about z by 45 degrees (two faces at 45 degrees, steeper
  // than 35) and by 88 degrees (one face just short of vertical: its
  // dot with up is below 0.1, so only one face of that cube rises).
  SettleScene s;
  const int32_t cube = s.Proto(UnitCubeCorners());
  const uint32_t tilted = s.Add(cube, {0, 1, 0}, {0, 0, 45});
  const uint32_t steep = s.Add(cube, {5, 1, 0}, {0, 0, 88});
  s.Build();
  StackSupportFace faces[kStackMaxSupportFaces];
  StackRestPlane planes[kStackMaxRestPlanes];
  ASSERT_EQ(StackSolve_collect_support_faces(&s.ctx, &tilted, 1, faces), 2);
  EXPECT_EQ(StackSolve_rest_planes(&s.ctx, faces, 2, planes), 0);
  ASSERT_EQ(StackSolve_collect_support_faces(&s.ctx, &steep, 1, faces), 1);
  EXPECT_GT(faces[0].normal.y, 0.99f);
  EXPECT_EQ(StackSolve_rest_planes(&s.ctx, faces, 1, planes), 1);
  // A 45-degree plane passes once the limit allows it.
  s.ctx.max_slope_deg = 46.0f;
  ASSERT_EQ(StackSolve_collect_support_faces(&s.ctx, &tilted, 1, faces), 2);
  EXPECT_EQ(StackSolve_rest_planes(&s.ctx, faces, 2, planes), 2);
}

TEST(SettleSupports, AddRestPlaneMergesRefusesAndStopsAt24) {
  SettleScene s;
  s.Add(s.Proto(UnitCubeCorners()), {0, 0, 0});
  s.Build();
  StackRestPlane planes[kStackMaxRestPlanes];
  int32_t count = 0;
  const Vec2 a[3] = {{0, 0}, {1, 0}, {0, 1}}, b[3] = {{-2, 3}, {-1, 3}, {-1, 4}};
  StackSolve_add_rest_plane(&s.ctx, planes, &count, {0, 1, 0}, 1.0f, a, 3, nullptr, 0);
  StackSolve_add_rest_plane(&s.ctx, planes, &count, {0, 1, 0}, 1.00005f, b, 3, nullptr, 0);  // merges
  ASSERT_EQ(count, 1);
  EXPECT_EQ(planes[0].min_x, -2.0f);
  EXPECT_EQ(planes[0].max_y, 4.0f);
  const float s40 = std::sin(40.0f * 0.017453292f), c40 = std::cos(40.0f * 0.017453292f);
  StackSolve_add_rest_plane(&s.ctx, planes, &count, {s40, c40, 0}, 1.0f, a, 3, b, 3);  // too steep
  EXPECT_EQ(count, 1);
  for (int k = 0; k < 40; ++k)
    StackSolve_add_rest_plane(&s.ctx, planes, &count, {0, 1, 0}, 2.0f + static_cast<float>(k), a, 3, b, 3);
  EXPECT_EQ(count, kStackMaxRestPlanes);
  EXPECT_EQ(planes[1].min_x, -2.0f);  // both polygons grew the bounds
  EXPECT_EQ(planes[1].max_x, 1.0f);
}

// The world corners of a support face (the hull vertices on its plane):
// true when all lie on or below the plane; touching counts those on it.
bool Corners_below(const SettleScene& s, const StackSupportFace& face, const StackRestPlane& pl, int* touching) {
  const StackBody& b = s.bodies[face.source];
  const float top = Vec3_dot(face.normal, StackBody_support(&b, face.normal));
  bool below = true;
  for (int32_t v = 0; v < b.hull->vertex_count; ++v) {
    if (std::fabs(Vec3_dot(face.normal, b.world[v]) - top) >= 1e-4f) continue;
    const float d = Vec3_dot(pl.normal, b.world[v]) - pl.offset;
    below &= d <= 2e-4f;
    *touching += std::fabs(d) <= 2e-4f;
  }
  return below;
}

// Every bridging plane must be no steeper than the limit and on or above
// every corner of both faces; checked on the boxes' own world corners.
TEST(SettleSupports, BridgingPlanesLieOnTopOfBothFaces) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  int bridges = 0;
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    SettleScene s;
    s.ctx.max_slope_deg = 10.0f + 50.0f * u(rng);
    const int32_t cube = s.Proto(UnitCubeCorners());
    uint32_t ids[2];
    for (int k = 0; k < 2; ++k) {
      const Vec3 scale{0.4f + u(rng), 0.2f + 2 * u(rng), 0.4f + u(rng)};
      const Vec3 pos{1.6f * k + 0.4f * u(rng), scale.y * 0.5f + 0.3f * u(rng), 0.6f * u(rng)};
      ids[k] = s.Add(cube, pos, {0, 90 * u(rng), (trial % 3 == 0) ? 10 * u(rng) : 0.0f}, scale);
    }
    s.Build();
    StackSupportFace faces[kStackMaxSupportFaces];
    const int32_t nf = StackSolve_collect_support_faces(&s.ctx, ids, 2, faces);
    StackRestPlane planes[kStackMaxRestPlanes];
    const int32_t np = StackSolve_rest_planes(&s.ctx, faces, nf, planes);
    const float min_up = std::cos(s.ctx.max_slope_deg * 0.017453292f);
    for (int32_t p = 0; p < np; ++p) {
      const StackRestPlane& pl = planes[p];
      EXPECT_GE(pl.normal.y, min_up - 1e-6f) << p;
      EXPECT_NEAR(Vec3_length(pl.normal), 1.0f, 1e-5f);
      bool own = false;
      for (int32_t f = 0; f < nf; ++f)
        own |= Vec3_dot(pl.normal, faces[f].normal) > 0.99999f &&
               std::fabs(pl.offset - Vec3_dot(faces[f].normal, StackBody_support(&s.bodies[faces[f].source],
                                                                                 faces[f].normal))) < 1e-4f;
      if (own) continue;
      ++bridges;
      // Some pair of faces of the two boxes lies wholly on or below the
      // plane and touches it: an edge of one, a corner of the other.
      bool held = false;
      for (int32_t f = 0; f < nf && !held; ++f)
        for (int32_t g = 0; g < nf && !held; ++g) {
          if (faces[f].source == faces[g].source) continue;
          int touch_f = 0, touch_g = 0;
          const bool below_f = Corners_below(s, faces[f], pl, &touch_f);
          const bool below_g = Corners_below(s, faces[g], pl, &touch_g);
          held = below_f && below_g && touch_f >= 2 && touch_g >= 1;
        }
      EXPECT_TRUE(held) << "plane " << p;
    }
  }
  EXPECT_GT(bridges, 20);  // the random tops really give bridges
}

// Brute force of the support search over every filed body.
std::vector<uint32_t> Brute_supports(const SettleScene& s, const StackBody& body) {
  struct C {
    float d;
    uint32_t j;
  };
  std::vector<C> all;
  for (uint32_t j = 0; j < s.bodies.size(); ++j) {
    if (s.movable[j] || s.bodies[j].hull == nullptr) continue;
    const Vec3 d = Vec3_sub(s.bodies[j].centre, body.centre);
    const float h = Vec3_dot(d, s.ctx.up);
    const float lat = Vec3_length_sq(Vec3_sub(d, Vec3_scale(s.ctx.up, h)));
    if (lat > s.ctx.max_shift * s.ctx.max_shift || h > s.ctx.max_lift) continue;
    all.push_back({lat, j});
  }
  std::stable_sort(all.begin(), all.end(), [](const C& a, const C& b) { return a.d < b.d; });
  std::vector<uint32_t> out;
  for (size_t k = 0; k < all.size() && k < 8; ++k) out.push_back(all[k].j);
  return out;
}

TEST(SettleSupports, FindSupportsKeepsTheEightNearestWithinReach) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    SettleScene s;
    s.ctx.max_shift = 1.5f;
    s.ctx.max_lift = 1.0f;
    const int32_t cube = s.Proto(UnitCubeCorners());
    const uint32_t me = s.Add(cube, {0, 0, 0}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, true);
    for (int k = 0; k < 30; ++k)
      s.Add(k % 7 == 0 ? -1 : cube, {2.5f * u(rng), 1.8f * u(rng), 2.5f * u(rng)}, {0, 0, 0}, {0.3f, 0.3f, 0.3f});
    s.Build();
    uint32_t out[kStackMaxSupports];
    const int32_t n = StackSolve_find_supports(&s.ctx, &s.bodies[me], out);
    std::vector<uint32_t> got(out, out + n);
    std::vector<uint32_t> want = Brute_supports(s, s.bodies[me]);
    // Equal distances may come in grid order; random floats make them rare,
    // so the lists must agree exactly.
    EXPECT_EQ(got, want);
  }
}

TEST(SettleSupports, FindSupportsSkipsTooHighTooFarAndHullless) {
  SettleScene s;
  const int32_t cube = s.Proto(UnitCubeCorners());
  const uint32_t me = s.Add(cube, {0, 0.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
  s.Add(cube, {0.5f, 0.5f + 5.01f, 0});  // centre more than max_lift above
  s.Add(cube, {2.01f, 0.5f, 0});         // farther than max_shift sideways
  s.Add(-1, {1, 0.5f, 0});               // no hull
  const uint32_t ok = s.Add(cube, {1.9f, 5.4f, 0});
  s.Build();
  uint32_t out[kStackMaxSupports];
  ASSERT_EQ(StackSolve_find_supports(&s.ctx, &s.bodies[me], out), 1);
  EXPECT_EQ(out[0], ok);
}

TEST(SettleSupports, SearchBudgetsStopTheWalkAndAreCounted) {
  // A reach far larger than the cells (the grid allows about 8 cells per
  // point, so 300 points give well over 1,024 inside the reach): the walk
  // meets its cell budget.
  SettleScene wide;
  wide.ctx.max_shift = 200.0f;
  const int32_t cube = wide.Proto(UnitCubeCorners());
  const uint32_t me = wide.Add(cube, {0, 0.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
  for (int k = 0; k < 300; ++k) wide.Add(cube, {3.0f * (k % 17), 0.5f + 3.0f * (k / 17 % 5), 90.0f + 5.0f * (k / 85)});
  wide.Build();
  uint32_t out[kStackMaxSupports];
  (void)StackSolve_find_supports(&wide.ctx, &wide.bodies[me], out);
  EXPECT_EQ(wide.ctx.run.support_cells_exhausted, 1u);

  // 300 bodies in one cell's reach: the 257th chained body ends the walk.
  SettleScene crowd;
  const int32_t c2 = crowd.Proto(UnitCubeCorners());
  const uint32_t me2 = crowd.Add(c2, {0, 0.5f, 0}, {0, 0, 0}, {1, 1, 1}, true);
  for (int k = 0; k < 300; ++k) crowd.Add(c2, {0.001f * k, 1.0f, 0}, {0, 0, 0}, {1, 1, 1});
  crowd.Build();
  EXPECT_EQ(StackSolve_find_supports(&crowd.ctx, &crowd.bodies[me2], out), kStackMaxSupports);
  EXPECT_EQ(crowd.ctx.run.support_candidates_exhausted, 1u);
}

TEST(SettleSupports, BridgeBudgetEndsThePlaneSearch) {
  // Eight staggered columns: many face pairs of different supports and
  // heights, far more than 256 edge-point evaluations.
  SettleScene s;
  s.ctx.max_slope_deg = 60.0f;
  const int32_t cube = s.Proto(UnitCubeCorners());
  std::vector<uint32_t> ids;
  for (int k = 0; k < 8; ++k) ids.push_back(s.Add(cube, {1.0f * k, 0.05f * k, 0}, {0, 0, 0}, {1, 1.0f + 0.1f * k, 1}));
  s.Build();
  StackSupportFace faces[kStackMaxSupportFaces];
  const int32_t nf = StackSolve_collect_support_faces(&s.ctx, ids.data(), 8, faces);
  ASSERT_EQ(nf, 8);
  StackRestPlane planes[kStackMaxRestPlanes];
  const int32_t np = StackSolve_rest_planes(&s.ctx, faces, nf, planes);
  EXPECT_GE(np, 8);
  EXPECT_LE(np, kStackMaxRestPlanes);
  EXPECT_EQ(s.ctx.run.bridge_evaluations_exhausted, 1u);
}

}  // namespace
}  // namespace brim
