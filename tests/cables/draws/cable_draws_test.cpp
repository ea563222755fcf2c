// Seeded draws against values from an independent Python port of the
// SplitMix64 compositions (arbitrary-precision integers masked to 64 bits).
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "cables/draws/cable_draws.h"

namespace brim {
namespace {

TEST(CableDraws, MatchAnIndependentPort) {
  struct Case {
    uint64_t seed, stream, index, key, seq;
    float draw;
  };
  const Case cases[] = {
      {1, 0, 0, 0x08b4fda8c892b50eull, 0x44e5b98100c67fb0ull, 0.26913028955459595f},
      {1, 7, 3, 0x3d41bf495cd3075full, 0x483dd82a1507d382ull, 0.282193660736084f},
      {12345, 0xdeadbeef, 1000, 0x05dcab8fec9c183eull, 0xd44c9048a5c502cdull, 0.8292932510375977f},
      {~0ull, ~0ull, ~0ull, 0x6309143e67a47936ull, 0x78e75900044caa34ull, 0.4722800850868225f},
  };
  for (const Case& c : cases) {
    uint64_t k = CableDraw_key(c.seed, c.stream);
    EXPECT_EQ(k, c.key);
    EXPECT_EQ(CableDraw_seq(k, c.index), c.seq);
    EXPECT_EQ(CableDraw_draw(k, c.index), c.draw);
  }
  EXPECT_EQ(CableDraw_U(5, 0x1234), 0.8803114891052246f);
}

TEST(CableDraws, UnitStaysBelowOne) {
  EXPECT_EQ(CableDraw_unit(~0ull), 1.0f - 1.0f / 16777216.0f);
  EXPECT_LT(CableDraw_unit(~0ull), 1.0f);
  EXPECT_EQ(CableDraw_unit(0xFFFFFFFFFFull), 0.0f);  // only the top 24 bits count
}

TEST(CableDraws, KeysOfDistinctStreamsDiffer) {
  std::set<uint64_t> keys;
  for (uint64_t s = 0; s < 4096; ++s) keys.insert(CableDraw_key(99, s));
  EXPECT_EQ(keys.size(), 4096u);
}

TEST(CableDraws, IdsAreOddNonZeroBelowTwoToThe62) {
  for (uint64_t h : {0ull, 1ull, 2ull, ~0ull, 0x8000000000000000ull, 0x4000000000000000ull}) {
    uint64_t id = CableDraw_id(h);
    EXPECT_EQ(id & 1u, 1u);
    EXPECT_LT(id, 1ull << 62);
  }
}

}  // namespace
}  // namespace brim
