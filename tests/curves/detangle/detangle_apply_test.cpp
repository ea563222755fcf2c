// The detangle apply stage (plain, smoothed and spread) and the frontier.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "curves/curves_fixtures.h"
#include "curves/detangle/detangle_internal.h"

namespace brim {
namespace {

using test::CurveSpec;
using test::OwnedCurves;

// A curve set, its segments, zero corrections and the apply job over them.
struct ApplyRun {
  OwnedCurves curves;
  DetangleSegments segs{};
  std::vector<float> mobility;
  std::vector<float> delta[6];
  std::vector<float> t[3];
  DetangleApplyJob job{};

  explicit ApplyRun(std::initializer_list<CurveSpec> shapes) : curves(shapes) {
    EXPECT_EQ(DetangleSegments_build(curves.get(), 0, &segs), 1);
    mobility.assign(curves->positions.count, 1.0f);
    for (auto& d : delta) d.assign(segs.segment_count, 0.0f);
    for (auto& a : t) a.assign(curves->positions.count, 0.0f);
    job.working = curves.get();
    job.segments = &segs;
    job.falloff_start = -1.0f;
    job.tx = t[0].data();
    job.ty = t[1].data();
    job.tz = t[2].data();
  }
  ~ApplyRun() { DetangleSegments_free(&segs); }
  void Set0(uint32_t s, Vec3 v) { delta[0][s] = v.x, delta[1][s] = v.y, delta[2][s] = v.z; }
  void Set1(uint32_t s, Vec3 v) { delta[3][s] = v.x, delta[4][s] = v.y, delta[5][s] = v.z; }
  void Apply() {
    job.mobility = mobility.data();
    for (int c = 0; c < 3; ++c) {
      job.delta0[c] = delta[c].data();
      job.delta1[c] = delta[3 + c].data();
    }
    Detangle_apply_pass(&job, 0, 0, segs.curve_count);
  }
  Vec3 P(uint64_t i) {
    return Vec3{curves->positions.x.data[i], curves->positions.y.data[i], curves->positions.z.data[i]};
  }
};

std::vector<Vec3> Line(int n) {
  std::vector<Vec3> p;
  for (int i = 0; i < n; ++i) p.push_back(Vec3{static_cast<float>(i), 0, 0});
  return p;
}

TEST(DetangleApply, PlainModeGivesASharedPointBothCorrections) {
  ApplyRun run({{Line(3), 0}});
  run.Set0(0, {0, 0, 1});
  run.Set1(0, {0, 1, 0});
  run.Set0(1, {0, 0.5f, 0});
  run.Set1(1, {0, 0, 2});
  run.Apply();
  EXPECT_EQ(run.P(0).z, 1.0f);
  EXPECT_EQ(run.P(1).y, 1.5f);
  EXPECT_EQ(run.P(2).z, 2.0f);
}

TEST(DetangleApply, PlainModeInAPartialPassTakesOnlyMarkedSegments) {
  ApplyRun run({{Line(3), 0}});
  run.Set0(0, {0, 0, 1});
  run.Set0(1, {0, 0, 1});
  const uint8_t marks[2] = {0, 1};
  run.job.marks = marks;
  run.Apply();
  EXPECT_EQ(run.P(0).z, 0.0f);
  EXPECT_EQ(run.P(1).z, 1.0f);
}

// An isolated correction at the first point of an open curve: the point
// mirrors itself as its missing neighbour, keeps 80 % (times its mobility)
// and hands 20 % to its neighbour.
TEST(DetangleApply, SmoothedModeMirrorsTheEndsOfAnOpenCurve) {
  ApplyRun run({{Line(4), 0}});
  run.Set0(0, {1, 0, 0});
  run.mobility[0] = 0.5f;
  run.job.smoothing = 0.2f;
  run.Apply();
  EXPECT_FLOAT_EQ(run.P(0).x, 0.0f + 0.8f * 0.5f);
  EXPECT_FLOAT_EQ(run.P(1).x, 1.0f + 0.2f);
  EXPECT_FLOAT_EQ(run.P(2).x, 2.0f);
  EXPECT_FLOAT_EQ(run.P(3).x, 3.0f);
}

TEST(DetangleApply, SmoothedModeWrapsAClosedCurve) {
  ApplyRun run({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}}, 1}});
  run.Set0(0, {0, 0, 1});
  run.job.smoothing = 0.2f;
  run.Apply();
  EXPECT_FLOAT_EQ(run.P(0).z, 0.6f);
  EXPECT_FLOAT_EQ(run.P(1).z, 0.2f);
  EXPECT_FLOAT_EQ(run.P(2).z, 0.0f);
  EXPECT_FLOAT_EQ(run.P(3).z, 0.2f);
}

TEST(DetangleApply, SpreadShorterThanTheFirstSegmentMovesEachPointByItsOwnCorrection) {
  ApplyRun run({{Line(3), 0}});
  run.Set0(0, {0, 1, 0});
  run.Set1(1, {0, 0, 1});
  run.mobility[2] = 0.5f;
  run.job.spread = 0.5f;
  run.Apply();
  EXPECT_FLOAT_EQ(run.P(0).y, 1.0f);
  EXPECT_FLOAT_EQ(run.P(1).y, 0.0f);
  EXPECT_FLOAT_EQ(run.P(2).z, 0.5f);
}

