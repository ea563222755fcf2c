// Compatibility kernels, lattice helpers, orders and the generator: worked
// tables, ties, signed zeros and NaN keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "quad/quad_legacy_kernels/quad_legacy_kernels.h"

namespace brim {
namespace {

using V3 = QuadFieldVec3;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares the raw bits of the three floats, so +0 and -0 differ and a NaN matches only the same
// NaN bits. Where either zero is acceptable, the tests compare components with EXPECT_EQ instead.
bool Same(const V3& a, const V3& b) { return std::memcmp(a.c, b.c, sizeof a.c) == 0; }
// The input must not be zero: 1 / 0 gives infinity, and infinity times 0 turns every component
// into NaN.
V3 Normalized(V3 v) {
  const float l = std::sqrt(QuadFieldVec3_squared_norm(v));
  return v * (1.0f / l);
}

const V3 kX{{1, 0, 0}}, kY{{0, 1, 0}}, kZ{{0, 0, 1}}, kO{{0, 0, 0}};

TEST(QuadFieldSort, CollapseAndDownsampleOrdersKeepTies) {
  // Errors sort upwards: 0.25 comes first, then the two 0.5 entries in input order, giving i = 2,
  // 0, 4.
  QuadFieldCollapseEntry c[] = {{0, 1, 0.5f}, {2, 3, 0.25f}, {4, 5, 0.5f}};
  QuadField_sort_collapse_stable(c, 3);
  EXPECT_EQ(c[0].i, 2u);
  EXPECT_EQ(c[1].i, 0u);
  EXPECT_EQ(c[2].i, 4u);
  // Scores sort downwards, the reverse of the collapse order. The two 0.9 entries keep their input
  // order, giving 1, 2, 0, 3.
  QuadScoredEdge d[] = {{0, 0, 0.2f}, {1, 0, 0.9f}, {2, 0, 0.9f}, {3, 0, 0.1f}};
  QuadField_sort_downsample_stable(d, 4);
  const uint32_t want[] = {1, 2, 0, 3};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(d[k].i, want[k]);
  // Id 3 occurs twice. Only the ids are checked, so the order of those two links is left open.
  QuadFieldLink l[] = {{7, 1, 0}, {3, 1, 0}, {3, 2, 0}, {9, 1, 0}};
  QuadField_sort_links_by_id(l, 4);
  EXPECT_EQ(l[0].id, 3u);
  EXPECT_EQ(l[1].id, 3u);
  EXPECT_EQ(l[2].id, 7u);
  EXPECT_EQ(l[3].id, 9u);
  // Empty and single ranges stay.
  QuadField_sort_collapse_stable(c, 0);
  QuadField_sort_downsample_stable(d, 1);
  EXPECT_EQ(d[0].i, 1u);
}

TEST(QuadFieldSort, AngularOrderFollowsTheCoordinateFrame) {
  // Packed xyz triples indexed by link id. Entry 0 is the origin, and ids 1 to 4 are y, x, -x and
  // -y, deliberately not in angular order.
  const float pos[] = {0, 0, 0, 0, 1, 0, 1, 0, 0, -1, 0, 0, 0, -1, 0};
  QuadGraphLink l[] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  QuadField_sort_links_by_angle(l, 4, pos, kO, kZ);
  const uint32_t want[] = {3, 1, 2, 4};  // (-1,0,0), (0,1,0), (1,0,0), (0,-1,0)
  for (int k = 0; k < 4; ++k) EXPECT_EQ(l[k].id, want[k]);
}

// Random keys with many NaNs: every sort returns a permutation with the
// finite keys ordered and NaN behind them (run under ASan, a bare `<`
// lets std::sort leave the range).
TEST(QuadFieldSort, NaNKeysGoLastAndThePermutationHolds) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  const size_t n = 5000;
  std::vector<QuadFieldCollapseEntry> c(n);
  std::vector<QuadScoredEdge> d(n);
  std::vector<QuadFieldExtractRecordA> a(n);
  std::vector<QuadFieldExtractRecordB> b(n);
  for (size_t k = 0; k < n; ++k) {
    // Rounding to steps of 1/50 leaves at most 101 distinct finite values for roughly 3300 finite
    // keys, so ties are plentiful. About a third of the keys are NaN.
    const float key = (rng() % 3 == 0) ? kNaN : std::round(u(rng) * 50) / 50;
    c[k] = {uint32_t(k), 0, key};
    d[k] = {uint32_t(k), 0, key};
    a[k] = {uint32_t(k), 0, 0, key};
    b[k] = {key, uint32_t(k), 0};
  }
  QuadField_sort_collapse_stable(c.data(), n);
  QuadField_sort_downsample_stable(d.data(), n);
  QuadField_sort_records_a(a.data(), n);
  QuadField_sort_records_b(b.data(), n);
  // Walks the sorted array once, using the accessors for key and id, then sorts the collected ids
  // and compares them with 0 to n - 1, which exposes a lost or doubled entry. An ASSERT failure
  // returns from this lambda only, so the later check calls still run.
  auto check = [&](auto& v, auto key, auto id, bool ascending, bool stable) {
    std::vector<uint32_t> ids;
    bool nan_seen = false;
    for (size_t k = 0; k < n; ++k) {
      ids.push_back(id(v[k]));
      const float x = key(v[k]);
      if (std::isnan(x)) {
        nan_seen = true;
        continue;
      }
      ASSERT_FALSE(nan_seen) << "finite key after NaN at " << k;
      if (k == 0 || std::isnan(key(v[k - 1]))) continue;
      const float p = key(v[k - 1]);
      ASSERT_TRUE(ascending ? p <= x : p >= x) << k;
      // Each id is the entry's input position, so rising ids within equal keys mean input order
      // was kept. NaN keys never get here, and their mutual order is not checked.
      if (stable && p == x) {
        ASSERT_LT(id(v[k - 1]), id(v[k])) << k;
      }
    }
    std::sort(ids.begin(), ids.end());
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(ids[k], k);
  };
  check(c, [](auto& e) { return e.error; }, [](auto& e) { return e.i; }, true, true);
  check(d, [](auto& e) { return e.score; }, [](auto& e) { return e.i; }, false, true);
  // Both record sorts are held to key order alone; ties may come out in any order.
  check(a, [](auto& e) { return e.key; }, [](auto& e) { return e.a; }, true, false);
  check(b, [](auto& e) { return e.key; }, [](auto& e) { return e.a; }, true, false);
}

TEST(QuadFieldCompat, TwoFoldTakesTheSignBitOfTheDot) {
  // +0 keeps q1; -0 (every product -0) negates it.
  const V3 q1{{0, 1, 0}};
  const QuadFieldVecPair plus = QuadField_compat_orientation_2(kX, kZ, q1, kZ);
  EXPECT_TRUE(Same(plus.second, q1));
  const V3 zero{{0, 0, 0}};
  // Negating the +0 components of the second vector gives -0, which only the sign bit reveals,
  // since -0 == +0.
  const QuadFieldVecPair minus = QuadField_compat_orientation_2(V3{{-1, -1, -1}}, kZ, zero, kZ);
  EXPECT_TRUE(std::signbit(minus.second[0]) && std::signbit(minus.second[1]) && std::signbit(minus.second[2]));
}

TEST(QuadFieldCompat, FourFoldTiesKeepTheFirstPairAndNaNNeverWins) {
  // With q0 = x, the dot with diag is 0.7071, and the dot with n1 x diag = (-0.7071, 0.7071, 0)
  // has the same magnitude.
  const V3 diag = Normalized(V3{{1, 1, 0}});
  // (q0, q1) and (q0, n1 x q1) score alike: the first stays.
  const QuadFieldVecPair tie = QuadField_compat_orientation_4(kX, kZ, diag, kZ);
  EXPECT_TRUE(Same(tie.first, kX));
  EXPECT_TRUE(Same(tie.second, diag));
  const QuadFieldIndexPair tie_index = QuadField_orientation_index_4(kX, kZ, diag, kZ);
  EXPECT_EQ(tie_index.first, 0);
  EXPECT_EQ(tie_index.second, 0);
  // All scores NaN: (A[0], +-B[0]).
  const V3 nan3{{kNaN, kNaN, kNaN}};
  const QuadFieldVecPair nan_pair = QuadField_compat_orientation_4(nan3, kZ, kY, kZ);
  EXPECT_TRUE(std::isnan(nan_pair.first[0]));
  // The sign follows the sign bit of a NaN dot, which is not fixed, so only the magnitude is
  // compared. Likewise a -0 in component 0 passes as 0.
  EXPECT_EQ(std::fabs(nan_pair.second[1]), 1.0f);
  EXPECT_EQ(nan_pair.second[0], 0.0f);
  const QuadFieldIndexPair nan_index = QuadField_orientation_index_4(nan3, kZ, kY, kZ);
  EXPECT_EQ(nan_index.first, 0);
  EXPECT_EQ(nan_index.second, 0);  // a NaN dot is not negative
  const QuadFieldVecPair six = QuadField_compat_orientation_6(nan3, kZ, kY, kZ);
  // Here the fallback second vector is y turned by 60 degrees about -n1, not y itself. Its x
  // magnitude is about 0.866, where an unturned y would give 0.
  EXPECT_EQ(std::fabs(six.second[0]), std::fabs(QuadField_rotate60(kY, -kZ)[0]));
}

TEST(QuadFieldCompat, OrientationIndexPairs) {
  // a picks q0 (0) or n0 x q0 (1); b counts quarter turns of q1 about n1, from 0 to 3. The last
  // row is also a tie: q0 against n1 x q1 and n0 x q0 against q1 both have magnitude 1, and the
  // pair starting with q0 wins.
  struct Case {
    V3 q0, n0, q1, n1;
    int a, b;
  } cases[] = {
      {kX, kZ, kX, kZ, 0, 0},
      {kX, kZ, -kX, kZ, 0, 2},
      // n0 x q0 = y meets q1 = y, the only non-zero score.
      {kX, kZ, kY, kX, 1, 0},
      // n1 x q1 = -x against q0 = x: a negative dot adds two.
      {kX, kZ, kY, kZ, 0, 3},
  };
  for (const Case& c : cases) {
    const QuadFieldIndexPair r = QuadField_orientation_index_4(c.q0, c.n0, c.q1, c.n1);
    EXPECT_EQ(r.first, c.a);
    EXPECT_EQ(r.second, c.b);
  }
}

TEST(QuadFieldLattice, FloorAndRoundOfHalvesAndNegatives) {
  // Halves round away from zero: 1.5 gives 2 but -0.5 gives -1 and -2.5 gives -3. Floor goes
  // towards minus infinity, so -0.4 lands in cell -1 while it rounds to 0.
  struct Case {
    float x;
    int32_t floor_cell;
    float round_value;
  } cases[] = {{1.5f, 1, 2}, {-0.5f, -1, -1}, {-0.4f, -1, 0}, {2.5f, 2, 3}, {-2.5f, -3, -3}, {0.0f, 0, 0}};
  for (const Case& c : cases) {
    const V3 p{{c.x, 0.25f * c.x, 0}};
    const QuadFieldCell cell = QuadField_position_floor_index4(kO, kX, kZ, p, 1, 1);
    EXPECT_EQ(cell.u, c.floor_cell) << c.x;
    // With the origin at 0, the axis along x and unit spacing, the x of the returned lattice point
    // equals the cell's u.
    EXPECT_EQ(QuadField_position_floor4(kO, kX, kZ, p, 1, 1)[0], static_cast<float>(c.floor_cell)) << c.x;
    EXPECT_EQ(QuadField_position_round4(kO, kX, kZ, p, 1, 1)[0], c.round_value) << c.x;
  }
  // p = o is cell (0, 0) on both lattices.
  const V3 o{{0.3f, -0.7f, 0}};
  EXPECT_TRUE(Same(QuadField_position_floor4(o, kX, kZ, o, 0.5f, 2), o));
  EXPECT_TRUE(Same(QuadField_position_round4(o, kX, kZ, o, 0.5f, 2), o));
  EXPECT_TRUE(Same(QuadField_position_floor3(o, kX, kZ, o, 0.5f, 2), o));
  const QuadFieldCell c3 = QuadField_position_floor_index3(o, kX, kZ, o, 0.5f, 2);
  EXPECT_EQ(c3.u, 0);
  EXPECT_EQ(c3.v, 0);
  // One step along each triangular axis: cell (1, 0), then (1, 1).
  const V3 q2 = QuadField_rotate60(kX, kZ);
  // The lattice coordinates are (1.01, 0.01). The 0.01 margins keep float rounding from dropping
  // the point into a neighbouring cell.
  const V3 inside = o + 1.01f * kX + 0.01f * q2;
  const QuadFieldCell c10 = QuadField_position_floor_index3(o, kX, kZ, inside, 1, 1);
  EXPECT_EQ(c10.u, 1);
  EXPECT_EQ(c10.v, 0);
}

TEST(QuadFieldLattice, RotationsAndBoxUnion) {
  const V3 q{{0.6f, 0.8f, 0}};
  V3 r = q;
  // A quarter turn about z only swaps and negates components: (0.6, 0.8), (-0.8, 0.6), (-0.6,
  // -0.8), (0.8, -0.6) and back. No rounding builds up, so exact equality holds.
  for (int k = 0; k < 4; ++k) r = QuadField_rotate90_by(r, kZ, 1);
  // Equal values (the zero component may come back as -0).
  for (int k = 0; k < 3; ++k) EXPECT_EQ(r[k], q[k]);
  EXPECT_TRUE(Same(QuadField_rotate90_by(q, kZ, 2), -q));
  EXPECT_TRUE(Same(QuadField_rotate90_by(q, kZ, 3), -QuadFieldVec3_cross(kZ, q)));
  const V3 r60 = QuadField_rotate60(kX, kZ);
  EXPECT_FLOAT_EQ(r60[0], 0.5f);
  EXPECT_FLOAT_EQ(r60[1], 0.8660254f);
  const QuadFieldBox a{{0, 0, 0}, {1, 1, 1}};
  // The x bounds are NaN, so the union must keep a's 0 and 1 there. In z, b lies inside a and
  // changes nothing.
  const QuadFieldBox b{{kNaN, -1, 0.5f}, {kNaN, 2, 0.5f}};
  const QuadFieldBox u = QuadField_box_union(a, b);
  EXPECT_EQ(u.min[0], 0.0f);
  EXPECT_EQ(u.max[0], 1.0f);
  EXPECT_EQ(u.min[1], -1.0f);
  EXPECT_EQ(u.max[1], 2.0f);
  EXPECT_EQ(u.min[2], 0.0f);
  EXPECT_EQ(u.max[2], 1.0f);
}

TEST(QuadFieldCompat, PositionIndexGivesTheLatticeShift) {
  const V3 p0{{0, 0, 0}}, p1{{0.3f, 0.2f, 0}}, o{{0.1f, 0.1f, 0}};
  // The error cannot be negative, so reading 0 afterwards shows that the kernel wrote it.
  float err = -1;
  const QuadFieldCellPair same = QuadField_position_index_4(p0, kZ, kX, o, p1, kZ, kX, o, 1, 1, &err);
  // Only the difference of the two cells is checked, because it carries the shift between the
  // lattices.
  EXPECT_EQ(same.first.u - same.second.u, 0);
  EXPECT_EQ(same.first.v - same.second.v, 0);
  EXPECT_EQ(err, 0.0f);
  // Moving the second origin by +x lowers that side's u by one for the same point, hence first -
  // second = 1. The error pointer may be null.
  const QuadFieldCellPair shifted = QuadField_position_index_4(p0, kZ, kX, o, p1, kZ, kX, o + kX, 1, 1, nullptr);
  EXPECT_EQ(shifted.first.u - shifted.second.u, 1);
  EXPECT_EQ(shifted.first.v - shifted.second.v, 0);
  // The compat form's corners are lattice points of each side, equal here.
  const QuadFieldVecPair corners = QuadField_compat_position_4(p0, kZ, kX, o, p1, kZ, kX, o + kX, 1, 1);
  EXPECT_TRUE(Same(corners.first, corners.second));
  // Everything NaN: index kernels give the corners at (1, 1) and +inf.
  const V3 nan3{{kNaN, kNaN, kNaN}};
  const QuadFieldCellPair n4 = QuadField_position_index_4(nan3, kZ, kX, nan3, nan3, kZ, kX, nan3, 1, 1, &err);
  EXPECT_EQ(n4.first.u, 1);
  EXPECT_EQ(n4.first.v, 1);
  EXPECT_EQ(n4.second.u, 1);
  EXPECT_EQ(err, std::numeric_limits<float>::infinity());
  const QuadFieldCellPair n3 = QuadField_position_index_3(nan3, kZ, kX, nan3, nan3, kZ, kX, nan3, 1, 1, &err);
  EXPECT_EQ(n3.first.u, 1);
  EXPECT_EQ(n3.second.v, 1);
  EXPECT_EQ(err, std::numeric_limits<float>::infinity());
}

TEST(QuadFieldPcg32, JumpAheadEqualsSteppingAndBoundedDrawsStayInRange) {
  // Default-constructed generators must start in the same state, as each jumped one below is
  // compared with this sequence.
  QuadFieldPcg32 stepped;
  std::vector<uint32_t> seq(3000);
  for (auto& x : seq) x = QuadFieldPcg32_next(&stepped);
  // seq[k] is the output after k earlier draws. k = 0 must leave the state alone, and 2999 reaches
  // the last stored value.
  for (uint64_t k : {0ull, 1ull, 2ull, 17ull, 1024ull, 2999ull}) {
    QuadFieldPcg32 jumped;
    QuadFieldPcg32_advance(&jumped, k);
    EXPECT_EQ(QuadFieldPcg32_next(&jumped), seq[k]) << k;
  }
  QuadFieldPcg32 rng;
  // Bound 1 allows only 0. 0x80000001 lies just above half the 32-bit range, so just one whole
  // multiple of it fits.
  for (uint32_t bound : {1u, 2u, 3u, 7u, 1000u, 0x80000001u}) {
    for (int k = 0; k < 100; ++k) ASSERT_LT(QuadFieldPcg32_bounded(&rng, bound), bound);
  }
  QuadFieldPcg32 f;
  for (int k = 0; k < 1000; ++k) {
    const float x = QuadFieldPcg32_next_float(&f);
    ASSERT_GE(x, 0.0f);
    ASSERT_LT(x, 1.0f);
  }
}

}  // namespace
}  // namespace brim
