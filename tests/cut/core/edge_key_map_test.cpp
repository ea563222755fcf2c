// EdgeKeyMap against std::unordered_map on random keys, the side slot,
// clear, colliding keys through growth and a refused growth.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "cut/edge_key_map/edge_key_map.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim::test {
namespace {

// Exercises the map through init, insert or exchange, find, clear and free, and reads its fields
// to check storage as well as answers. Calls return 1 on success and 0 on a miss or failure. size
// counts the entry kept outside the table, while capacity covers the table alone and stays 0 until
// an ordinary key is inserted.
TEST(EdgeKeyMap, FreshMapFindsNothing) {
  EdgeKeyMap m;
  EdgeKeyMap_init(&m);
  int32_t v = 7;
  EXPECT_EQ(EdgeKeyMap_find(&m, 5, &v), 0);
  EXPECT_EQ(EdgeKeyMap_find(&m, kEdgeKeyEmpty, &v), 0);
  // A miss leaves the caller's value untouched.
  EXPECT_EQ(v, 7);
  EXPECT_EQ(EdgeKeyMap_find(nullptr, 5, &v), 0);
  EXPECT_EQ(EdgeKeyMap_insert(nullptr, 5, 1), 0);
  EXPECT_EQ(m.capacity, 0u);
}

TEST(EdgeKeyMap, AgreesWithStdMapAndKeepsHalfLoad) {
  EdgeKeyMap m;
  EdgeKeyMap_init(&m);
  std::unordered_map<uint64_t, int32_t> ref;
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    // Few distinct keys so that overwrites happen, some edge-shaped.
    const uint64_t k = (i % 3 == 0) ? EdgeKey_of(rng() % 300, rng() % 300) : rng() % 5000;
    const int32_t v = static_cast<int32_t>(rng());
    int32_t prev = 0;
    ASSERT_EQ(EdgeKeyMap_exchange(&m, k, v, &prev), 1);
    auto it = ref.find(k);
    // Exchange reports -1 as the previous value of a key that was absent.
    EXPECT_EQ(prev, it == ref.end() ? -1 : it->second);
    ref[k] = v;
    // The side entry takes no table slot, so it is left out of the load.
    ASSERT_LE(2 * (m.size - m.has_side), m.capacity);
  }
  EXPECT_EQ(m.size, ref.size());
  EXPECT_EQ(m.capacity & (m.capacity - 1), 0u);
  EXPECT_GE(m.capacity, 2 * ref.size());
  for (const auto& [k, v] : ref) {
    int32_t got = 0;
    ASSERT_EQ(EdgeKeyMap_find(&m, k, &got), 1);
    EXPECT_EQ(got, v);
  }
  int32_t got = 0;
  EXPECT_EQ(EdgeKeyMap_find(&m, 123456789, &got), 0);
  EdgeKeyMap_free(&m);
  EXPECT_EQ(m.keys, nullptr);
}

TEST(EdgeKeyMap, AllOnesKeyLivesInTheSideSlot) {
  EdgeKeyMap m;
  EdgeKeyMap_init(&m);
  // This key value marks empty slots, so it cannot be stored in the table; keeping it apart needs
  // no allocation.
  ASSERT_EQ(EdgeKeyMap_insert(&m, kEdgeKeyEmpty, 4), 1);
  EXPECT_EQ(m.size, 1u);
  EXPECT_EQ(m.capacity, 0u);
  int32_t prev = 0, got = 0;
  ASSERT_EQ(EdgeKeyMap_exchange(&m, kEdgeKeyEmpty, 9, &prev), 1);
  EXPECT_EQ(prev, 4);
  EXPECT_EQ(m.size, 1u);
  ASSERT_EQ(EdgeKeyMap_find(&m, kEdgeKeyEmpty, &got), 1);
  EXPECT_EQ(got, 9);
  ASSERT_EQ(EdgeKeyMap_insert(&m, 3, 1), 1);
  EXPECT_EQ(m.capacity, 16u);
  EXPECT_EQ(m.size, 2u);
  // Key 3 is present, so the 0 comes from the missing output pointer.
  EXPECT_EQ(EdgeKeyMap_exchange(&m, 3, 1, nullptr), 0);
  EdgeKeyMap_free(&m);
}

