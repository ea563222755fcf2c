// Rule selections and rule masks, through the exports, against brute force
// on small random sets.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "api/shapeforge.h"
#include "instancing/frame/instancing_frame.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/masks/instancing_masks.h"
#include "instancing/scatter_oracles.h"
#include "instancing/selections/instancing_selections.h"
#include "runtime/parallel/parallel.h"

namespace brim::test {
namespace {

// An instance-set handle freed on scope exit, with random contents.
struct Handle {
  ::Instancing* h = Vevuvez_Instancing_create();
  // The destructor owns the release. Copying is deleted because two copies would release the same
  // handle twice.
  ~Handle() { Vevuvez_release_instancing(h); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  explicit Handle(uint64_t n, uint32_t seed = 1) {
    Instancing* r = rec();
    // The resize must come first: the loop writes into arrays that need n entries.
    Instancing_resize(r, n);
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::uniform_real_distribution<float> u(0.0f, 3.0f);
    for (uint64_t i = 0; i < n; ++i) {
      VectorArray_set(&r->points.positions, i, Vec3{g(rng) * 5, g(rng) * 5, g(rng) * 5});
      VectorArray_set(&r->points.normals, i, Vec3{g(rng), g(rng), g(rng)});
      VectorArray_set(&r->points.scales, i, Vec3{u(rng), u(rng), u(rng)});
      // About two thirds of the instances end up enabled, so both selections by enable bit have
      // something to find.
      BitArray_set(&r->points.enabled, i, rng() % 3 != 0);
    }
    const ObjectPair pairs[] = {{FakeId(1), nullptr}, {FakeId(2), nullptr}, {FakeId(3), nullptr}};
    if (n) {
      Instancing_set_object_table(r, pairs, 3);
      // Values run from -1 to 2, where -1 means no object. The cast to a signed type comes before
      // the subtraction, so 0 becomes -1 rather than wrapping.
      for (uint64_t i = 0; i < n; ++i) r->source_index.data[i] = static_cast<int32_t>(rng() % 4) - 1;
    }
  }
  // The public handle type is opaque here; the record behind it is reached by casting to the
  // internal handle struct.
  Instancing* rec() { return &reinterpret_cast<InstancingHandle*>(h)->record; }
};

// Takes over the returned array: the contents are copied out before the release, so callers must
// not use the pointer afterwards. Null counts as a test failure and yields an empty list, which
// keeps a refusal from passing as an empty selection.
std::vector<int32_t> Take(::IntArray* a) {
  EXPECT_NE(a, nullptr);
  if (!a) return {};
  const auto* r = reinterpret_cast<const brim::IntArray*>(a);
  std::vector<int32_t> v(r->data, r->data + r->count);
  Vevuvez_release_int_array(a);
  return v;
}

// Indices are collected in ascending order, so comparing with this list also fixes the order in
// which an export reports them.
std::vector<int32_t> Brute(uint64_t n, const std::function<bool(uint64_t)>& keep) {
  std::vector<int32_t> v;
  for (uint64_t i = 0; i < n; ++i)
    if (keep(i)) v.push_back(static_cast<int32_t>(i));
  return v;
}

D3 Get(const VectorArray& a, uint64_t i) { return D3{a.x.data[i], a.y.data[i], a.z.data[i]}; }
// The angle between two directions in degrees (0 for a zero vector: its
// dot product is 0, which is 90 degrees).
double AngleDeg(D3 v, D3 dir) {
  const double l = Length(v);
  if (l < 1e-6) return 90.0;
  // The direction must already have unit length, as only v is divided by its length. The clamp
  // keeps a quotient such as 1.0000000000000002 from turning acos into NaN.
  return std::acos(std::fmax(-1.0, std::fmin(1.0, Dot(v, dir) / l))) * 180.0 / 3.14159265358979323846;
}

// Pairs an export call with a predicate that decides one index directly from the stored arrays.
struct SelectCase {
  const char* name;
  std::function<::IntArray*(::Instancing*)> call;
  std::function<bool(const Instancing&, uint64_t)> keep;
};

TEST(ScatterSelections, EachExportAgainstBruteForce) {
  // The oracle uses unit vectors while the exports receive the raw components, so an export that
  // let the vector's length affect an angle would fail here.
  const D3 up = Unit(D3{0.3, 1.0, -0.2});
  const D3 dir = Unit(D3{1, 0.5, 0});
  const D3 excl = Unit(D3{0, 1, 0});
  const std::vector<SelectCase> cases = {
      {"height band",
       [](::Instancing* h) { return Vevuvez_Instancing_select_by_height(h, 0.25f, 0.7f, 0.3f, 1.0f, -0.2f, 0); },
       [&](const Instancing& s, uint64_t i) {
         double lo = 1e30, hi = -1e30;
         // The range covers every instance, disabled ones included, so the enable bits must not
         // influence a height selection.
         for (uint64_t k = 0; k < s.points.count; ++k) {
           const double p = Dot(Get(s.points.positions, k), up);
           lo = std::fmin(lo, p);
           hi = std::fmax(hi, p);
         }
         // With one instance the range is zero and h is 0/0, a NaN that fails both comparisons.
         // The expected list is then empty, which agrees with an export that takes h as 0, since 0
         // lies below 0.25.
         const double h = (Dot(Get(s.points.positions, i), up) - lo) / (hi - lo);
         return h >= 0.25 && h <= 0.7;
       }},
      {"height band inverted",
       [](::Instancing* h) { return Vevuvez_Instancing_select_by_height(h, 0.5f, 2.0f, 0, 0, 0, 1); },
       [&](const Instancing& s, uint64_t i) {
         // The call passes a zero up vector, which has to count as +Y, so the oracle reads y
         // directly.
         double lo = 1e30, hi = -1e30;
         for (uint64_t k = 0; k < s.points.count; ++k) {
           lo = std::fmin(lo, s.points.positions.y.data[k]);
           hi = std::fmax(hi, s.points.positions.y.data[k]);
         }
         // The upper bound 2 lies above any normalised height, so the lower one alone decides. For
         // a single instance the NaN comparison is false and its negation keeps index 0, the same
         // answer as h = 0 gives.
         return !((s.points.positions.y.data[i] - lo) / (hi - lo) >= 0.5);
       }},
      {"direction with exclusion",
       [](::Instancing* h) {
         // The exclusion axis is passed with length 3 to show that its length has no effect on the
         // 40 degree cone.
         return Vevuvez_Instancing_select_by_direction(h, 1, 0.5f, 0, 70, 40, 0, 3, 0, nullptr, 0);
       },
       [&](const Instancing& s, uint64_t i) {
         const D3 n = Get(s.points.normals, i);
         // The exclusion wins over the inclusion: a normal within 70 degrees of the direction is
         // still dropped when it is within 40 degrees of +Y.
         return AngleDeg(n, dir) <= 70 && !(AngleDeg(n, excl) <= 40);
       }},
      {"direction, exclusion 180 excludes everything",
       [](::Instancing* h) { return Vevuvez_Instancing_select_by_direction(h, 1, 0, 0, 180, 180, 0, 1, 0, nullptr, 0); },
       [](const Instancing&, uint64_t) { return false; }},
      {"slope within 50 of up",
       [](::Instancing* h) { return Vevuvez_Instancing_select_by_slope(h, nullptr, 50, 0.3f, 1.0f, -0.2f, 0); },
       [&](const Instancing& s, uint64_t i) { return AngleDeg(Get(s.points.normals, i), up) <= 50; }},
      {"slope at least 120 from up, inverted",
       [](::Instancing* h) { return Vevuvez_Instancing_select_by_slope(h, nullptr, -120, 0, 1, 0, 1); },
       [&](const Instancing& s, uint64_t i) { return !(AngleDeg(Get(s.points.normals, i), D3{0, 1, 0}) >= 120); }},
      {"mean scale, bounds reversed",
       [](::Instancing* h) { return Vevuvez_Instancing_select_by_scale(h, 2.0f, 1.0f, 0); },
       [](const Instancing& s, uint64_t i) {
         const D3 v = Get(s.points.scales, i);
         const double m = (v.x + v.y + v.z) / 3;
         // The call passes 2 before 1, and the predicate uses the ordered band, so the export must
         // sort its bounds.
         return m >= 1.0 && m <= 2.0;
       }},
      {"source index 1",
       [](::Instancing* h) { return Vevuvez_Instancing_select_by_source_index(h, 1, 0); },
       [](const Instancing& s, uint64_t i) { return s.source_index.data[i] == 1; }},
      {"no object, inverted",
       [](::Instancing* h) { return Vevuvez_Instancing_select_by_source_index(h, -1, 1); },
       [](const Instancing& s, uint64_t i) { return s.source_index.data[i] != -1; }},
      {"enabled", [](::Instancing* h) { return Vevuvez_Instancing_select_enabled(h, 0); },
       [](const Instancing& s, uint64_t i) { return BitArray_get(&s.points.enabled, i) != 0; }},
      {"disabled", [](::Instancing* h) { return Vevuvez_Instancing_select_enabled(h, 1); },
       [](const Instancing& s, uint64_t i) { return BitArray_get(&s.points.enabled, i) == 0; }},
      {"index range 5..2", [](::Instancing* h) { return Vevuvez_Instancing_select_by_index_range(h, 5, 2, 0); },
       [](const Instancing&, uint64_t i) { return i >= 2 && i < 5; }},
      {"index range -3..-1", [](::Instancing* h) { return Vevuvez_Instancing_select_by_index_range(h, -3, -1, 0); },
       [](const Instancing&, uint64_t) { return true; }},
      {"index range past the end, inverted",
       [](::Instancing* h) { return Vevuvez_Instancing_select_by_index_range(h, 10, 1000, 1); },
       [](const Instancing&, uint64_t i) { return i < 10; }},
      {"every 3rd from 1", [](::Instancing* h) { return Vevuvez_Instancing_select_every_nth(h, 3, 1, 0); },
       [](const Instancing&, uint64_t i) { return i >= 1 && (i - 1) % 3 == 0; }},
      {"all but every 3rd from 1", [](::Instancing* h) { return Vevuvez_Instancing_select_every_nth(h, 3, 1, 1); },
       [](const Instancing&, uint64_t i) { return i >= 1 && (i - 1) % 3 != 0; }},
      {"every 0th", [](::Instancing* h) { return Vevuvez_Instancing_select_every_nth(h, 0, 0, 0); },
       [](const Instancing&, uint64_t) { return false; }},
      {"every 4th, negative offset", [](::Instancing* h) { return Vevuvez_Instancing_select_every_nth(h, 4, -7, 0); },
       [](const Instancing&, uint64_t i) { return i % 4 == 0; }},
      {"random, full band", [](::Instancing* h) { return Vevuvez_Instancing_select_random(h, 1.0f, 0.0f, 9); },
       [](const Instancing&, uint64_t) { return true; }},
  };
  // One instance gives a zero height range, 64 fills whole groups of 8, 16, 32 or 64, and 37 and
  // 203 leave a remainder in each of those.
  for (uint64_t n : {uint64_t{1}, uint64_t{37}, uint64_t{64}, uint64_t{203}}) {
    Handle set(n, static_cast<uint32_t>(n));
    // This call also fills the cached hash, which is what the hash_valid check after the
    // selections relies on.
    const uint64_t hash = Vevuvez_Instancing_hash(set.h);
    for (const SelectCase& c : cases) {
      const std::vector<int32_t> got = Take(c.call(set.h));
      const std::vector<int32_t> want = Brute(n, [&](uint64_t i) { return c.keep(*set.rec(), i); });
      EXPECT_EQ(got, want) << c.name << " on " << n;
    }
    // Selections leave the set and its cached hash alone.
    EXPECT_EQ(reinterpret_cast<InstancingHandle*>(set.h)->hash_valid, 1);
    // The cache flag is read before this call, because asking for the hash could itself make the
    // cache valid again.
    EXPECT_EQ(Vevuvez_Instancing_hash(set.h), hash);
  }
}

TEST(ScatterSelections, InversionNeverReportsAnIndexAtOrPastTheCount) {
  // Counts from 1 to 40 reach every possible tail length of an 8, 16 or 32 wide group.
  // Complementing a partly used group would turn on the bits past the count unless they are cut
  // off.
  for (uint64_t n = 1; n <= 40; ++n) {
    Handle set(n);
    // With every instance disabled, the inverted enabled selection has to return each index.
    Instancing_enable_all(&set.rec()->points, 0);
    const std::vector<int32_t> all = Take(Vevuvez_Instancing_select_enabled(set.h, 1));
    ASSERT_EQ(all.size(), n);
    EXPECT_EQ(all.back(), static_cast<int32_t>(n - 1));
    // Normalised heights lie in [0, 1], so the band from 2 to 3 matches nothing and its inversion
    // matches everything.
    const std::vector<int32_t> none_inv = Take(Vevuvez_Instancing_select_by_height(set.h, 2, 3, 0, 1, 0, 1));
    EXPECT_EQ(none_inv.size(), n);
    EXPECT_EQ(none_inv.back(), static_cast<int32_t>(n - 1));
  }
}

TEST(ScatterSelections, EmptySetGivesEmptyListsAndMasksOnlyAdvanceRevisions) {
  Handle set(0);
  const std::vector<::IntArray*> lists = {
      Vevuvez_Instancing_select_by_height(set.h, 0, 1, 0, 1, 0, 0),
      Vevuvez_Instancing_select_by_direction(set.h, 0, 1, 0, 45, 0, 0, 1, 0, nullptr, 1),
      Vevuvez_Instancing_select_by_slope(set.h, nullptr, 30, 0, 1, 0, 1),
      Vevuvez_Instancing_select_by_scale(set.h, 0, 1, 1),
      Vevuvez_Instancing_select_by_index_range(set.h, 0, 5, 1),
      Vevuvez_Instancing_select_every_nth(set.h, 1, 0, 0),
      Vevuvez_Instancing_select_by_source_index(set.h, -1, 0),
      Vevuvez_Instancing_select_enabled(set.h, 1),
      Vevuvez_Instancing_select_random(set.h, 0, 1, 3),
  };
  // Take also checks for null, so an empty set must yield a real, empty array; null is kept for
  // refusals.
  for (::IntArray* l : lists) EXPECT_TRUE(Take(l).empty());
  Instancing* r = set.rec();
  const uint64_t m = r->points.mask_revision, o = r->objects_revision, p = r->points.positions_revision;
  EXPECT_EQ(Vevuvez_Instancing_mask_by_height(set.h, 0, 1, 0, 1, 0, 0), 1);
  EXPECT_EQ(Vevuvez_Instancing_mask_random_remove(set.h, 0.5f, 1), 1);
  // Each of the two mask calls advances both revisions by one, even though there was no bit to
  // clear.
  EXPECT_EQ(r->points.mask_revision, m + 2);
  EXPECT_EQ(r->objects_revision, o + 2);
  EXPECT_EQ(r->points.positions_revision, p);
}

TEST(ScatterSelections, RefusalsGiveNull) {
  Handle set(10);
  VectorArray wrong;
  VectorArray_init(&wrong);
  // Nine normals for ten instances: an array passed in place of the set's own normals must have
  // one entry per instance.
  ASSERT_TRUE(VectorArray_resize_fill(&wrong, 9, Vec3{0, 1, 0}));
  EXPECT_EQ(Vevuvez_Instancing_select_by_slope(set.h, reinterpret_cast<::VectorArray*>(&wrong), 10, 0, 1, 0, 0),
            nullptr);
  EXPECT_EQ(Vevuvez_Instancing_select_by_direction(set.h, 0, 1, 0, 10, 0, 0, 1, 0,
                                                   reinterpret_cast<::VectorArray*>(&wrong), 0),
            nullptr);
  VectorArray_free(&wrong);
  // A set that fails validation.
  set.rec()->source_index.count = 3;
  EXPECT_EQ(Vevuvez_Instancing_select_enabled(set.h, 0), nullptr);
  // A refused mask call reports 0, where a refused selection returns null.
  EXPECT_EQ(Vevuvez_Instancing_mask_random_remove(set.h, 1.0f, 1), 0);
  // The count is put back so that the set is consistent again when the destructor releases it.
  set.rec()->source_index.count = 10;
}

TEST(ScatterSelections, HeightAndScaleBandBounds) {
  Handle set(20);
  Instancing* r = set.rec();
  for (uint64_t i = 0; i < 20; ++i) VectorArray_set(&r->points.positions, i, Vec3{float(i), 4, float(-i)});
  // All at one height: h = 0 everywhere.
  EXPECT_EQ(Take(Vevuvez_Instancing_select_by_height(set.h, 0, 0.1f, 0, 1, 0, 0)).size(), 20u);
  // A zero height range puts every instance at h = 0, so a band starting at 0.01 misses them all,
  // while one starting at 0 took all 20.
  EXPECT_TRUE(Take(Vevuvez_Instancing_select_by_height(set.h, 0.01f, 1, 0, 1, 0, 0)).empty());
  // low > high is not reordered: nothing.
  EXPECT_TRUE(Take(Vevuvez_Instancing_select_by_height(set.h, 1, 0, 1, 0, 0, 0)).empty());
  // Unlike the height band, the scale band is put in order, so swapping its bounds gives the same
  // list.
  EXPECT_EQ(Take(Vevuvez_Instancing_select_by_scale(set.h, 3, 0.5f, 0)),
            Take(Vevuvez_Instancing_select_by_scale(set.h, 0.5f, 3, 0)));
}

TEST(ScatterSelections, SlopeZeroAndMinusNinety) {
  Handle set(6);
  Instancing* r = set.rec();
  const Vec3 normals[] = {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}, {0, 0, 0}, {0.001f, 1, 0}};
  for (uint64_t i = 0; i < 6; ++i) VectorArray_set(&r->points.normals, i, normals[i]);
  // The last normal leans about 0.06 degrees from up. Its dot product is below 1 by about 5e-7,
  // which single precision can still tell from 1, so a limit of 0 degrees leaves it out.
  EXPECT_EQ(Take(Vevuvez_Instancing_select_by_slope(set.h, nullptr, 0, 0, 1, 0, 0)), (std::vector<int32_t>{0}));
  // cos(90 degrees) in single precision is just below 0: horizontal and
  // zero normals (dot product 0) stay out.
  EXPECT_EQ(Take(Vevuvez_Instancing_select_by_slope(set.h, nullptr, -90, 0, 1, 0, 0)), (std::vector<int32_t>{3}));
}

TEST(ScatterSelections, RandomBandFollowsPlacementIdsAcrossReordering) {
  Handle a(300, 4);
  Instancing_enable_all(&a.rec()->points, 1);  // deleting also drops disabled instances
  // The id array has to exist before the loop below writes into it.
  Points_ensure_placement_ids(&a.rec()->points);
  // The ids differ from the indices, so a decision keyed on the index would show up once the
  // instances move.
  for (uint64_t i = 0; i < 300; ++i) a.rec()->points.placement_ids.data[i] = 1000 + 7 * i;
  const std::vector<int32_t> first = Take(Vevuvez_Instancing_select_random(a.h, 0.2f, 0.6f, 42));
  EXPECT_EQ(first, Take(Vevuvez_Instancing_select_random(a.h, 0.6f, 0.2f, 42)));
  EXPECT_NE(first, Take(Vevuvez_Instancing_select_random(a.h, 0.2f, 0.6f, 43)));
  // The band is 0.4 wide, so about 120 of 300 instances are expected. The bounds sit more than
  // four standard deviations away.
  EXPECT_GT(first.size(), 80u);
  EXPECT_LT(first.size(), 160u);
  // Drop the even instances: the odd ones keep their decisions.
  ::IntArray* evens = Vevuvez_Instancing_select_every_nth(a.h, 2, 0, 0);
  ASSERT_EQ(Vevuvez_Instancing_delete_masked(a.h, evens, 0), 1);
  Vevuvez_release_int_array(evens);
  std::vector<int32_t> want;
  // Deleting the even instances moves old index i to i / 2: 1 becomes 0, 3 becomes 1 and 299
  // becomes 149. Since the ids travel with the instances, the odd members of the first list must
  // reappear at these places.
  for (int32_t i : first)
    if (i % 2 == 1) want.push_back(i / 2);
  EXPECT_EQ(Take(Vevuvez_Instancing_select_random(a.h, 0.2f, 0.6f, 42)), want);
}

TEST(ScatterSelections, RandomBandValueIsTheFoldedProductOfKeyAndSeed) {
  // Closed form: (key ^ K1) x (seed ^ start), halves xored, top 53 bits.
  for (uint64_t key : {uint64_t{0}, uint64_t{1}, uint64_t{123456789}}) {
    // The product needs 128 bits because both halves enter the result. The constant on the key
    // keeps key 0 from giving a zero product for every seed.
    const unsigned __int128 p = static_cast<unsigned __int128>(key ^ 0xc2b2ae3d27d4eb4full) *
                                (uint64_t{77} ^ 0xba081331fae974c6ull);
    const uint64_t r = (static_cast<uint64_t>(p >> 64) ^ static_cast<uint64_t>(p)) >> 11;
    // The division by 2^53 is exact in double, and the cast to float is the one rounding step.
    // Values just below 1 can round up to 1.0f, so the range is closed at both ends.
    EXPECT_EQ(Instancing_random_band_value(key, 77), static_cast<float>(static_cast<double>(r) / 9007199254740992.0));
  }
}

TEST(ScatterSelections, RandomBandFromSixteenThousandInstancesIsTheSameOnAnyWorkerCount) {
  Handle set(40000, 8);
  const std::vector<int32_t> pooled = Take(Vevuvez_Instancing_select_random(set.h, 0.1f, 0.35f, 5));
  // The call returns the previous setting, which is restored below so that later tests run as they
  // would have without this one.
  const int32_t old = Parallel_set_serial(1);
  const std::vector<int32_t> inline_run = Take(Vevuvez_Instancing_select_random(set.h, 0.1f, 0.35f, 5));
  Parallel_set_serial(old);
  EXPECT_EQ(pooled, inline_run);
  // This set was given no placement ids, so the instance index serves as the key.
  const std::vector<int32_t> want = Brute(40000, [](uint64_t i) {
    const float x = Instancing_random_band_value(i, 5);
    return x >= 0.1f && x <= 0.35f;
  });
  EXPECT_EQ(pooled, want);
}

TEST(ScatterMasks, HeightMaskClearsOnlyEnableBitsAndAdvancesRevisions) {
  Handle set(50, 3);
  Instancing* r = set.rec();
  std::vector<int> before = Bits(r->points.enabled);
  // The band is taken before masking and serves as the oracle for which instances may stay.
  const std::vector<int32_t> band = Take(Vevuvez_Instancing_select_by_height(set.h, 0.3f, 0.8f, 0, 1, 0, 0));
  const uint64_t m = r->points.mask_revision, o = r->objects_revision, q = r->points.positions_revision,
                 t = r->points.orientation_revision;
  const uint64_t content = Instancing_content_signature(r);
  // Fills the hash cache, so that the flag checked after the mask call can show it being dropped.
  Vevuvez_Instancing_hash(set.h);
  EXPECT_EQ(Vevuvez_Instancing_mask_by_height(set.h, 0.3f, 0.8f, 0, 1, 0, 0), 1);
  EXPECT_EQ(reinterpret_cast<InstancingHandle*>(set.h)->hash_valid, 0);
  std::vector<bool> in(50, false);
  for (int32_t i : band) in[i] = true;
  // The mask is combined by AND with the old bits: an instance inside the band that was disabled
  // stays disabled.
  for (uint64_t i = 0; i < 50; ++i) EXPECT_EQ(BitArray_get(&r->points.enabled, i), before[i] && in[i]) << i;
  EXPECT_EQ(r->points.mask_revision, m + 1);
  EXPECT_EQ(r->objects_revision, o + 1);
  EXPECT_EQ(r->points.positions_revision, q);
  EXPECT_EQ(r->points.orientation_revision, t);
  // Only the mask changed: restoring it restores the content.
  for (uint64_t i = 0; i < 50; ++i) BitArray_set(&r->points.enabled, i, before[i]);
  // The revisions have moved on by now, so an equal signature shows that it depends on the
  // contents and not on the revision counters.
  EXPECT_EQ(Instancing_content_signature(r), content);
  // Inverted: the band's instances go instead.
  EXPECT_EQ(Vevuvez_Instancing_mask_by_height(set.h, 0.3f, 0.8f, 0, 1, 0, 1), 1);
  for (uint64_t i = 0; i < 50; ++i) EXPECT_EQ(BitArray_get(&r->points.enabled, i), before[i] && !in[i]) << i;
}

TEST(ScatterMasks, RandomRemoveDrawsOnlyForEnabledInstances) {
  Handle set(200, 6);
  Instancing* r = set.rec();
  const std::vector<int> before = Bits(r->points.enabled);
  ASSERT_EQ(Vevuvez_Instancing_mask_random_remove(set.h, 0.3f, 0), 1);
  // Seed 0 starts the stream at state 1, hence the reference seed.
  RefSplitMix64 ref{1};
  for (uint64_t i = 0; i < 200; ++i) {
    // A disabled instance takes no draw.
    const bool keep = before[i] && !(ref.NextUnit() < 0.3);
    EXPECT_EQ(BitArray_get(&r->points.enabled, i), keep) << i;
  }
  // Fraction 0 keeps, 1 disables every enabled instance, NaN removes nothing.
  for (uint64_t i = 0; i < 200; ++i) BitArray_set(&r->points.enabled, i, before[i]);
  // No draw is below 0, so nothing is removed. A NaN fraction makes the same comparison false, and
  // a fraction of 1 exceeds the largest draw, 8388607/8388608, so it removes everything enabled.
  Vevuvez_Instancing_mask_random_remove(set.h, 0.0f, 5);
  EXPECT_EQ(Bits(r->points.enabled), before);
  Vevuvez_Instancing_mask_random_remove(set.h, NAN, 5);
  EXPECT_EQ(Bits(r->points.enabled), before);
  Vevuvez_Instancing_mask_random_remove(set.h, 1.0f, 5);
  EXPECT_EQ(BitArray_count(&r->points.enabled), 0u);
}

TEST(ScatterMasks, MaskAndWantsOneBitPerInstance) {
  TestSet s(20);
  BitArray m{nullptr, 0, 0};
  ASSERT_TRUE(BitArray_init_fill(&m, 19, 1));
  EXPECT_EQ(Instancing_mask_and(s.get(), &m, 0), 0);
  BitArray_free(&m);
  ASSERT_TRUE(BitArray_init_fill(&m, 20, 0));
  BitArray_set(&m, 3, 1);
  // Bit 3 is the one set bit, and inversion turns it into the one instance to drop, leaving 19 of
  // 20.
  ASSERT_EQ(Instancing_mask_and(s.get(), &m, 1), 1);
  EXPECT_EQ(BitArray_count(&s->points.enabled), 19u);
  EXPECT_EQ(BitArray_get(&s->points.enabled, 3), 0);
  BitArray_free(&m);
}

TEST(ScatterSelections, EmitSelectionOfAMaskAndItsComplement) {
  BitArray m{nullptr, 0, 0};
  ASSERT_TRUE(BitArray_init_fill(&m, 35, 0));
  // The set bits sit on both sides of the 16-bit boundaries, at the first index and at the last
  // index of the incomplete tail.
  for (uint64_t i : {0, 15, 16, 31, 34}) BitArray_set(&m, i, 1);
  IntArray out{nullptr, 0, 0};
  ASSERT_EQ(Instancing_emit_selection(&m, 0, &out), 1);
  EXPECT_EQ(std::vector<int32_t>(out.data, out.data + out.count), (std::vector<int32_t>{0, 15, 16, 31, 34}));
  ASSERT_EQ(Instancing_emit_selection(&m, 1, &out), 1);
  // The same output array is passed again, so its contents must be replaced and not appended to:
  // 35 - 5 = 30 entries. The last is 33, because 34 is set in the mask.
  EXPECT_EQ(out.count, 30u);
  EXPECT_EQ(out.data[out.count - 1], 33);
  EXPECT_EQ(Instancing_emit_selection(nullptr, 0, &out), 0);
  EXPECT_EQ(Instancing_emit_selection(&m, 0, nullptr), 0);
  PodArray_free(AsPod(&out));
  BitArray_free(&m);
}

}  // namespace
}  // namespace brim::test
