// The BitArray operation exports, called as a C caller would.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/shapeforge.h"

namespace {

// Builds bit arrays from plain 0/1 lists, runs the exported operations on them and compares the
// packed words, counts or index lists with values worked out by hand. Operands come from Make, and
// Words and Read copy results back out through the exports. Arrays that a test keeps sit in a
// unique_ptr whose deleter calls the matching release export, so they are freed even when an
// ASSERT leaves the test early.
struct BitRelease {
  void operator()(BitArray* a) const { Vevuvez_release_bit_array(a); }
};
using BitHandle = std::unique_ptr<BitArray, BitRelease>;
struct IntRelease {
  void operator()(IntArray* a) const { Vevuvez_release_int_array(a); }
};
using IntHandle = std::unique_ptr<IntArray, IntRelease>;

// Packs lowest bit first: bit i goes to bit i % 16 of word i / 16, so {1, 1, 0, 0, 1} becomes 1 +
// 2 + 16 = 0x13.
BitHandle Make(const std::vector<int>& bits) {
  // One word more than the bits need, so that an empty list still passes a real buffer with length
  // 0.
  std::vector<uint16_t> words((bits.size() + 15) / 16 + 1, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) words[i / 16] |= static_cast<uint16_t>(1u << (i % 16));
  BitHandle h(Vevuvez_BitArray_from_zw(words.data(), bits.size()));
  EXPECT_NE(h, nullptr);
  return h;
}

std::vector<uint16_t> Words(BitArray* h) {
  std::vector<uint16_t> w(Vevuvez_BitArray_word_count(h));
  if (!w.empty()) {
    EXPECT_EQ(Vevuvez_BitArray_to_zw(h, w.data(), w.size()), 1);
  }
  return w;
}

std::vector<int32_t> Read(IntArray* h) {
  std::vector<int32_t> v(Vevuvez_IntArray_len(h));
  if (!v.empty()) {
    EXPECT_EQ(Vevuvez_IntArray_to_zw(h, v.data(), v.size()), 1);
  }
  return v;
}

TEST(BitArrayExports, LogicMakesNewArrays) {
  auto a = Make({1, 1, 0, 0, 1}), b = Make({1, 0, 1, 0, 1});
  BitHandle x(Vevuvez_BitArray_and(a.get(), b.get()));
  BitHandle y(Vevuvez_BitArray_or(a.get(), b.get()));
  BitHandle z(Vevuvez_BitArray_xor(a.get(), b.get()));
  // The operands are 0x13 and 0x15, which share bits 0 and 4.
  EXPECT_EQ(Words(x.get()), std::vector<uint16_t>{0x11});
  EXPECT_EQ(Words(y.get()), std::vector<uint16_t>{0x17});
  EXPECT_EQ(Words(z.get()), std::vector<uint16_t>{0x06});
  EXPECT_EQ(Words(a.get()), std::vector<uint16_t>{0x13}) << "operand changed";
}

TEST(BitArrayExports, DifferentLengthsGiveNull) {
  auto ten = Make(std::vector<int>(10, 1)), eleven = Make(std::vector<int>(11, 1));
  EXPECT_EQ(Vevuvez_BitArray_and(ten.get(), eleven.get()), nullptr);
  EXPECT_EQ(Vevuvez_BitArray_or(ten.get(), eleven.get()), nullptr);
  EXPECT_EQ(Vevuvez_BitArray_xor(eleven.get(), ten.get()), nullptr);
}

TEST(BitArrayExports, NotClearsTheTail) {
  // The operand is a temporary released at the end of this statement, so the result is read after
  // its source is gone.
  BitHandle n(Vevuvez_BitArray_not(Make({1, 0, 1}).get()));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(Vevuvez_BitArray_len(n.get()), 3u);
  // Inverting 0x05 over a whole word gives 0xFFFA; only the three bits in use may survive, leaving
  // 0x0002.
  EXPECT_EQ(Words(n.get()), std::vector<uint16_t>{0x0002});
  BitHandle e(Vevuvez_BitArray_not(Make({}).get()));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Vevuvez_BitArray_len(e.get()), 0u);
}

TEST(BitArrayExports, Tests) {
  auto empty = Make({});
  // With no bits, "all" holds vacuously, so all and none are both 1.
  EXPECT_EQ(Vevuvez_BitArray_all(empty.get()), 1);
  EXPECT_EQ(Vevuvez_BitArray_any(empty.get()), 0);
  EXPECT_EQ(Vevuvez_BitArray_none(empty.get()), 1);
  auto some = Make({0, 0, 1});
  EXPECT_EQ(Vevuvez_BitArray_all(some.get()), 0);
  EXPECT_EQ(Vevuvez_BitArray_any(some.get()), 1);
  EXPECT_EQ(Vevuvez_BitArray_none(some.get()), 0);
}

TEST(BitArrayExports, CountAndHistogram) {
  std::vector<int> bits(20, 0);
  // Bits 15 and 16 lie on either side of a word boundary, so the count has to cover both words.
  for (int i : {0, 3, 15, 16, 19}) bits[i] = 1;
  auto a = Make(bits);
  EXPECT_EQ(Vevuvez_BitArray_count(a.get()), 5);
  int32_t zeros = -1, ones = -1;
  EXPECT_EQ(Vevuvez_BitArray_histogram(a.get(), &zeros, &ones), 1);
  EXPECT_EQ(zeros, 15);
  EXPECT_EQ(ones, 5);
  int32_t only = -1;
  // Either output may be null, and so may both; the call still reports 1.
  EXPECT_EQ(Vevuvez_BitArray_histogram(a.get(), nullptr, &only), 1);
  EXPECT_EQ(only, 5);
  EXPECT_EQ(Vevuvez_BitArray_histogram(a.get(), nullptr, nullptr), 1);
}

TEST(BitArrayExports, Indices) {
  // 70 bits fill four words and six bits of a fifth.
  IntHandle all(Vevuvez_BitArray_indices(Make(std::vector<int>(70, 1)).get()));
  std::vector<int32_t> want(70);
  for (int i = 0; i < 70; ++i) want[i] = i;
  EXPECT_EQ(Read(all.get()), want);

  std::vector<int> forty(40, 0);
  // Bit 33 is bit 1 of word 2, with an empty word before it: 2 * 16 + 1.
  forty[1] = forty[33] = 1;
  IntHandle two(Vevuvez_BitArray_indices(Make(forty).get()));
  EXPECT_EQ(Read(two.get()), (std::vector<int32_t>{1, 33}));

  IntHandle none(Vevuvez_BitArray_indices(Make({}).get()));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(Vevuvez_IntArray_len(none.get()), 0u);
}

}  // namespace
