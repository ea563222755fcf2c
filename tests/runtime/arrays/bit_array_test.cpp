// BitArray sizing and copies keep the bits past bit_count at 0.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/arrays/arrays.h"

namespace brim {
namespace {

// The invariant every operation must restore.
::testing::AssertionResult TailClear(const BitArray& a) {
  // Number of bits in use in a partial last word. 0 means the last word is full or the array is
  // empty, so there is no tail and words is not read. With bit_count 21, r is 5 and word 1 shifted
  // right by 5 must be 0.
  const uint64_t r = a.bit_count % 16;
  if (r == 0) return ::testing::AssertionSuccess();
  const uint16_t w = a.words[a.bit_count / 16];
  if (w >> r) return ::testing::AssertionFailure() << "last word " << std::hex << w << " bits " << std::dec << a.bit_count;
  return ::testing::AssertionSuccess();
}

// Reads the array back through BitArray_get, one int per bit, so whole arrays can be compared and
// printed.
std::vector<int> Bits(const BitArray& a) {
  std::vector<int> out;
  for (uint64_t i = 0; i < a.bit_count; ++i) out.push_back(BitArray_get(&a, i));
  return out;
}

TEST(BitArray, ResizeFillSetsOnlyTheAddedBits) {
  struct Case {
    uint64_t from, to;
    int old_fill, new_fill;
  };
  // 5 to 21 starts inside word 0 and ends in word 1, 16 to 40 starts on a word boundary, and 33 to
  // 34 stays within word 2. 40 to 3 and 7 to 0 shrink, and 17 to 17 must change nothing although
  // the fill values differ.
  const Case cases[] = {
      {0, 17, 0, 1}, {5, 21, 0, 1}, {5, 21, 1, 0}, {16, 40, 1, 1}, {33, 34, 0, 1},
      {40, 3, 1, 1}, {17, 17, 1, 0}, {7, 0, 1, 1}, {0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    BitArray a{nullptr, 0, 0};
    ASSERT_EQ(BitArray_init_fill(&a, c.from, c.old_fill), 1);
    ASSERT_EQ(BitArray_resize_fill(&a, c.to, c.new_fill), 1);
    ASSERT_EQ(a.bit_count, c.to);
    std::vector<int> want;
    for (uint64_t i = 0; i < c.to; ++i) want.push_back(i < c.from ? c.old_fill : c.new_fill);
    EXPECT_EQ(Bits(a), want) << c.from << "->" << c.to;
    if (a.words) {
      EXPECT_TRUE(TailClear(a));
    }
    BitArray_free(&a);
  }
}

TEST(BitArray, ShrinkThenGrowDoesNotResurrectOldBits) {
  BitArray a{nullptr, 0, 0};
  ASSERT_EQ(BitArray_ones(&a, 48), 1);
  // The 48 ones fill three words. Cutting to 5 has to clear bits 5 to 15 of word 0, and words 1
  // and 2 must read as 0 once they are back in use, or old ones would reappear.
  ASSERT_EQ(BitArray_resize(&a, 5), 1);
  EXPECT_TRUE(TailClear(a));
  ASSERT_EQ(BitArray_resize(&a, 48), 1);
  std::vector<int> want(48, 0);
  for (int i = 0; i < 5; ++i) want[i] = 1;
  EXPECT_EQ(Bits(a), want);
  BitArray_free(&a);
}

TEST(BitArray, OnesOfSeventeenUsesTwoWords) {
  BitArray a{nullptr, 0, 0};
  ASSERT_EQ(BitArray_ones(&a, 17), 1);
  EXPECT_EQ(BitArray_word_count(&a), 2u);
  EXPECT_EQ(BitArray_length(&a), 17u);
  EXPECT_EQ(a.words[0], 0xFFFF);
  EXPECT_EQ(a.words[1], 0x0001);
  BitArray_free(&a);
}

TEST(BitArray, CopyCopiesWordsAndClearsTheTail) {
  BitArray src{nullptr, 0, 0}, dst{nullptr, 0, 0};
  ASSERT_EQ(BitArray_ones(&src, 40), 1);
  // Dirty bits beyond a shorter length must not travel.
  src.bit_count = 21;
  ASSERT_EQ(BitArray_ones(&dst, 3), 1);
  ASSERT_EQ(BitArray_copy(&src, &dst), 1);
  EXPECT_EQ(dst.bit_count, 21u);
  EXPECT_EQ(Bits(dst), std::vector<int>(21, 1));
  EXPECT_TRUE(TailClear(dst));
  // 21 bits are 16 + 5, so of the 0xFFFF still stored in the source's word 1 only the low five
  // bits arrive.
  EXPECT_EQ(dst.words[1], 0x001F);

  uint16_t* words = src.words;
  // Copying a record onto itself must succeed and keep the same storage, hence the pointer
  // comparison.
  ASSERT_EQ(BitArray_copy(&src, &src), 1);
  EXPECT_EQ(src.words, words);

  BitArray empty{nullptr, 0, 0};
  ASSERT_EQ(BitArray_copy(&empty, &dst), 1);
  EXPECT_EQ(dst.bit_count, 0u);
  BitArray_free(&src);
  BitArray_free(&dst);
}

TEST(BitArray, SetAndGetAddressBitsLeastSignificantFirst) {
  BitArray a{nullptr, 0, 0};
  ASSERT_EQ(BitArray_resize(&a, 35), 1);
  BitArray_set(&a, 0, 1);
  BitArray_set(&a, 17, 5);  // any non-zero value sets
  BitArray_set(&a, 34, 1);
  // Bit i lives in word i / 16 at position i % 16: bit 17 is word 1, position 1 (0x0002), and bit
  // 34 is word 2, position 2 (0x0004).
  EXPECT_EQ(a.words[0], 0x0001);
  EXPECT_EQ(a.words[1], 0x0002);
  EXPECT_EQ(a.words[2], 0x0004);
  BitArray_set(&a, 17, 0);
  EXPECT_EQ(BitArray_get(&a, 17), 0);
  // A word beyond the storage is ignored rather than written.
  BitArray_set(&a, a.word_capacity * 16 + 3, 1);
  BitArray_free(&a);
  BitArray_set(&a, 0, 1);  // freed: no storage, ignored
  EXPECT_EQ(a.words, nullptr);
}

TEST(BitArray, FailedResizeLeavesTheRecord) {
#if defined(__SANITIZE_ADDRESS__)
  // Every bit count fits in bytes, so failing needs a real oversized request,
  // which the address checker stops instead of returning null.
  GTEST_SKIP() << "oversized allocation aborts under the address checker";
#endif
  BitArray a{nullptr, 0, 0};
  ASSERT_EQ(BitArray_ones(&a, 20), 1);
  // This many bits round up to 2^60 words, or 2^61 bytes. The size is representable, so the
  // failure comes from the allocation itself, and the 20 ones must survive it.
  EXPECT_EQ(BitArray_resize_fill(&a, UINT64_MAX, 1), 0);
  EXPECT_EQ(a.bit_count, 20u);
  EXPECT_EQ(Bits(a), std::vector<int>(20, 1));
  BitArray_free(&a);
}

}  // namespace
}  // namespace brim
