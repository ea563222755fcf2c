// OpacityCutIndexMap against a std::map on colliding and spread keys.
#include <map>

#include <gtest/gtest.h>

#include "opacity/index_map/index_map.h"

namespace brim {
namespace {

TEST(OpacityCutIndexMap, MatchesAnOrderedMap) {
  OpacityCutIndexMap m;
  EXPECT_EQ(OpacityCutIndexMap_find(&m, 5), UINT32_MAX) << "a map never reset finds nothing";
  OpacityCutIndexMap_reset(&m, 1000);
  std::map<uint64_t, uint32_t> ref;
  uint64_t s = 7;
  for (uint32_t i = 0; i < 1000; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // Two keys in three keep only the top 10 bits, at most 1024 values, so they repeat. The others
    // have 20 zero low bits, which a weak hash would crowd together.
    const uint64_t key = i % 3 ? (s >> 54) : (s << 20);  // many repeats, some zero-heavy keys
    // emplace keeps the first value of a repeated key, so insert must return that stored value,
    // not the new i.
    const uint32_t want = ref.emplace(key, i).first->second;
    EXPECT_EQ(OpacityCutIndexMap_insert(&m, key, i), want);
  }
  for (const auto& [k, v] : ref) EXPECT_EQ(OpacityCutIndexMap_find(&m, k), v);
  EXPECT_EQ(OpacityCutIndexMap_find(&m, 0xdeadbeefcafe1234ull), UINT32_MAX);
  OpacityCutIndexMap_reset(&m, 4);
  EXPECT_EQ(OpacityCutIndexMap_find(&m, ref.begin()->first), UINT32_MAX) << "reset empties";
}

}  // namespace
}  // namespace brim
