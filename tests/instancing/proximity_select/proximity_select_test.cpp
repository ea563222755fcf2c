// Proximity selections and the proximity mask over point sources, through
// the exports, against double-precision brute force; small sources take
// the k-d tree, large ones the proximity field.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "api/shapeforge.h"
#include "instancing/frame/instancing_frame.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/proximity_field/proximity_field.h"
#include "instancing/proximity_select/proximity_select.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace brim::test {
namespace {

using P3 = std::array<float, 3>;

// Points are drawn from one stream in x, y, z order, so the same arguments give the same cloud.
// Callers give queries and sources different seeds: with an equal seed and range the two clouds
// would share points, and those nearest distances would be 0.
std::vector<P3> Cloud(size_t n, uint64_t seed, float lo, float hi) {
  Rng r(seed);
  std::vector<P3> p(n);
  for (auto& q : p) q = {r.uniform(lo, hi), r.uniform(lo, hi), r.uniform(lo, hi)};
  return p;
}

// An instance-set handle at the given positions, every third disabled.
struct Handle {
  ::Instancing* h = Vevuvez_Instancing_create();
  // Only clears bits, at indices 2, 5, 8 and so on, so it relies on the resize leaving new
  // instances enabled. With 3000 points, 2000 stay enabled.
  explicit Handle(const std::vector<P3>& pts, bool some_disabled = true) {
    Instancing* r = rec();
    Instancing_resize(r, pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
      VectorArray_set(&r->points.positions, i, Vec3{pts[i][0], pts[i][1], pts[i][2]});
      if (some_disabled && i % 3 == 2) BitArray_set(&r->points.enabled, i, 0);
    }
  }
  ~Handle() { Vevuvez_release_instancing(h); }
  // The destructor releases the handle, so a copy would release it twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Views the opaque export handle as the internal record behind it, so a test can read revisions
  // and mask bits or call the internal functions on the same set that the exports see.
  Instancing* rec() { return &reinterpret_cast<InstancingHandle*>(h)->record; }
  std::vector<P3> positions() {
    std::vector<P3> p;
    const VectorArray& v = rec()->points.positions;
    for (uint64_t i = 0; i < rec()->points.count; ++i) p.push_back({v.x.data[i], v.y.data[i], v.z.data[i]});
    return p;
  }
  // Returns a copy, so a snapshot taken before a call stays unchanged for comparison afterwards.
  std::vector<int> enabled() { return Bits(rec()->points.enabled); }
};

// Owns a point array in the library's own layout. Internal calls take its field directly and
// exports take h(), which is a view of the same memory and is valid only while this object lives.
struct Source {
  VectorArray v;
  explicit Source(const std::vector<P3>& pts) {
    VectorArray_init(&v);
    // An empty source is legitimate here, so the result of resizing to zero is not held against
    // it.
    EXPECT_TRUE(VectorArray_resize(&v, pts.size()) || pts.empty());
    for (size_t i = 0; i < pts.size(); ++i) VectorArray_set(&v, i, Vec3{pts[i][0], pts[i][1], pts[i][2]});
  }
  ~Source() { VectorArray_free(&v); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  const ::VectorArray* h() const { return reinterpret_cast<const ::VectorArray*>(&v); }
};

// Takes ownership of an export's result and releases it after copying. A null result comes back as
// an empty vector, so the non-null expectation is what separates a failed call from a selection of
// nothing.
std::vector<int32_t> Take(::IntArray* a) {
  EXPECT_NE(a, nullptr);
  if (!a) return {};
  const auto* r = reinterpret_cast<const brim::IntArray*>(a);
  std::vector<int32_t> v(r->data, r->data + r->count);
  Vevuvez_release_int_array(a);
  return v;
}

// Builds the expected selection in ascending index order without duplicates. Comparing with it
// therefore checks the order of a result as well as its members.
std::vector<int32_t> Keep(size_t n, const std::function<bool(size_t)>& keep) {
  std::vector<int32_t> v;
  for (size_t i = 0; i < n; ++i)
    if (keep(i)) v.push_back(static_cast<int32_t>(i));
  return v;
}

std::vector<int32_t> All(size_t n) {
  return Keep(n, [](size_t) { return true; });
}

// Each coordinate is widened to double before the subtraction, so the reference carries no float
// rounding beyond that of the inputs. With no sources the result stays infinite, which lies beyond
// any finite reach.
double Nearest(const P3& q, const std::vector<P3>& src) {
  double best = INFINITY;
  for (const P3& p : src) {
    const double dx = double(q[0]) - p[0], dy = double(q[1]) - p[1], dz = double(q[2]) - p[2];
    best = std::fmin(best, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  return best;
}

// Brute-force nearest distances of each query, and a check that none lies
// within a hair of the reach, where float and double could disagree.
std::vector<double> NearestAll(const std::vector<P3>& qs, const std::vector<P3>& src, double reach) {
  // The required gap grows with the reach: for a reach of 1.5 each distance must differ from it by
  // more than 5e-6. A reach of 0 would trip this check for any query that coincides with a source.
  std::vector<double> d;
  for (const P3& q : qs) {
    d.push_back(Nearest(q, src));
    EXPECT_GT(std::fabs(d.back() - reach), 2e-6 * (1 + reach)) << "ambiguous fixture";
  }
  return d;
}

struct ReachCase {
  size_t sources;  // below 4,096: the tree; above: the field
  float distance, extra;
};

TEST(ProximitySelect, ByProximityAgainstBruteForce) {
  const auto qs = Cloud(6000, 1, 0.0f, 40.0f);
  for (const ReachCase c : {ReachCase{300, 1.5f, 0.0f}, ReachCase{300, 1.0f, 0.75f}, ReachCase{300, 1.5f, -5.0f},
                            ReachCase{9000, 0.6f, 0.0f}, ReachCase{9000, 0.4f, 0.3f}}) {
    SCOPED_TRACE(::testing::Message() << c.sources << " " << c.distance << " " << c.extra);
    const auto src = Cloud(c.sources, 2 + c.sources, 0.0f, 40.0f);
    Handle set(qs);
    Source s(src);
    // Only a positive extra widens the reach: 1.0 with 0.75 gives 1.75, while 1.5 with -5 stays
    // 1.5. The sum is formed in float and only then widened.
    const double reach = c.extra > 0 ? c.distance + c.extra : c.distance;
    const std::vector<double> d = NearestAll(qs, src, reach);
    const auto want = Keep(qs.size(), [&](size_t i) { return d[i] <= reach; });
    // The selection must be neither empty nor complete, or a call that ignored distance could
    // pass.
    EXPECT_GT(want.size(), 0u);
    EXPECT_LT(want.size(), qs.size());
    // The expected list covers disabled instances too: this selection goes by position alone and
    // does not consult the enabled bits.
    EXPECT_EQ(Take(Vevuvez_Instancing_select_by_proximity(set.h, s.h(), c.distance, c.extra, 0)), want);
    EXPECT_EQ(Take(Vevuvez_Instancing_select_by_proximity(set.h, s.h(), c.distance, c.extra, 1)),
              Keep(qs.size(), [&](size_t i) { return !(d[i] <= reach); }));
  }
}

TEST(ProximitySelect, NonPositiveDistanceSelectsEveryInstanceWhateverTheSource) {
  Handle set(Cloud(50, 3, 0.0f, 1.0f));
  // This source is far outside the reach of 10 that the extra alone could give, so a full
  // selection can only come from the distance being zero or negative.
  Source far({{1e6f, 1e6f, 1e6f}});
  for (float d : {0.0f, -2.0f}) {
    EXPECT_EQ(Take(Vevuvez_Instancing_select_by_proximity(set.h, far.h(), d, 10.0f, 0)), All(50));
    EXPECT_EQ(Take(Vevuvez_Instancing_select_by_proximity(set.h, far.h(), d, 10.0f, 1)), std::vector<int32_t>{});
  }
}

TEST(ProximitySelect, ByProximityFailsWithoutASource) {
  Handle set(Cloud(5, 4, 0.0f, 1.0f));
  Source empty({});
  // A missing or empty source is a failure and yields null, unlike a valid query that matches
  // nothing, which yields an empty array.
  EXPECT_EQ(Vevuvez_Instancing_select_by_proximity(set.h, empty.h(), 1.0f, 0.0f, 0), nullptr);
  EXPECT_EQ(Vevuvez_Instancing_select_by_proximity(set.h, nullptr, 1.0f, 0.0f, 0), nullptr);
  EXPECT_EQ(Vevuvez_Instancing_select_by_proximity(nullptr, empty.h(), 1.0f, 0.0f, 0), nullptr);
  IntArray out{nullptr, 0, 0};
  EXPECT_EQ(Instancing_select_within_points(set.rec(), &empty.v, 1.0f, 0.0f, 0, &out), 0);
  PodArray_free(AsPod(&out));
}

TEST(ProximitySelect, EmptySetSelectsNothing) {
  Handle set({});
  Source s(Cloud(10, 5, 0.0f, 1.0f));
  // An empty set is valid input: the three exports return a real array with no elements, not null.
  EXPECT_EQ(Take(Vevuvez_Instancing_select_by_proximity(set.h, s.h(), 1.0f, 0.0f, 0)), std::vector<int32_t>{});
  EXPECT_EQ(Take(Vevuvez_Instancing_select_extent(set.h, 1.0f, 0)), std::vector<int32_t>{});
  EXPECT_EQ(Take(Vevuvez_Instancing_select_clump(set.h, 1.0f, 1.0f, 3, 0)), std::vector<int32_t>{});
}

TEST(ProximitySelect, MaskDisablesNearInstancesAndNeverEnablesOne) {
  const auto qs = Cloud(5000, 6, 0.0f, 30.0f);
  for (size_t sources : {size_t{200}, size_t{6000}}) {
    for (int32_t invert : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << sources << " invert " << invert);
      const auto src = Cloud(sources, 7 + sources, 0.0f, 30.0f);
      Handle set(qs);
      Source s(src);
      // The distances shrink as the sources get denser, so both sizes leave some instances near
      // and others far. The reaches are 2.25 and 1.05.
      const float distance = sources < 4096 ? 2.0f : 0.8f, extra = 0.25f;
      const double reach = distance + extra;
      const std::vector<double> d = NearestAll(qs, src, reach);
      const std::vector<int> before = set.enabled();
      // Both revisions are read before the call, since a mask that clears bits has to change each
      // of them.
      const uint64_t mask_rev = set.rec()->points.mask_revision, obj_rev = set.rec()->objects_revision;
      ASSERT_EQ(Vevuvez_Instancing_mask_by_proximity(set.h, s.h(), distance, extra, invert), 1);
      const std::vector<int> after = set.enabled();
      size_t cleared = 0;
      for (size_t i = 0; i < qs.size(); ++i) {
        const bool near = d[i] <= reach;
        // Without invert the near instances are switched off; with invert the far ones are. An
        // instance that was already disabled stays so in either case, which is why the result is
        // ANDed with the earlier bit.
        const bool keep = invert ? near : !near;
        ASSERT_EQ(after[i], before[i] && keep) << i;
        cleared += before[i] && !after[i];
      }
      // Proves that the mask had something to do; otherwise the revision checks below would have
      // no basis.
      EXPECT_GT(cleared, 0u);
      EXPECT_NE(set.rec()->points.mask_revision, mask_rev);
      EXPECT_NE(set.rec()->objects_revision, obj_rev);
    }
  }
}

TEST(ProximitySelect, MaskWithNonPositiveDistanceChangesNothing) {
  Handle set(Cloud(40, 8, 0.0f, 1.0f));
  Source s({{0.5f, 0.5f, 0.5f}});
  const std::vector<int> before = set.enabled();
  const uint64_t mask_rev = set.rec()->points.mask_revision, obj_rev = set.rec()->objects_revision;
  // Zero or negative distance succeeds without touching the bits or either revision, even with an
  // extra of 5 or with invert set.
  EXPECT_EQ(Vevuvez_Instancing_mask_by_proximity(set.h, s.h(), 0.0f, 5.0f, 0), 1);
  EXPECT_EQ(Vevuvez_Instancing_mask_by_proximity(set.h, s.h(), -1.0f, 0.0f, 1), 1);
  EXPECT_EQ(set.enabled(), before);
  EXPECT_EQ(set.rec()->points.mask_revision, mask_rev);
  EXPECT_EQ(set.rec()->objects_revision, obj_rev);
  Source empty({});
  // With a positive distance an empty source is a failure, as it is for the selection by
  // proximity.
  EXPECT_EQ(Vevuvez_Instancing_mask_by_proximity(set.h, empty.h(), 1.0f, 0.0f, 0), 0);
  EXPECT_EQ(Vevuvez_Instancing_mask_by_proximity(nullptr, s.h(), 1.0f, 0.0f, 0), 0);
}

TEST(ProximitySelect, ExtentReachesFromTheEnabledInstances) {
  // Two thirds of the instances are enabled and act as the sources, so the sizes give 2000 and
  // 8000 sources.
  for (size_t n : {size_t{3000}, size_t{12000}}) {  // fewer and more than 4,096 enabled
    SCOPED_TRACE(n);
    const auto qs = Cloud(n, 9 + n, 0.0f, 25.0f);
    Handle set(qs);
    std::vector<P3> enabled;
    for (size_t i = 0; i < n; ++i)
      if (i % 3 != 2) enabled.push_back(qs[i]);
    const float dist = n < 4096 ? 0.9f : 0.3f;
    const std::vector<double> d = NearestAll(qs, enabled, dist);
    const auto want = Keep(n, [&](size_t i) { return d[i] <= dist; });
    EXPECT_LT(want.size(), n);
    // An enabled instance is at distance 0 from itself and so always belongs to the answer. A
    // larger count shows that disabled neighbours were reached as well.
    EXPECT_GT(want.size(), enabled.size());
    EXPECT_EQ(Take(Vevuvez_Instancing_select_extent(set.h, dist, 0)), want);
    EXPECT_EQ(Take(Vevuvez_Instancing_select_extent(set.h, dist, 1)),
              Keep(n, [&](size_t i) { return !(d[i] <= dist); }));
    // Distance 0: the enabled instances themselves.
    EXPECT_EQ(Take(Vevuvez_Instancing_select_extent(set.h, 0.0f, 0)), Keep(n, [](size_t i) { return i % 3 != 2; }));
  }
}

TEST(ProximitySelect, ExtentWithoutEnabledInstancesSelectsNothing) {
  Handle set(Cloud(30, 10, 0.0f, 1.0f));
  for (uint64_t i = 0; i < 30; ++i) BitArray_set(&set.rec()->points.enabled, i, 0);
  // No enabled instance means no source, yet this is a successful empty selection, and its inverse
  // is the whole set. Selection by proximity treats an empty source as a failure instead.
  EXPECT_EQ(Take(Vevuvez_Instancing_select_extent(set.h, 5.0f, 0)), std::vector<int32_t>{});
  EXPECT_EQ(Take(Vevuvez_Instancing_select_extent(set.h, 5.0f, 1)), All(30));
  // A mask of another length is refused.
  BitArray short_mask{nullptr, 0, 0};
  // One bit fewer than the set's 30 instances.
  ASSERT_EQ(BitArray_init_fill(&short_mask, 29, 1), 1);
  IntArray out{nullptr, 0, 0};
  EXPECT_EQ(Instancing_select_mask_extent(set.rec(), &short_mask, 1.0f, 0, &out), 0);
  BitArray_free(&short_mask);
  PodArray_free(AsPod(&out));
}

// The seeded stream, written out independently: draw j of a stream started
// at s is the SplitMix64 finaliser of s + j * golden ratio, its top 23 bits
// the unit value.
uint64_t Mix(uint64_t z) {
  // The products wrap modulo 2^64, which unsigned arithmetic guarantees.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
float Draw(int32_t seed, uint64_t j) {
  // Seed 0 is replaced by 1, so those two seeds share a stream. A negative seed is zero-extended
  // from 32 bits: -1 becomes 4294967295, not a 64-bit value of all ones.
  const uint64_t s = seed == 0 ? 1 : static_cast<uint32_t>(seed);
  // Shifting by 41 leaves 23 bits, which a float holds exactly, and the factor is 2^-23. Draws
  // therefore run from 0 to 1 - 2^-23 and never reach 1.
  return static_cast<float>(Mix(s + j * 0x9e3779b97f4a7c15ull) >> 41) * (1.0f / 8388608.0f);
}

TEST(ProximitySelect, ClumpGrowsAroundSeededInstances) {
  const size_t n = 3000;
  const auto qs = Cloud(n, 11, 0.0f, 20.0f);
  Handle set(qs);
  for (const float fraction : {0.02f, 0.1f}) {
    for (const float radius : {0.0f, 1.2f}) {
      SCOPED_TRACE(::testing::Message() << fraction << " " << radius);
      std::vector<P3> seeds;
      std::vector<int> is_seed(n);
      // Instance j uses draw j + 1, since draws are counted from 1. The comparison includes
      // equality, and the enabled bits play no part in choosing seeds.
      for (size_t j = 0; j < n; ++j)
        if (Draw(77, j + 1) <= fraction) {
          seeds.push_back(qs[j]);
          is_seed[j] = 1;
        }
      // About 60 seeds are expected at fraction 0.02 and 300 at 0.1.
      ASSERT_GT(seeds.size(), 10u);
      std::vector<int32_t> want;
      // Radius 0 is handled apart because each seed is at distance 0 from itself, which NearestAll
      // would report as ambiguous.
      if (radius == 0.0f) {
        want = Keep(n, [&](size_t i) { return is_seed[i] != 0; });
      } else {
        const std::vector<double> d = NearestAll(qs, seeds, radius);
        want = Keep(n, [&](size_t i) { return d[i] <= radius; });
        EXPECT_GT(want.size(), seeds.size());
      }
      EXPECT_EQ(Take(Vevuvez_Instancing_select_clump(set.h, fraction, radius, 77, 0)), want);
    }
  }
  // Draws stay below 1, so a fraction of 1 or more makes every instance a seed.
  EXPECT_EQ(Take(Vevuvez_Instancing_select_clump(set.h, 1.0f, 0.0f, 5, 0)), All(n));
  EXPECT_EQ(Take(Vevuvez_Instancing_select_clump(set.h, 2.0f, 0.0f, 5, 1)), std::vector<int32_t>{});
  // A negative radius selects nothing, seeds included, and the inverse selects everything. It is
  // not a failure.
  EXPECT_EQ(Take(Vevuvez_Instancing_select_clump(set.h, 0.5f, -1.0f, 5, 0)), std::vector<int32_t>{});
  EXPECT_EQ(Take(Vevuvez_Instancing_select_clump(set.h, 0.5f, -1.0f, 5, 1)), All(n));
}

// A seed whose first draw is exactly 0 (1 in 2^23) makes instance 0 a seed
// even at fraction 0; its neighbours within the radius come with it.
TEST(ProximitySelect, ClumpAtFractionZeroStillSeedsADrawOfZero) {
  int32_t seed = -1;
  // With a chance of 1 in 2^23 per seed, 2^28 tries should meet about 32 such seeds; the loop
  // stops at the first.
  for (uint32_t s = 1; s < (1u << 28) && seed < 0; ++s)
    if (Draw(static_cast<int32_t>(s), 1) == 0.0f) seed = static_cast<int32_t>(s);
  ASSERT_GE(seed, 0);
  // Instances 1 to 3 must not be seeds themselves, so that whatever is selected besides instance 0
  // comes from its radius.
  ASSERT_GT(Draw(seed, 2), 0.0f);
  ASSERT_GT(Draw(seed, 3), 0.0f);
  ASSERT_GT(Draw(seed, 4), 0.0f);
  // Instance 1 is 0.4 from the seed and falls within the radius of 0.5, instance 2 is 3 away and
  // does not, and instance 3 coincides with the seed. Radius 0 therefore still takes instance 3,
  // although it is no seed.
  Handle set({{0, 0, 0}, {0.4f, 0, 0}, {3, 0, 0}, {0, 0, 0}});
  EXPECT_EQ(Take(Vevuvez_Instancing_select_clump(set.h, 0.0f, 0.5f, seed, 0)), (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(Take(Vevuvez_Instancing_select_clump(set.h, 0.0f, 0.0f, seed, 0)), (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(Take(Vevuvez_Instancing_select_clump(set.h, 0.0f, 0.5f, seed + 1, 0)), std::vector<int32_t>{});
}

TEST(ProximitySelect, FarFromPointsAgainstBruteForce) {
  const auto qs = Cloud(5000, 12, 0.0f, 30.0f);
  Handle set(qs);
  // One output array serves all the calls, so each successful call has to replace the previous
  // contents, not append to them.
  IntArray out{nullptr, 0, 0};
  for (size_t sources : {size_t{250}, size_t{7000}}) {
    SCOPED_TRACE(sources);
    const auto src = Cloud(sources, 13 + sources, 0.0f, 30.0f);
    Source s(src);
    const float dist = sources < 4096 ? 2.0f : 0.9f;
    const std::vector<double> d = NearestAll(qs, src, dist);
    ASSERT_EQ(Instancing_select_far_from_points(set.rec(), &s.v, dist, 0, &out), 1);
    const auto want = Keep(qs.size(), [&](size_t i) { return !(d[i] <= dist); });
    EXPECT_GT(want.size(), 0u);
    EXPECT_LT(want.size(), qs.size());
    EXPECT_EQ(std::vector<int32_t>(out.data, out.data + out.count), want);
    // Here a zero or negative distance is refused, whereas selection by proximity answers it with
    // the full set.
    EXPECT_EQ(Instancing_select_far_from_points(set.rec(), &s.v, 0.0f, 0, &out), 0);
    EXPECT_EQ(Instancing_select_far_from_points(set.rec(), &s.v, -1.0f, 0, &out), 0);
  }
  Source empty({});
  // With no sources every instance counts as far, so the call succeeds with the whole set, and
  // with none when inverted.
  ASSERT_EQ(Instancing_select_far_from_points(set.rec(), &empty.v, 1.0f, 0, &out), 1);
  EXPECT_EQ(out.count, qs.size());
  ASSERT_EQ(Instancing_select_far_from_points(set.rec(), &empty.v, 1.0f, 1, &out), 1);
  EXPECT_EQ(out.count, 0u);
  PodArray_free(AsPod(&out));
}

// The k-d tree fallback gives the field's answers where both apply.
TEST(ProximitySelect, TreeFallbackEqualsTheField) {
  const auto qs = Cloud(8000, 14, 0.0f, 30.0f);
  const auto src = Cloud(8000, 15, 0.0f, 30.0f);
  Handle set(qs);
  Source s(src);
  for (int32_t want_near : {0, 1}) {
    BitArray a{nullptr, 0, 0}, b{nullptr, 0, 0};
    // 8000 sources are above the 4,096 threshold, so this call goes through the field, while the
    // next one asks for the tree directly.
    ASSERT_EQ(Instancing_select_near(&s.v, set.rec(), 0.7f, want_near, &a), 1);
    ASSERT_EQ(Instancing_near_mask_by_tree(&s.v, set.rec(), 0.7f, want_near, 1, &b), 1);
    EXPECT_EQ(Bits(a), Bits(b));
    BitArray_free(&a);
    BitArray_free(&b);
  }
}

TEST(ProximitySelect, SelectionsAreTheSameOnAnyWorkerCount) {
  const auto qs = Cloud(80000, 16, 0.0f, 60.0f);
  const auto src = Cloud(50000, 17, 0.0f, 60.0f);
  Handle set(qs);
  Source s(src);
  // Runs the three selections in a fixed order, so two result lists can be compared element by
  // element.
  auto run = [&] {
    std::vector<std::vector<int32_t>> r;
    r.push_back(Take(Vevuvez_Instancing_select_by_proximity(set.h, s.h(), 0.5f, 0.1f, 0)));
    r.push_back(Take(Vevuvez_Instancing_select_extent(set.h, 0.3f, 0)));
    r.push_back(Take(Vevuvez_Instancing_select_clump(set.h, 0.05f, 0.8f, 9, 0)));
    return r;
  };
  const auto pooled = run();
  // The setter returns the previous mode, which is put back afterwards so that later tests run as
  // they were configured.
  const int32_t old = Parallel_set_serial(1);
  const auto inline_run = run();
  Parallel_set_serial(old);
  EXPECT_EQ(pooled, inline_run);
  // Equal results would prove little if they were all empty or all complete.
  for (const auto& r : pooled) {
    EXPECT_GT(r.size(), 0u);
    EXPECT_LT(r.size(), qs.size());
  }
}

}  // namespace
}  // namespace brim::test

namespace brim::test {
namespace {

// Every allocation of a selection refused in turn, on the calling thread:
// each round either fails or gives the full answer, never a partial one.
TEST(ProximitySelect, AllocationFailuresFailTheSelectionOrGiveTheFullAnswer) {
  for (size_t sources : {size_t{300}, size_t{5000}}) {  // tree, field
    SCOPED_TRACE(sources);
    const auto qs = Cloud(2000, 61, 0.0f, 20.0f);
    const auto src = Cloud(sources, 62, 0.0f, 20.0f);
    Handle set(qs);
    Source s(src);
    const float dist = sources < 4096 ? 1.5f : 0.6f;
    const std::vector<double> d = NearestAll(qs, src, dist);
    const auto want = Keep(qs.size(), [&](size_t i) { return d[i] <= dist; });
    // Serial mode keeps the allocations on this thread and in a repeatable order, so the nth one
    // is the same allocation from round to round.
    const int32_t old = Parallel_set_serial(1);
    bool finished = false;
    size_t failed = 0;
    // Each round refuses a later allocation than the one before. The loop ends with the first
    // round that completes before reaching its nth allocation; the limit only stops a run that
    // never gets there.
    for (uint64_t nth = 1; nth < 200 && !finished; ++nth) {
      IntArray out{nullptr, 0, 0};
      Heap_fail_nth(nth);
      const int ok = Instancing_select_within_points(set.rec(), &s.v, dist, 0.0f, 0, &out);
      // A refusal still pending means the call made fewer than nth allocations, so every one it
      // makes has been refused in an earlier round. This must be read before the next line disarms
      // the hook.
      finished = Heap_fail_pending() != 0;
      Heap_fail_nth(0);
      // Success is allowed even when an allocation was refused, but then the list has to be
      // complete.
      if (ok) {
        EXPECT_EQ(std::vector<int32_t>(out.data, out.data + out.count), want) << nth;
      } else {
        ++failed;
      }
      // The array is freed after failed rounds too, so it must be left in a state that can be
      // freed.
      PodArray_free(AsPod(&out));
    }
    Parallel_set_serial(old);
    // Shows that the rounds covered all the allocations and did not just run into the limit; the
    // next check shows that refusals really did reach the selection.
    EXPECT_TRUE(finished);
    EXPECT_GT(failed, 0u);
  }
}

}  // namespace
}  // namespace brim::test
