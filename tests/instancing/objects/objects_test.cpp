// Object assignment and queries, through the exports: pairs per instance,
// the weighted draw and the read-back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "api/shapeforge.h"
#include "instancing/frame/instancing_frame.h"
#include "instancing/objects/instancing_objects.h"

namespace {

// Tests object assignment through the exported calls, looking into the record behind the handle
// where no export shows a value. Each set owns its handle and releases it at scope end. Assignment
// fills an object table and gives every instance an index into it, either from one pair per
// instance or from a weighted draw. The draw is recomputed here on its own, so the expected
// indices do not come from the code under test.
struct Set {
  Instancing* h = Vevuvez_Instancing_create();
  explicit Set(uint64_t n) { Vevuvez_Instancing_resize(h, n); }
  ~Set() { Vevuvez_release_instancing(h); }
  brim::Instancing* rec() const { return &reinterpret_cast<brim::InstancingHandle*>(h)->record; }
};

// Stands for an object id by its address alone and is not dereferenced here. k must be at least 1,
// since Id(0) would be null, and a null id has its own matching rule.
void* Id(uintptr_t k) { return reinterpret_cast<void*>(0x10 * k); }
Geometry* Geo(uintptr_t k) { return reinterpret_cast<Geometry*>(0x1000 * k); }

std::vector<int32_t> Sources(Instancing* h) {
  std::vector<int32_t> out;
  for (uint64_t i = 0; i < Vevuvez_Instancing_count(h); ++i) out.push_back(Vevuvez_Instancing_source_index_at(h, i));
  return out;
}

// The draw written out from its definition, apart from the engine's code:
// a SplitMix64-style finaliser of key and seed, 23 bits of mantissa.
float DrawByHand(uint64_t key, uint64_t seed_plus_one) {
  // The seed arrives with 1 already added, so seed 0 still contributes to the mix.
  uint64_t z = (key * 0xd1b54a32d192ed03ull) ^ (seed_plus_one * 0x9e3779b97f4a7c15ull);
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  // The shift keeps the top 23 bits and the divisor is 2^23, so the result lies in [0, 1) and is
  // exact in a float. The largest value is 8388607 / 8388608.
  return static_cast<float>(z >> 41) / 8388608.0f;
}

struct SetObjectsCase {
  const char* name;
  std::vector<ObjectPair> pairs;
  // Expected number of entries in the object table after sharing.
  uint64_t table;
  std::vector<int32_t> sources;
};

class InstancingSetObjects : public ::testing::TestWithParam<SetObjectsCase> {};

TEST_P(InstancingSetObjects, SharesEntries) {
  const SetObjectsCase& c = GetParam();
  // The call wants exactly one pair per instance, so the set is sized from the pairs.
  Set s(c.pairs.size());
  ASSERT_EQ(Vevuvez_Instancing_set_objects(s.h, c.pairs.data(), c.pairs.size()), 1);
  EXPECT_EQ(s.rec()->object_count, c.table);
  EXPECT_EQ(Sources(s.h), c.sources);
  for (uint64_t i = 0; i < c.pairs.size(); ++i) {
    const brim::InstanceObject& o = s.rec()->objects[c.sources[i]];
    EXPECT_EQ(o.weight, 1.0f);
    EXPECT_EQ(Vevuvez_Instancing_object_id_at(s.h, i), c.pairs[i].id);
    // The entry keeps the geometry of the first pair that made it.
    for (uint64_t j = 0; j < c.pairs.size(); ++j)
      if (c.sources[j] == c.sources[i]) {
        EXPECT_EQ(Vevuvez_Instancing_object_geometry_at(s.h, i), c.pairs[j].geometry);
        break;
      }
  }
}

// Pairs with the same real id share an entry whatever their geometry: in same_id the third pair
// reuses entry 0 and its Geo(3) is dropped. Null ids share by geometry instead. A null id and a
// real one never share, and equal geometry does not join different real ids.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstancingSetObjects,
    ::testing::Values(SetObjectsCase{"same_id", {{Id(1), Geo(1)}, {Id(2), Geo(2)}, {Id(1), Geo(3)}}, 2, {0, 1, 0}},
                      SetObjectsCase{"null_ids_by_geometry", {{nullptr, Geo(1)}, {nullptr, Geo(1)}, {nullptr, Geo(2)}},
                                     2, {0, 0, 1}},
                      SetObjectsCase{"null_and_real_ids_apart", {{nullptr, Geo(1)}, {Id(1), Geo(1)}}, 2, {0, 1}},
                      SetObjectsCase{"one_each", {{Id(1), Geo(1)}, {Id(2), Geo(1)}, {Id(3), Geo(1)}}, 3, {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// The set has three instances, so one or two pairs are refused, and so is a null array. The table
// must still be empty afterwards.
TEST(InstancingSetObjects, RefusalsChangeNothing) {
  Set s(3);
  const ObjectPair pairs[] = {{Id(1), Geo(1)}, {Id(2), Geo(2)}};
  ASSERT_EQ(Vevuvez_Instancing_set_objects(s.h, pairs, 1), 0);
  EXPECT_EQ(Vevuvez_Instancing_set_objects(s.h, pairs, 2), 0);
  EXPECT_EQ(Vevuvez_Instancing_set_objects(s.h, nullptr, 3), 0);
  EXPECT_EQ(s.rec()->object_count, 0u);
  Set empty(0);
  // With nothing to assign, a null array is accepted.
  EXPECT_EQ(Vevuvez_Instancing_set_objects(empty.h, nullptr, 0), 1);
}

// Entries are numbered by first appearance. The ids repeat with period 5, so instance i must get i
// % 5 however the work is shared out among workers.
TEST(InstancingSetObjects, WorkerCountDoesNotChangeTheAssignment) {
  const uint64_t n = 200000;
  std::vector<ObjectPair> pairs(n);
  for (uint64_t i = 0; i < n; ++i) pairs[i] = {Id(1 + i % 5), Geo(1)};
  Set s(n);
  ASSERT_EQ(Vevuvez_Instancing_set_objects(s.h, pairs.data(), n), 1);
  EXPECT_EQ(s.rec()->object_count, 5u);
  // 9973 is not a multiple of 5, so the 21 samples run through all five remainders.
  for (uint64_t i = 0; i < n; i += 9973) EXPECT_EQ(Vevuvez_Instancing_source_index_at(s.h, i), int32_t(i % 5));
  EXPECT_EQ(Vevuvez_Instancing_source_index_at(s.h, n - 1), int32_t((n - 1) % 5));
}

struct WeightedCase {
  const char* name;
  std::vector<float> weights;  // empty: null weights
  uint64_t pairs;
  // Weights expected in the table after the call, which may differ from those passed in.
  std::vector<float> stored;
  int32_t only;  // every instance gets this source, or -1
};

class InstancingWeighted : public ::testing::TestWithParam<WeightedCase> {};

TEST_P(InstancingWeighted, Assigns) {
  const WeightedCase& c = GetParam();
  Set s(64);
  std::vector<ObjectPair> pairs;
  for (uint64_t i = 0; i < c.pairs; ++i) pairs.push_back({Id(i + 1), Geo(i + 1)});
  ASSERT_EQ(Vevuvez_Instancing_assign_sources_weighted(s.h, pairs.data(), c.pairs,
                                                       c.weights.empty() ? nullptr : c.weights.data(), 5),
            1);
  ASSERT_EQ(s.rec()->object_count, c.pairs);
  // Usable weights are stored as given and are not scaled to a sum of 1, as the single pair with
  // 0.5 shows.
  for (uint64_t i = 0; i < c.pairs; ++i) EXPECT_EQ(s.rec()->objects[i].weight, c.stored[i]);
  const std::vector<int32_t> got = Sources(s.h);
  if (c.only >= 0) {
    EXPECT_EQ(got, std::vector<int32_t>(64, c.only));
    return;
  }
  // Equal shares: source j exactly when the draw lands in (j, j + 1].
  for (uint64_t k = 0; k < 64; ++k) {
    // The instances have no placement ids, so instance k is keyed by k + 1. The call's seed was 5
    // and enters the draw as 6.
    const float h = DrawByHand(k + 1, 6) * static_cast<float>(c.pairs);
    // Walks to the first share whose upper bound reaches the draw. With 3 pairs, a draw of 0.5
    // gives 1.5 and so source 1; a draw of 0 gives source 0, and the last source takes what
    // remains.
    int32_t j = 0;
    while (j + 1 < static_cast<int32_t>(c.pairs) && !(h <= static_cast<float>(j + 1))) ++j;
    EXPECT_EQ(got[k], j) << k;
  }
}

// If no weight is positive, all pairs count equally and 1 is stored for each. If at least one is
// positive, the others count as 0: {0, NAN, 2} is stored as {0, 0, 2}, and each instance gets
// source 2.
INSTANTIATE_TEST_SUITE_P(Cases, InstancingWeighted,
                         ::testing::Values(WeightedCase{"zero_weights_as_unweighted", {0, 0}, 2, {1, 1}, -1},
                                           WeightedCase{"null_weights", {}, 3, {1, 1, 1}, -1},
                                           WeightedCase{"negative_weights_as_unweighted", {-1, -2, -3}, 3, {1, 1, 1}, -1},
                                           WeightedCase{"only_the_first", {1, 0}, 2, {1, 0}, 0},
                                           WeightedCase{"only_the_last", {0, NAN, 2}, 3, {0, 0, 2}, 2},
                                           WeightedCase{"single_pair", {0.5f}, 1, {0.5f}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstancingWeighted, KeyedByPlacementIdSoIdentityIdsRepeatTheFirstDraw) {
  Set s(64);
  ASSERT_TRUE(brim::Points_ensure_placement_ids(&s.rec()->points));  // ids 0, 1, 2, ...
  const ObjectPair pairs[] = {{Id(1), Geo(1)}, {Id(2), Geo(2)}, {Id(3), Geo(3)}, {Id(4), Geo(4)}};
  // Seed 11 enters the draw as 12, the value used in the check below.
  ASSERT_EQ(Vevuvez_Instancing_assign_sources_weighted(s.h, pairs, 4, nullptr, 11), 1);
  const std::vector<int32_t> with_ids = Sources(s.h);
  // Instance 0 has id 0 and falls back to key 0 + 1, the key of instance 1.
  EXPECT_EQ(with_ids[0], with_ids[1]);
  // Every other instance is keyed by its id.
  for (uint64_t k = 2; k < 64; ++k) {
    const float h = DrawByHand(k, 12) * 4.0f;
    // Four equal shares, with a draw on a boundary going to the lower source.
    EXPECT_EQ(with_ids[k], h <= 1 ? 0 : h <= 2 ? 1 : h <= 3 ? 2 : 3) << k;
  }
  // Reordering the ids moves the objects with them.
  brim::U64Array& ids = s.rec()->points.placement_ids;
  // Both ids are non-zero, so neither instance uses the fallback key and the two draws simply
  // trade places.
  std::swap(ids.data[10], ids.data[20]);
  ASSERT_EQ(Vevuvez_Instancing_assign_sources_weighted(s.h, pairs, 4, nullptr, 11), 1);
  const std::vector<int32_t> swapped = Sources(s.h);
  EXPECT_EQ(swapped[10], with_ids[20]);
  EXPECT_EQ(swapped[20], with_ids[10]);
}

// Two sets with equal seeds must agree. Seed -1 is read as the unsigned 4294967295, and the 1 is
// added in 64 bits, giving 4294967296. Were it to wrap to 0 in 32 bits, the seed's part of the mix
// would vanish and the expected draws below would not match.
TEST(InstancingWeighted, RepeatsPerSeedAndMixesSeedMinusOneAsTwoToThe32) {
  const ObjectPair pairs[] = {{Id(1), Geo(1)}, {Id(2), Geo(2)}};
  Set a(500), b(500);
  ASSERT_EQ(Vevuvez_Instancing_assign_sources_weighted(a.h, pairs, 2, nullptr, -1), 1);
  ASSERT_EQ(Vevuvez_Instancing_assign_sources_weighted(b.h, pairs, 2, nullptr, -1), 1);
  EXPECT_EQ(Sources(a.h), Sources(b.h));
  const std::vector<int32_t> got = Sources(a.h);
  for (uint64_t k = 0; k < 500; ++k) EXPECT_EQ(got[k], DrawByHand(k + 1, 4294967296ull) * 2 <= 1 ? 0 : 1) << k;
  ASSERT_EQ(Vevuvez_Instancing_assign_sources_weighted(b.h, pairs, 2, nullptr, 0), 1);
  EXPECT_NE(Sources(b.h), got);
}

TEST(InstancingWeighted, SharesFollowTheWeights) {
  const uint64_t n = 40000;
  Set s(n);
  const ObjectPair pairs[] = {{Id(1), Geo(1)}, {Id(2), Geo(2)}, {Id(3), Geo(3)}};
  // The shares are 1/4, 3/4 and nothing, so about 10000 of the 40000 instances should get source
  // 0.
  const float w[] = {1, 3, 0};
  ASSERT_EQ(Vevuvez_Instancing_assign_sources_weighted(s.h, pairs, 3, w, 3), 1);
  uint64_t counts[3] = {0, 0, 0};
  // The source is used as an index without a check, which relies on the draw leaving no instance
  // at -1.
  for (int32_t v : Sources(s.h)) ++counts[v];
  EXPECT_EQ(counts[2], 0u);
  // Binomial with p = 1/4: the standard deviation is about 87 here.
  EXPECT_NEAR(static_cast<double>(counts[0]), n * 0.25, 5 * 87.0);
}

TEST(InstancingObjects, QueriesAndPlacementSource) {
  Set s(3);
  const ObjectPair pairs[] = {{Id(1), Geo(1)}, {Id(2), Geo(2)}, {Id(1), Geo(3)}};
  ASSERT_EQ(Vevuvez_Instancing_set_objects(s.h, pairs, 3), 1);
  // -1 is accepted and takes the object away from instance 1, while the table keeps both entries.
  EXPECT_EQ(Vevuvez_Instancing_set_placement_source(s.h, 1, -1), 1);
  EXPECT_EQ(Vevuvez_Instancing_set_placement_source(s.h, 1, 2), 0);  // object_count is 2
  EXPECT_EQ(Vevuvez_Instancing_set_placement_source(s.h, 3, 0), 0);
  EXPECT_EQ(Vevuvez_Instancing_source_index_at(s.h, 1), -1);
  // Past the end, or on a null handle, the answer is -1, the same as for an instance without an
  // object. Callers who need to tell these apart must compare with the count.
  EXPECT_EQ(Vevuvez_Instancing_source_index_at(s.h, 3), -1);
  EXPECT_EQ(Vevuvez_Instancing_source_index_at(nullptr, 0), -1);
  EXPECT_EQ(Vevuvez_Instancing_object_geometry_at(s.h, 1), nullptr);
  // Instance 2 was assigned Geo(3), but its id matched entry 0, which kept the geometry of the
  // first pair.
  EXPECT_EQ(Vevuvez_Instancing_object_geometry_at(s.h, 2), Geo(1));
  EXPECT_EQ(Vevuvez_Instancing_object_id_at(s.h, 3), nullptr);
  std::vector<void*> ids(3, Id(99));
  // A buffer length other than the instance count is refused before anything is written, so the
  // Id(99) filler must survive.
  EXPECT_EQ(Vevuvez_Instancing_ids(s.h, ids.data(), 2), 0);
  EXPECT_EQ(ids, std::vector<void*>(3, Id(99)));
  ASSERT_EQ(Vevuvez_Instancing_write_object_ids(s.h, ids.data(), 3), 1);
  // The middle filler is overwritten with null, because instance 1 has no object.
  EXPECT_EQ(ids, (std::vector<void*>{Id(1), nullptr, Id(1)}));
  IntArray* idx = Vevuvez_Instancing_indices(s.h);
  ASSERT_NE(idx, nullptr);
  std::vector<int32_t> buf(3);
  ASSERT_EQ(Vevuvez_IntArray_to_zw(idx, buf.data(), 3), 1);
  EXPECT_EQ(buf, (std::vector<int32_t>{0, -1, 0}));
  // The index array belongs to the caller and is released apart from the set.
  Vevuvez_release_int_array(idx);
}

}  // namespace
