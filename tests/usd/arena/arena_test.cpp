#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "usd/arena/arena.h"

namespace brim {
namespace {

TEST(UsdArena, BlocksGrowWithTheTotalAndFitLargeRequests) {
  BrimUsdArena arena;
  // Under 1 MiB handed out: 64 KiB blocks.
  ASSERT_NE(BrimUsdArena_alloc(&arena, 100, 8), nullptr);
  EXPECT_EQ(BrimUsdArena_head_block_size(&arena), 0x10000u);
  // A request larger than a block gets one of its own size + alignment + 80.
  ASSERT_NE(BrimUsdArena_alloc(&arena, 200000, 16), nullptr);
  EXPECT_EQ(BrimUsdArena_head_block_size(&arena), 200000u + 16 + 80);
  // Past 1 MiB: 1 MiB blocks; past 64 MiB: 8 MiB blocks.
  ASSERT_NE(BrimUsdArena_alloc(&arena, 0x100000 - 200100 + 1, 1), nullptr);
  ASSERT_NE(BrimUsdArena_alloc(&arena, 0x10000 - 200, 1), nullptr);  // does not fit the 1 MiB + 1 block's rest
  EXPECT_EQ(BrimUsdArena_head_block_size(&arena), 0x100000u);
  while (arena.total <= 0x4000000) ASSERT_NE(BrimUsdArena_alloc(&arena, 0x80000, 8), nullptr);
  ASSERT_NE(BrimUsdArena_alloc(&arena, 0x100000, 8), nullptr);
  EXPECT_EQ(BrimUsdArena_head_block_size(&arena), 0x800000u);
  BrimUsdArena_free(&arena);
  EXPECT_EQ(arena.head, nullptr);
  EXPECT_EQ(arena.total, 0u);
}

TEST(UsdArena, AllocationsAreAlignedAndDisjoint) {
  BrimUsdArena arena;
  uint8_t* last_end = nullptr;
  for (uint64_t i = 1; i < 3000; ++i) {
    const uint64_t alignment = uint64_t(1) << (i % 7);
    auto* p = static_cast<uint8_t*>(BrimUsdArena_alloc(&arena, i % 97 + 1, alignment));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    std::memset(p, 0xAB, i % 97 + 1);  // the sanitizer sees a block overrun
    if (last_end && p > last_end - 200 && p < last_end) ADD_FAILURE() << "overlap at " << i;
    last_end = p + i % 97 + 1;
  }
  EXPECT_EQ(BrimUsdArena_alloc(&arena, 8, 3), nullptr);  // not a power of two
  EXPECT_EQ(BrimUsdArena_alloc(&arena, uint64_t(1) << 63, 8), nullptr);
  BrimUsdArena_free(&arena);
}

}  // namespace
}  // namespace brim
