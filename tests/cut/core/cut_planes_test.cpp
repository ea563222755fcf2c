// Cut normal, cut positions, gaps and the kept intervals: one table of
// interval cases worked out by hand, the hash and tilted normals against
// the independent port in cut_hash_port.py.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "cut/helpers/cut_helpers.h"
#include "cut/planes/cut_planes.h"
#include "runtime/heap/heap.h"

namespace brim::test {
namespace {

// Each test fills a PlanarCutOptions with defaults, overwrites the few fields it is about and
// compares what the cut functions return with fixed numbers. PlanarCut_build_intervals hands back
// a heap list that the test frees after reading it, while the position, gap, normal, tilt and hash
// functions return plain values. The interval and normal tables name their rows, so a failure
// shows which case broke. kM marks an open end, a piece with no bound on that side.
constexpr float kM = FLT_MAX;

struct IntervalCase {
  const char* name;
  int32_t mode;
  uint32_t count;
  float spacing;
  float gap;
  float start;
  // In ascending order. An empty list stands for a valid result of zero pieces, not for a failed
  // call.
  std::vector<CutInterval> want;
};

std::vector<IntervalCase> IntervalCases() {
  return {
      {"keep_below", 1, 5, 0.2f, 0.0f, 0.5f, {{-kM, 0.5f, 0, 1, 0}}},
      {"keep_below_under_mesh", 1, 1, 0.2f, 0.0f, -1.0f, {}},
      {"split_three", 0, 3, 0.25f, 0.0f, 0.25f,
       {{-kM, 0.25f, 0, 0, 0}, {0.25f, 0.5f, 0, 0, 1}, {0.5f, 0.75f, 0, 0, 1}, {0.75f, kM, 0, 0, 1}}},
      {"split_negative_spacing", 0, 3, -0.25f, 0.0f, 0.75f,
       {{-kM, 0.25f, 0, 0, 0}, {0.25f, 0.5f, 0, 0, 1}, {0.5f, 0.75f, 0, 0, 1}, {0.75f, kM, 0, 0, 1}}},
      {"spacing_within_epsilon", 0, 5, 1e-7f, 0.0f, 0.5f, {{-kM, 0.5f, 0, 0, 0}, {0.5f, kM, 0, 0, 1}}},
      {"gap", 2, 1, 0.1f, 0.1f, 0.5f, {{-kM, 0.45f, 0, 1, 0}, {0.55f, kM, 1, 0, 0}}},
      {"gap_zero_joins_without_caps", 2, 1, 0.1f, 0.0f, 0.5f, {{-kM, 0.5f, 0, 0, 0}, {0.5f, kM, 0, 0, 1}}},
      {"overlapping_gaps_keep_outer", 2, 3, 0.1f, 0.3f, 0.4f, {{-kM, 0.25f, 0, 1, 0}, {0.75f, kM, 1, 0, 0}}},
      {"slabs", 3, 2, 0.5f, 0.2f, 0.25f, {{0.15f, 0.35f, 1, 1, 0}, {0.65f, 0.85f, 1, 1, 0}}},
      {"slab_zero_width", 3, 1, 0.5f, 0.0f, 0.5f, {}},
      {"cuts_above_mesh", 0, 3, 1.0f, 0.0f, 5.0f, {{-kM, 5.0f, 0, 0, 0}}},
      {"other_mode_splits", 7, 1, 0.1f, 0.0f, 0.5f, {{-kM, 0.5f, 0, 0, 0}, {0.5f, kM, 0, 0, 1}}},
  };
}

TEST(CutPlanes, IntervalTable) {
  for (const IntervalCase& c : IntervalCases()) {
    SCOPED_TRACE(c.name);
    PlanarCutOptions o;
    PlanarCutOptions_init(&o);
    o.mode = c.mode;
    o.count = c.count;
    o.spacing = c.spacing;
    o.gap = c.gap;
    CutInterval* list = nullptr;
    const uint64_t n = PlanarCut_build_intervals(&o, c.start, 0.0f, 1.0f, 1e-6f, &list);
    // Holds for the rows with zero pieces too: a null list is how a refused allocation shows.
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(n, c.want.size());
    for (uint64_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      // The tolerance grows with the bound: 1e-6 at 0.5, 5e-6 at 5 and about 3.4e32 at FLT_MAX,
      // where an absolute 1e-6 would mean exact equality.
      EXPECT_NEAR(list[i].lo, c.want[i].lo, 1e-6f * std::fmax(1.0f, std::fabs(c.want[i].lo)));
      EXPECT_NEAR(list[i].hi, c.want[i].hi, 1e-6f * std::fmax(1.0f, std::fabs(c.want[i].hi)));
      EXPECT_EQ(list[i].cap_lo, c.want[i].cap_lo);
      EXPECT_EQ(list[i].cap_hi, c.want[i].cap_hi);
      EXPECT_EQ(list[i].joined, c.want[i].joined);
    }
    Heap_free(list);
  }
}

TEST(CutPlanes, CountIsClampedAndZeroMeansOne) {
  PlanarCutOptions o;
  PlanarCutOptions_init(&o);
  o.mode = 0;
  o.spacing = 1e-3f;
  CutInterval* list = nullptr;
  o.count = 0;
  EXPECT_EQ(PlanarCut_build_intervals(&o, 0.5f, 0.0f, 1.0f, 1e-6f, &list), 2u);
  Heap_free(list);
  o.count = 100000;
  // Cuts every 1e-3 from 0: those past 1 + epsilon fall out.
  const uint64_t n = PlanarCut_build_intervals(&o, 0.0f, -1e9f, 1e9f, 1e-6f, &list);
  // The range of -1e9 to 1e9 holds all the cuts, so the clamp alone sets the result: N cuts leave
  // N + 1 pieces.
  EXPECT_EQ(n, uint64_t{kPlanarCutMaxCuts} + 1);
  Heap_free(list);
}

TEST(CutPlanes, RefusedListReportsAllOnes) {
  PlanarCutOptions o;
  PlanarCutOptions_init(&o);
  // Starts as a non-null dummy, so the null check at the end proves that the call itself wrote the
  // pointer.
  CutInterval* list = reinterpret_cast<CutInterval*>(1);
  Heap_fail_nth(1);
  // Zero is a valid piece count, so failure needs a value of its own.
  EXPECT_EQ(PlanarCut_build_intervals(&o, 0.5f, 0.0f, 1.0f, 1e-6f, &list), UINT64_MAX);
  Heap_fail_nth(0);
  EXPECT_EQ(list, nullptr);
}

TEST(CutPlanes, JitterFollowsTheCutIndexOnly) {
  // 2u - 1 for cut 0 from the port: u = 0.790020585.
  EXPECT_NEAR(PlanarCut_cut_position(0.0f, 0.2f, 0, 1.0f), (2 * 0.790020585f - 1) * 0.1f, 1e-6f);
  PlanarCutOptions a, b;
  PlanarCutOptions_init(&a);
  PlanarCutOptions_init(&b);
  a.mode = b.mode = 0;
  a.count = b.count = 8;
  a.spacing = b.spacing = 0.2f;
  a.jitter = b.jitter = 1.0f;
  // The seed differs in b alone; equal cuts below show that it does not reach the jitter.
  b.gap_seed = 99;
  CutInterval *la = nullptr, *lb = nullptr;
  const uint64_t na = PlanarCut_build_intervals(&a, 0.0f, -10.0f, 10.0f, 1e-6f, &la);
  const uint64_t nb = PlanarCut_build_intervals(&b, 0.0f, -10.0f, 10.0f, 1e-6f, &lb);
  ASSERT_EQ(na, 9u);
  ASSERT_EQ(nb, 9u);
  // Eight cuts give nine pieces, and piece j ends at cut j because a shift of at most half the
  // spacing, 0.1 here, keeps the cuts in order. The ninth piece ends at the open bound and is left
  // out.
  for (uint32_t j = 0; j < 8; ++j) {
    EXPECT_EQ(la[j].hi, lb[j].hi);
    EXPECT_LT(std::fabs(la[j].hi - 0.2f * static_cast<float>(j)), 0.1f + 1e-6f);
  }
  Heap_free(la);
  Heap_free(lb);
  // Jitter outside 0..1 is clamped: 5 moves like 1, NaN like 0.
  EXPECT_EQ(PlanarCut_cut_position(1.0f, 0.2f, 3, 5.0f), PlanarCut_cut_position(1.0f, 0.2f, 3, 1.0f));
  // Without jitter cut 3 sits at start + 3 * spacing, 1 + 3 * 0.2 = 1.6.
  EXPECT_EQ(PlanarCut_cut_position(1.0f, 0.2f, 3, NAN), 1.0f + 0.6f);
}

TEST(CutPlanes, RandomGapsDrawBetweenSwappedBounds) {
  PlanarCutOptions o;
  PlanarCutOptions_init(&o);
  o.random_gap = 1;
  // The larger bound goes in as the minimum; the widths still have to fall within 0.1..0.3.
  o.gap_min = 0.3f;
  o.gap_max = 0.1f;
  // From the port: seed 1 gives 0.126539159 and 0.201969814, seed 7 0.103529143.
  EXPECT_NEAR(PlanarCut_gap_width(&o, 0), 0.126539159f, 1e-6f);
  EXPECT_NEAR(PlanarCut_gap_width(&o, 1), 0.201969814f, 1e-6f);
  o.gap_seed = 7;
  EXPECT_NEAR(PlanarCut_gap_width(&o, 0), 0.103529143f, 1e-6f);
  o.random_gap = 0;
  // With random gaps off the fixed width is used, and a negative or infinite one counts as no gap.
  o.gap = -1.0f;
  EXPECT_EQ(PlanarCut_gap_width(&o, 0), 0.0f);
  o.gap = INFINITY;
  EXPECT_EQ(PlanarCut_gap_width(&o, 0), 0.0f);
}

struct NormalCase {
  const char* name;
  Vec3 normal;
  Vec3 rotation;
  Vec3 want;
};

TEST(CutPlanes, NormalTable) {
  const float h = std::sqrt(0.5f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A turn of 90 degrees about y takes +x to -z. The NaN row uses a y normal, which that turn
  // leaves in place, so it holds whether the whole rotation or just the NaN angle is dropped.
  // short_x alone could not tell a normalized vector from the fallback to x; short_yz can, since
  // its result has no x part.
  const NormalCase cases[] = {
      {"x", {1, 0, 0}, {0, 0, 0}, {1, 0, 0}},
      {"scaled", {0, 0, 5}, {0, 0, 0}, {0, 0, 1}},
      {"zero_gives_x", {0, 0, 0}, {0, 0, 0}, {1, 0, 0}},
      {"nan_gives_x", {nan, 1, 0}, {0, 0, 0}, {1, 0, 0}},
      {"rotation_0_90_0", {1, 0, 0}, {0, 90, 0}, {0, 0, -1}},
      {"rotation_nan_ignored", {0, 1, 0}, {nan, 90, 0}, {0, 1, 0}},
      // Short normals keep the caller's direction.
      {"short_x", {1e-7f, 0, 0}, {0, 0, 0}, {1, 0, 0}},
      {"short_yz", {0, 3e-7f, 3e-7f}, {0, 0, 0}, {0, h, h}},
      {"short_rotated", {1e-7f, 0, 0}, {0, 90, 0}, {0, 0, -1}},
  };
  for (const NormalCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlanarCutOptions o;
    PlanarCutOptions_init(&o);
    o.normal[0] = c.normal.x;
    o.normal[1] = c.normal.y;
    o.normal[2] = c.normal.z;
    o.rotation_deg[0] = c.rotation.x;
    o.rotation_deg[1] = c.rotation.y;
    o.rotation_deg[2] = c.rotation.z;
    const Vec3 n = PlanarCut_plane_normal(&o);
    EXPECT_NEAR(n.x, c.want.x, 1e-6f);
    EXPECT_NEAR(n.y, c.want.y, 1e-6f);
    EXPECT_NEAR(n.z, c.want.z, 1e-6f);
  }
}

TEST(CutPlanes, HashMatchesPort) {
  const struct {
    uint64_t v;
    float want;
  } cases[] = {
      {0x0ull, 0.883310795f},        {0x1ull, 0.56656146f},
      {0x2ull, 0.591189623f},        {0x3039ull, 0.133079648f},
      {0xffffffffffffffffull, 0.893942833f}, {0xdb527a384748366full, 0.790020585f},
  };
  // Compared exactly: nine significant digits identify one float, so a single changed bit fails.
  // The last row yields the same 0.790020585 that the jitter test expects for cut 0.
  for (const auto& c : cases) EXPECT_EQ(Cut_hash01(c.v), c.want) << c.v;
}

TEST(CutPlanes, TiltedNormalsMatchPort) {
  const struct {
    Vec3 n;
    uint32_t j;
    float tilt;
    Vec3 want;
  } cases[] = {
      {{1, 0, 0}, 0, 1.0f, {0.623843484f, 0.764245321f, -0.163549374f}},
      {{0, 0, 1}, 3, 0.5f, {-0.0940207641f, -0.450788959f, 0.887665145f}},
      {{0.577350269f, 0.577350269f, 0.577350269f}, 7, 0.25f, {0.585608425f, 0.596894038f, 0.54843439f}},
      {{0, 1, 0}, 1000, 2.0f, {0.761471068f, 0.63449605f, 0.132576678f}},
  };
  for (const auto& c : cases) {
    const Vec3 r = PlanarCut_tilt_normal(c.n, c.j, c.tilt);
    EXPECT_NEAR(r.x, c.want.x, 2e-6f);
    EXPECT_NEAR(r.y, c.want.y, 2e-6f);
    EXPECT_NEAR(r.z, c.want.z, 2e-6f);
    // Within 90 degrees of the given normal.
    EXPECT_GE(r.x * c.n.x + r.y * c.n.y + r.z * c.n.z, -1e-6f);
  }
  // A negative tilt acts as none and must return the normal without rounding error.
  const Vec3 same = PlanarCut_tilt_normal(Vec3{0, 0, 1}, 4, -1.0f);
  EXPECT_EQ(same.z, 1.0f);
}

TEST(CutPlanes, DefaultsDescribeOneCappedGapCut) {
  PlanarCutOptions o;
  PlanarCutOptions_init(&o);
  EXPECT_EQ(o.mode, 2);
  EXPECT_EQ(o.count, 1u);
  EXPECT_EQ(o.cap, 1);
  EXPECT_EQ(o.relative, 1);
  EXPECT_EQ(o.position, 0.5f);
  EXPECT_EQ(o.gap, 0.05f);
  EXPECT_EQ(o.normal[0], 1.0f);
  EXPECT_EQ(o.fill_mode, -1);
  EXPECT_EQ(o.noise_amplitude, 0.0f);
  EXPECT_EQ(o.cap_subdivisions, 0);
  // A field that changes the struct's size stops the build here until this number is updated.
  static_assert(sizeof(PlanarCutOptions) == 42 * 4);
}

}  // namespace
}  // namespace brim::test