TEST(EdgeKeyMap, ClearKeepsStorage) {
  EdgeKeyMap m;
  EdgeKeyMap_init(&m);
  for (uint64_t k = 0; k < 100; ++k) ASSERT_EQ(EdgeKeyMap_insert(&m, k, static_cast<int32_t>(k)), 1);
  ASSERT_EQ(EdgeKeyMap_insert(&m, kEdgeKeyEmpty, 1), 1);
  const uint64_t cap = m.capacity;
  uint64_t* keys = m.keys;
  EdgeKeyMap_clear(&m);
  EXPECT_EQ(m.size, 0u);
  EXPECT_EQ(m.capacity, cap);
  int32_t got;
  for (uint64_t k = 0; k < 100; ++k) EXPECT_EQ(EdgeKeyMap_find(&m, k, &got), 0);
  EXPECT_EQ(EdgeKeyMap_find(&m, kEdgeKeyEmpty, &got), 0);
  ASSERT_EQ(EdgeKeyMap_insert(&m, 50, 2), 1);
  // The same pointer shows that the insert after the clear reused the old table.
  EXPECT_EQ(m.keys, keys);
  EdgeKeyMap_free(&m);
}

TEST(EdgeKeyMap, CollidingKeysSurviveGrowth) {
  // Keys that share one home slot of the first 16-slot table.
  auto home16 = [](uint64_t k) { return Hash_fold(k ^ kHashK1, k ^ kHashK2) & 15; };
  std::vector<uint64_t> keys;
  // Seven entries stay within the half load of 8, so the table is still at 16 slots when they
  // collide.
  for (uint64_t k = 1; keys.size() < 7; ++k) {
    if (home16(k) == home16(1)) keys.push_back(k);
  }
  EdgeKeyMap m;
  EdgeKeyMap_init(&m);
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(EdgeKeyMap_insert(&m, keys[i], static_cast<int32_t>(i)), 1);
  EXPECT_EQ(m.capacity, 16u);
  for (uint32_t round = 0; round < 3; ++round) {
    // Rounds write 1000, 2000 and 4000 keys, the later ones overwriting the earlier. Starting at
    // 2^40 keeps them apart from the small colliding keys, and -2 is none of the stored indices 0
    // to 6, so a mixed-up entry would be noticed.
    for (uint64_t k = 0; k < (1000u << round); ++k) ASSERT_EQ(EdgeKeyMap_insert(&m, (1ull << 40) + k, -2), 1);
    for (size_t i = 0; i < keys.size(); ++i) {
      int32_t got = -1;
      ASSERT_EQ(EdgeKeyMap_find(&m, keys[i], &got), 1);
      EXPECT_EQ(got, static_cast<int32_t>(i));
    }
  }
  EdgeKeyMap_free(&m);
}

TEST(EdgeKeyMap, RefusedGrowthLeavesTheMapAsItWas) {
  EdgeKeyMap m;
  EdgeKeyMap_init(&m);
  // Eight keys fill 16 slots to the half load, so the next new key must grow the table. 99 is no
  // multiple of 7919 and hence new.
  for (uint64_t k = 0; k < 8; ++k) ASSERT_EQ(EdgeKeyMap_insert(&m, k * 7919, static_cast<int32_t>(k)), 1);
  ASSERT_EQ(m.capacity, 16u);
  // Refusing either the first or the second allocation has to fail the insert, so the old table
  // must stay in use until growth has all its memory.
  for (uint64_t nth : {1, 2}) {
    Heap_fail_nth(nth);
    EXPECT_EQ(EdgeKeyMap_insert(&m, 99, 1), 0);
    Heap_fail_nth(0);
    EXPECT_EQ(m.capacity, 16u);
    EXPECT_EQ(m.size, 8u);
    int32_t got;
    EXPECT_EQ(EdgeKeyMap_find(&m, 99, &got), 0);
    for (uint64_t k = 0; k < 8; ++k) {
      ASSERT_EQ(EdgeKeyMap_find(&m, k * 7919, &got), 1);
      EXPECT_EQ(got, static_cast<int32_t>(k));
    }
  }
  // Half load would need 2^64 slots, which does not fit in 64 bits; the request must fail rather
  // than wrap to a small table.
  EXPECT_EQ(EdgeKeyMap_reserve(&m, uint64_t{1} << 63), 0);
  EXPECT_EQ(m.capacity, 16u);
  EdgeKeyMap_free(&m);
}

}  // namespace
}  // namespace brim::test