float Smoothstep(float o) { return 1.0f - o * o * (3.0f - 2.0f * o); }

// A closed square of perimeter 4 under a spread of 10: both walks wrap and
// stop on coming back, so the other points see the correction of point 0
// twice, from both sides, at arc distances d and 4 - d.
TEST(DetangleApply, SpreadOnAClosedCurveShorterThanTheSpreadReachesPointsFromBothSides) {
  ApplyRun run({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}}, 1}});
  run.Set0(0, {0, 0, 1});
  run.job.spread = 10.0f;
  run.Apply();
  EXPECT_NEAR(run.P(0).z, 1.0f, 1e-6f);
  EXPECT_NEAR(run.P(1).z, Smoothstep(0.1f) + Smoothstep(0.3f), 1e-5f);
  EXPECT_NEAR(run.P(2).z, 2.0f * Smoothstep(0.2f), 1e-5f);
  EXPECT_NEAR(run.P(3).z, Smoothstep(0.3f) + Smoothstep(0.1f), 1e-5f);
}

// falloff_start 0.5: full weight up to half the spread, then a smootherstep;
// the strongest contribution wins instead of adding up.
TEST(DetangleApply, SpreadWithAFalloffStartKeepsTheStrongestContribution) {
  ApplyRun run({{Line(5), 0}});
  run.Set0(0, {0, 1, 0});
  run.job.spread = 4.0f;
  run.job.falloff_start = 0.5f;
  run.Apply();
  EXPECT_FLOAT_EQ(run.P(0).y, 1.0f);
  EXPECT_FLOAT_EQ(run.P(1).y, 1.0f);
  EXPECT_FLOAT_EQ(run.P(2).y, 1.0f);
  EXPECT_FLOAT_EQ(run.P(3).y, 0.5f);
  EXPECT_FLOAT_EQ(run.P(4).y, 0.0f);
}

TEST(DetangleApply, SpreadLeavesFixedPointsWhereTheyAre) {
  ApplyRun run({{Line(4), 0}});
  run.Set0(1, {0, 1, 0});
  run.mobility[0] = 0.0f;
  run.job.spread = 3.0f;
  run.Apply();
  EXPECT_EQ(run.P(0).y, 0.0f);
  EXPECT_GT(run.P(2).y, 0.0f);
}

// ------------------------------------------------------------ frontier

struct FrontierRun {
  OwnedCurves curves;
  DetangleSegments segs{};
  std::vector<uint8_t> marks, touched;
  std::vector<uint32_t> a, b;
  DetangleFrontier fr{};
  explicit FrontierRun(std::initializer_list<CurveSpec> shapes) : curves(shapes) {
    EXPECT_EQ(DetangleSegments_build(curves.get(), 0, &segs), 1);
    marks.assign(segs.segment_count, 0);
    touched.assign(segs.segment_count, 0);
    a.assign(segs.segment_count, 0);
    b.assign(segs.segment_count, 0);
    fr.enabled = 1;
    fr.marks = marks.data();
    fr.current = a.data();
    fr.next = b.data();
  }
  ~FrontierRun() { DetangleSegments_free(&segs); }
  std::vector<uint32_t> Current() const { return std::vector<uint32_t>(fr.current, fr.current + fr.current_count); }
};

// A touched segment brings its whole curve into the next pass, in order,
// since that pass's shape stage moves every point of the curve.
TEST(DetangleFrontier, ATouchedSegmentBringsItsWholeCurve) {
  FrontierRun run({{Line(21), 0}, {Line(5), 0}, {Line(4), 0}});
  run.touched[10] = 1;
  run.touched[25] = 1;
  Detangle_frontier_build(&run.fr, &run.segs, run.touched.data(), 1);
  std::vector<uint32_t> want;
  for (uint32_t k = 0; k < 20; ++k) want.push_back(k);
  for (uint32_t k = 24; k < 27; ++k) want.push_back(k);
  EXPECT_EQ(run.Current(), want);
  EXPECT_EQ(run.fr.enabled, 1);
  for (uint32_t k = 20; k < 24; ++k) EXPECT_EQ(run.marks[k], 0) << k;
  // A partial pass scans only the frontier and clears its old marks first.
  std::fill(run.touched.begin(), run.touched.end(), 0);
  run.touched[3] = 1;
  run.touched[22] = 1;  // outside the frontier: not scanned
  Detangle_frontier_build(&run.fr, &run.segs, run.touched.data(), 0);
  want.resize(20);
  EXPECT_EQ(run.Current(), want);
  EXPECT_EQ(run.marks[24], 0);
}

TEST(DetangleFrontier, MoreThanNinetyPercentTouchedTurnsTheFrontierOff) {
  FrontierRun run({{Line(21), 0}});
  for (uint32_t k = 0; k < 19; ++k) run.touched[k] = 1;  // 95 %
  Detangle_frontier_build(&run.fr, &run.segs, run.touched.data(), 1);
  EXPECT_EQ(run.fr.enabled, 0);
  EXPECT_EQ(run.fr.current_count, 0u);
  FrontierRun edge({{Line(21), 0}});
  for (uint32_t k = 0; k < 18; ++k) edge.touched[k] = 1;  // exactly 90 %
  Detangle_frontier_build(&edge.fr, &edge.segs, edge.touched.data(), 1);
  EXPECT_EQ(edge.fr.enabled, 1);
}

}  // namespace
}  // namespace brim
