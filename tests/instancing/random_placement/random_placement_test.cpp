// Random placement and jitter against a reference SplitMix64 stream drawn
// value for value.
#include <gtest/gtest.h>

#include <vector>

#include "instancing/random_placement/random_placement.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/scatter_oracles.h"

namespace brim {
namespace {

using test::RefSplitMix64;
using test::TestSet;

// Baseline shared by the random-placement tests. The empty braces leave the randomize switches at
// zero, so a test turns on just what it needs. The bounds differ from axis to axis, so a mixed-up
// axis or bound gives a wrong number; scale z runs from 2 to 2 and must come out as 2 whatever is
// drawn.
InstancingRandomOptions Options() {
  InstancingRandomOptions o{};
  const float pmin[3] = {-1, 0, 2}, pmax[3] = {3, 10, 2.5f};
  const float rmin[3] = {0, -90, 10}, rmax[3] = {360, 90, 20};
  const float smin[3] = {0.5f, 1, 2}, smax[3] = {1.5f, 3, 2};
  for (int k = 0; k < 3; ++k) {
    o.position_min[k] = pmin[k], o.position_max[k] = pmax[k];
    o.rotation_min[k] = rmin[k], o.rotation_max[k] = rmax[k];
    o.scale_min[k] = smin[k], o.scale_max[k] = smax[k];
  }
  o.position_range[0] = 0.0f, o.position_range[1] = 1.0f;
  // Read as [0.25, 0.75], the bounds the parameterized test passes to Expect3 for rotations.
  o.rotation_range[0] = 0.75f, o.rotation_range[1] = 0.25f;  // either order
  o.scale_range[0] = -1.0f, o.scale_range[1] = 0.5f;          // clamped to [0, 0.5]
  // Reversed as well: an instance is kept when its draw lies in [0.1, 0.6], both ends included.
  o.keep_range[0] = 0.6f, o.keep_range[1] = 0.1f;
  o.seed = 77;
  return o;
}

// One axis triple from the reference stream: min + (max - min) (lo + (hi - lo) u).
void Expect3(RefSplitMix64& ref, const float* mn, const float* mx, double lo, double hi, Vec3 got) {
  const float g[3] = {got.x, got.y, got.z};
  for (int k = 0; k < 3; ++k) {
    // One draw per axis, in the order x, y, z. The stream comes in by reference, so the caller's
    // copy moves on by three. For rotation x with lo 0.25, hi 0.75 and u = 0.5, t is 0.5 and the
    // expected angle 0 + 360 * 0.5 = 180.
    const double t = lo + (hi - lo) * ref.NextUnit();
    EXPECT_NEAR(g[k], mn[k] + (mx[k] - mn[k]) * t, 1e-4) << "axis " << k;
  }
}

// Which channels are randomized, listed in the order in which they take draws for a point. The
// initializers below are positional, so Switches{1, 0, 1, 1} means positions, scales and mask.
struct Switches {
  uint32_t positions, rotations, scales, mask;
};

class RandomDraws : public ::testing::TestWithParam<Switches> {};

TEST_P(RandomDraws, EveryValueIsTheReferenceDrawInOrder) {
  const Switches sw = GetParam();
  InstancingRandomOptions o = Options();
  o.randomize_positions = sw.positions, o.randomize_rotations = sw.rotations;
  o.randomize_scales = sw.scales, o.randomize_mask = sw.mask;
  TestSet set(7);
  // A second set built the same way holds the starting values, since the call rewrites its set in
  // place.
  TestSet before(7);
  ASSERT_EQ(Instancing_random(set.get(), &o), 1);
  // Must carry the same seed as Options().
  RefSplitMix64 ref{77};
  const PointsRecord& p = set->points;
  // One stream serves all channels, point by point. With everything on, a point takes 3 + 3 + 3 +
  // 1 = 10 draws, so point 2 starts at draw 20; a channel that is off takes none, which brings {1,
  // 0, 1, 1} down to 7 per point. The checks must therefore run in this order.
  for (uint64_t i = 0; i < 7; ++i) {
    if (sw.positions) Expect3(ref, o.position_min, o.position_max, 0.0, 1.0, VectorArray_get(&p.positions, i));
    else EXPECT_EQ(VectorArray_get(&p.positions, i).y, VectorArray_get(&before->points.positions, i).y);
    if (sw.rotations) Expect3(ref, o.rotation_min, o.rotation_max, 0.25, 0.75, VectorArray_get(&p.rotations, i));
    else EXPECT_EQ(VectorArray_get(&p.rotations, i).x, VectorArray_get(&before->points.rotations, i).x);
    if (sw.scales) Expect3(ref, o.scale_min, o.scale_max, 0.0, 0.5, VectorArray_get(&p.scales, i));
    if (sw.mask) {
      const double u = ref.NextUnit();
      // The float literals matter: 0.1f and 0.6f widen to the same doubles as the values held in
      // keep_range, which are not quite 0.1 and 0.6.
      EXPECT_EQ(BitArray_get(&p.enabled, i), (u >= 0.1f && u <= 0.6f) ? 1 : 0) << i;
    } else {
      EXPECT_EQ(BitArray_get(&p.enabled, i), 1);
    }
  }
}

// The last case leaves a gap in the middle: with rotations off, the scale draws must follow the
// position draws directly.
INSTANTIATE_TEST_SUITE_P(Switches, RandomDraws,
                         ::testing::Values(Switches{1, 0, 0, 0}, Switches{0, 1, 1, 0}, Switches{1, 1, 1, 0},
                                           Switches{0, 0, 0, 1}, Switches{1, 1, 1, 1}, Switches{1, 0, 1, 1}));

TEST(InstancingRandom, KeepRangeOfOneValueDisablesEveryInstance) {
  InstancingRandomOptions o = Options();
  o.randomize_mask = 1;
  // An inclusive test against [0.2, 0.2] could pass just a draw equal to 0.2f, so no instance is
  // expected to stay on.
  o.keep_range[0] = o.keep_range[1] = 0.2f;
  TestSet set(500);
  ASSERT_EQ(Instancing_random(set.get(), &o), 1);
  EXPECT_EQ(Points_active_count(&set->points), 0u);
  // The same set is used again: the mask is drawn afresh, so instances switched off by the first
  // call come back.
  o.keep_range[0] = 0.0f, o.keep_range[1] = 1.0f;
  ASSERT_EQ(Instancing_random(set.get(), &o), 1);
  EXPECT_EQ(Points_active_count(&set->points), 500u);
}

TEST(InstancingRandom, RangesAreOrderedAndClamped) {
  InstancingRandomOptions a = Options(), b = Options(), c = Options();
  a.randomize_positions = b.randomize_positions = c.randomize_positions = 1;
  a.position_range[0] = 0.0f, a.position_range[1] = 1.0f;
  b.position_range[0] = 1.0f, b.position_range[1] = 0.0f;
  // Clamps to [0, 1]. All three ranges then give the same t for the same draw, so the results are
  // compared exactly, without a tolerance.
  c.position_range[0] = -1.0f, c.position_range[1] = 2.0f;
  TestSet sa(5), sb(5), sc(5);
  ASSERT_EQ(Instancing_random(sa.get(), &a), 1);
  ASSERT_EQ(Instancing_random(sb.get(), &b), 1);
  ASSERT_EQ(Instancing_random(sc.get(), &c), 1);
  EXPECT_EQ(test::Xs(sa->points.positions), test::Xs(sb->points.positions));
  EXPECT_EQ(test::Xs(sa->points.positions), test::Xs(sc->points.positions));
}

TEST(InstancingRandom, MidpointRangeStillAdvancesTheStream) {
  InstancingRandomOptions o = Options();
  o.randomize_positions = o.randomize_mask = 1;
  // With lo equal to hi, t is 0.5 whatever the draw, and x is -1 + 4 * 0.5 = 1.
  o.position_range[0] = o.position_range[1] = 0.5f;
  TestSet set(4);
  ASSERT_EQ(Instancing_random(set.get(), &o), 1);
  RefSplitMix64 ref{77};
  for (uint64_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(VectorArray_get(&set->points.positions, i).x, 1.0f);
    // The three position draws have no effect on the result but are still taken. Without skipping
    // them here the mask would be compared with the wrong draw; it uses the fourth of each point.
    for (int k = 0; k < 3; ++k) ref.Next();
    const double u = ref.NextUnit();
    EXPECT_EQ(BitArray_get(&set->points.enabled, i), (u >= 0.1f && u <= 0.6f) ? 1 : 0);
  }
}

TEST(InstancingRandom, RevisionsFollowWhatChanged) {
  InstancingRandomOptions o = Options();
  o.randomize_rotations = 1;
  TestSet set(3);
  const uint64_t pos = set->points.positions_revision, mask = set->points.mask_revision;
  const uint64_t objects = set->objects_revision;
  ASSERT_EQ(Instancing_random(set.get(), &o), 1);
  EXPECT_EQ(set->points.positions_revision, pos);
  EXPECT_EQ(set->points.mask_revision, mask);
  // The set's own revision moves for a change of rotations, while those of positions and mask stay
  // put.
  EXPECT_EQ(set->objects_revision, Revision_next(objects));
  o.randomize_rotations = 0, o.randomize_positions = 1, o.randomize_mask = 1;
  ASSERT_EQ(Instancing_random(set.get(), &o), 1);
  // The first call left these two alone, so one step from the starting values is right even after
  // two calls.
  EXPECT_EQ(set->points.positions_revision, Revision_next(pos));
  EXPECT_EQ(set->points.mask_revision, Revision_next(mask));
}

TEST(InstancingRandom, RefusesNullOptionsAndInvalidRecordsUnchanged) {
  TestSet set(3);
  EXPECT_EQ(Instancing_random(set.get(), nullptr), 0);
  InstancingRandomOptions o = Options();
  o.randomize_positions = 1;
  // The per-instance arrays must agree in length with the point count of 3.
  set->source_index.count = 2;  // out of shape
  const float x = VectorArray_get(&set->points.positions, 2).x;
  EXPECT_EQ(Instancing_random(set.get(), &o), 0);
  EXPECT_EQ(VectorArray_get(&set->points.positions, 2).x, x);
  // Put the true length back before the set goes out of scope.
  set->source_index.count = 3;
}

TEST(PointsJitter, OffsetsAreThreeReferenceDrawsPerPoint) {
  TestSet set(6);
  TestSet before(6);
  // A negative amplitude is allowed and mirrors the offset.
  const float amp[3] = {0.5f, 2.0f, -1.0f};
  ASSERT_EQ(Instancing_jitter_positions(set.get(), amp, 9), 1);
  RefSplitMix64 ref{9};
  for (uint64_t i = 0; i < 6; ++i) {
    const Vec3 a = VectorArray_get(&before->points.positions, i), b = VectorArray_get(&set->points.positions, i);
    // The three checks each take a draw, so they must stay in the order x, y, z. A draw of 0.75
    // gives 2 * 0.75 - 1 = 0.5, which becomes 0.25 on x, 1.0 on y and -0.5 on z.
    EXPECT_NEAR(b.x - a.x, 0.5 * (2 * ref.NextUnit() - 1), 1e-5);
    EXPECT_NEAR(b.y - a.y, 2.0 * (2 * ref.NextUnit() - 1), 1e-5);
    EXPECT_NEAR(b.z - a.z, -1.0 * (2 * ref.NextUnit() - 1), 1e-5);
  }
}

TEST(PointsJitter, SeedZeroIsSeedOneAndNegativeSeedsReadUnsigned) {
  const float amp[3] = {1, 1, 1};
  TestSet s0(4), s1(4), sn(4);
  ASSERT_EQ(Instancing_jitter_positions(s0.get(), amp, 0), 1);
  ASSERT_EQ(Instancing_jitter_positions(s1.get(), amp, 1), 1);
  ASSERT_EQ(Instancing_jitter_positions(sn.get(), amp, -1), 1);
  EXPECT_EQ(test::Xs(s0->points.positions), test::Xs(s1->points.positions));
  // The seed -1 is taken as its 32-bit pattern and widened with zeros, not with its sign.
  RefSplitMix64 ref{0xFFFFFFFFull};
  // Point 0 starts at x = 0, so its new x is the offset itself.
  EXPECT_NEAR(VectorArray_get(&sn->points.positions, 0).x, 2 * ref.NextUnit() - 1, 1e-6);
}

TEST(PointsJitter, ZeroAmplitudeMovesNothingButAdvancesRevisions) {
  const float amp[3] = {0, 0, 0};
  TestSet set(3);
  const std::vector<float> x = test::Xs(set->points.positions);
  const uint64_t pos = set->points.positions_revision, objects = set->objects_revision;
  ASSERT_EQ(Instancing_jitter_positions(set.get(), amp, 5), 1);
  EXPECT_EQ(test::Xs(set->points.positions), x);
  // The revisions report that the call ran, not that a coordinate differs.
  EXPECT_EQ(set->points.positions_revision, Revision_next(pos));
  EXPECT_EQ(set->objects_revision, Revision_next(objects));
  EXPECT_EQ(Points_jitter(nullptr, amp, 1), 0);
}

}  // namespace
}  // namespace brim
