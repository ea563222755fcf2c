// The border record's point-pair tables, the output-face appender and the
// snapping's insertion requests.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "border_fixture.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "runtime/heap/heap.h"
#include "support/random.h"

namespace brim {
namespace {

TEST(CarveBorderTable, CapacityIsThePowerOfTwoAtLeastTwiceTheCountPlus16) {
  // The size is 2n + 16 rounded up: 8 gives 32 exactly, while 9 gives 34 and so 64. With at most n
  // keys the table stays under half full.
  const struct {
    uint32_t n, capacity;
  } cases[] = {{0, 16}, {8, 32}, {9, 64}, {24, 64}, {25, 128}, {1000, 2048}};
  for (const auto& c : cases) {
    CarveBorderTable t{};
    ASSERT_TRUE(CarveBorder_table_init(&t, c.n));
    EXPECT_EQ(t.mask + 1, c.capacity) << c.n;
    // Zero is a valid key, inserted in the next test, so free slots must hold the empty key and
    // cannot simply be zeroed.
    for (uint32_t i = 0; i <= t.mask; ++i) ASSERT_EQ(t.keys[i], kCarveBorderEmptyKey);
    CarveBorderTable_free(&t);
  }
}

// Expected slots from a Python port: ((key * 0x9E3779B97F4A7C15) % 2**64 >> 32) & mask.
TEST(CarveBorderTable, SlotFollowsFibonacciHashingOfTheHighBits) {
  // For key 1 the product's high word is 0x9E3779B9; n = 0 gives 16 slots and mask 15, which
  // leaves slot 9.
  const struct {
    uint64_t key;
    uint32_t n, slot;
  } cases[] = {{0, 0, 0}, {1, 0, 9}, {(5ull << 32) | 7, 8, 27}, {(123456ull << 32) | 654321, 9, 13},
               {0xFFFFFFFEull, 500, 162}};
  for (const auto& c : cases) {
    CarveBorderTable t{};
    ASSERT_TRUE(CarveBorder_table_init(&t, c.n));
    EXPECT_EQ(CarveBorder_table_slot(&t, c.key), c.slot) << c.key;
    ASSERT_TRUE(CarveBorder_table_insert(&t, c.key, 42));
    EXPECT_EQ(t.keys[c.slot], c.key);
    CarveBorderTable_free(&t);
  }
}

TEST(CarveBorderTable, MatchesAMapUnderCollisionsAndRefusesRepeatedKeys) {
  test::Rng rng(139);
  const uint32_t n = 3000;
  CarveBorderTable t{};
  ASSERT_TRUE(CarveBorder_table_init(&t, n));
  std::map<uint64_t, uint64_t> oracle;
  for (uint32_t i = 0; i < n; ++i) {
    // Few distinct high and low words: many keys share slots' neighbourhoods.
    const uint64_t key = (uint64_t{rng.below(60)} << 32) | rng.below(60);
    // The map's emplace keeps the first value of a repeated key, so the lookups below also check
    // that a refused insert left the stored value alone. With 3000 draws from 3600 possible keys,
    // repeats are common.
    const bool fresh = oracle.emplace(key, i).second;
    EXPECT_EQ(CarveBorder_table_insert(&t, key, i), fresh ? 1 : 0);
  }
  // The loops run one past the drawn words, so absent keys are looked up too.
  for (uint64_t hi = 0; hi < 61; ++hi) {
    for (uint64_t lo = 0; lo < 61; ++lo) {
      uint64_t value = 0;
      const auto it = oracle.find((hi << 32) | lo);
      ASSERT_EQ(CarveBorder_table_find(&t, (hi << 32) | lo, &value), it != oracle.end() ? 1 : 0);
      if (it != oracle.end()) EXPECT_EQ(value, it->second);
    }
  }
  CarveBorderTable_free(&t);
}

TEST(CarveBorderEmit, DropsRepeatsOfTheCyclicPredecessorAndSkipsFacesBelowThree) {
  CarveBorder b{};
  auto corner = [](uint32_t p) { return CarveCorner{p, 3, p, 0.0f, 0}; };
  const CarveCorner repeats[] = {corner(4), corner(5), corner(5), corner(6), corner(4)};
  ASSERT_TRUE(CarveBorder_emit_corners(&b, repeats, 5, 11));
  // The leading 1 repeats the last corner and the second 2 repeats the first, which leaves two
  // corners, too few for a face. The call still succeeds, and the corner count below shows that
  // nothing of it stays behind.
  const CarveCorner collapsed[] = {corner(1), corner(2), corner(2), corner(1)};
  ASSERT_TRUE(CarveBorder_emit_corners(&b, collapsed, 4, 12));
  const auto faces = test::Border_faces(b);
  ASSERT_EQ(faces.size(), 1u);
  ASSERT_EQ(faces[0].size(), 3u);
  EXPECT_EQ(faces[0][0].point, 5u);  // the first 4 repeats the last corner's point
  EXPECT_EQ(faces[0][1].point, 6u);
  EXPECT_EQ(faces[0][2].point, 4u);
  EXPECT_EQ(b.out_face_sources[0], 11u);
  EXPECT_EQ(b.out_corner_count, 3u);
  CarveBorder_free(&b);
}

TEST(CarveBorderEmit, AppendsFacesOfAnySizeAcrossGrowth) {
  CarveBorder b{};
  std::vector<CarveCorner> big;
  for (uint32_t i = 0; i < 300; ++i) big.push_back(CarveCorner{i, 0, i, 0.0f, 1});
  for (int rep = 0; rep < 3; ++rep) ASSERT_TRUE(CarveBorder_emit_corners(&b, big.data(), 300, rep));
  // Faces are read back only after the last append, so corners lost or shifted while the arrays
  // grew would show up here.
  const auto faces = test::Border_faces(b);
  ASSERT_EQ(faces.size(), 3u);
  for (const auto& f : faces) {
    ASSERT_EQ(f.size(), 300u);
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(f[i].point, i);
  }
  EXPECT_EQ(b.out_face_sources[2], 2u);
  CarveBorder_free(&b);
}

TEST(CarveRequestInsertion, AppendsWordsAndIgnoresEmptyOrDegenerateRequests) {
  CarveState c{};
  const uint32_t points[] = {10, 11, 12};
  // A request without points, or with equal ends, succeeds without storing anything.
  ASSERT_TRUE(Carve_request_insertion(&c, 1, 2, 0, points, 0));
  ASSERT_TRUE(Carve_request_insertion(&c, 5, 5, 1, points, 3));
  EXPECT_EQ(c.insert_request_count, 0u);
  ASSERT_TRUE(Carve_request_insertion(&c, 1, 2, 0, points, 3));
  // Enough requests to grow the word list past its first 64 words.
  for (uint32_t i = 0; i < 30; ++i) ASSERT_TRUE(Carve_request_insertion(&c, 3 + i, 4 + i, 1, points + 1, 2));
  ASSERT_EQ(c.insert_request_count, 31u);
  // A request takes four words (two ends, kind, point count) plus its points: 7 for three points,
  // 6 for two, 187 in all.
  ASSERT_EQ(c.insert_request_words, 7u + 30 * 6);
  const std::vector<uint32_t> first(c.insert_requests, c.insert_requests + 7);
  EXPECT_EQ(first, (std::vector<uint32_t>{1, 2, 0, 3, 10, 11, 12}));
  // The last request follows the first and 29 six-word ones, at word 181; its i is 29, hence ends
  // 32 and 33.
  const uint32_t* last = c.insert_requests + 7 + 29 * 6;
  EXPECT_EQ(std::vector<uint32_t>(last, last + 6), (std::vector<uint32_t>{32, 33, 1, 2, 11, 12}));
  Heap_free(c.insert_requests);
}

}  // namespace
}  // namespace brim
