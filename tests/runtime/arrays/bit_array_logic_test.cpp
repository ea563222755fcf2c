// Word-wise logic on bit arrays and the all / any / none tests.
#include <gtest/gtest.h>


#include "runtime/arrays/int_bit_fixture.h"

namespace brim {
namespace {
using test::Bits;
using test::EdgeBitCounts;
using test::RandomBits;
using test::TailClear;

using InPlaceOp = int (*)(BitArray*, const BitArray*);

// Pairs a word-wise operation with its meaning on single 0/1 values, so the expected result is
// built bit by bit without the code under test.
struct LogicCase {
  const char* name;
  InPlaceOp op;
  int (*bit)(int, int);
};

const LogicCase kLogic[] = {
    {"and", BitArray_and, [](int x, int y) { return x & y; }},
    {"or", BitArray_or, [](int x, int y) { return x | y; }},
    {"xor", BitArray_xor, [](int x, int y) { return x ^ y; }},
};

TEST(BitArrayLogic, MatchesBitByBitAtEveryLength) {
  // One generator serves all operations and lengths, so the operands differ from case to case
  // while the fixed seed repeats them on each run.
  test::Rng rng(17);
  for (const LogicCase& c : kLogic) {
    for (uint64_t n : EdgeBitCounts()) {
      const auto x = RandomBits(rng, n, 0.5), y = RandomBits(rng, n, 0.5);
      Bits a(x), b(y);
      ASSERT_EQ(c.op(a.get(), b.get()), 1);
      std::vector<int> want(n);
      for (uint64_t i = 0; i < n; ++i) want[i] = c.bit(x[i], y[i]);
      EXPECT_EQ(a.vec(), want) << c.name << " " << n;
      if (n) {
        EXPECT_TRUE(TailClear(a.b)) << c.name;
      }
      EXPECT_EQ(b.vec(), y) << c.name << " changed its second operand";
    }
  }
}

TEST(BitArrayLogic, WithItself) {
  test::Rng rng(19);
  const auto x = RandomBits(rng, 77, 0.5);
  Bits a(x), o(x), z(x);
  // Both operands are the same record, so each word is a source and the destination at once. x & x
  // and x | x give x back, and x ^ x gives 0. The 77 bits are four full words and 13 bits of a
  // fifth.
  ASSERT_EQ(BitArray_and(a.get(), a.get()), 1);
  EXPECT_EQ(a.vec(), x);
  ASSERT_EQ(BitArray_or(o.get(), o.get()), 1);
  EXPECT_EQ(o.vec(), x);
  ASSERT_EQ(BitArray_xor(z.get(), z.get()), 1);
  EXPECT_EQ(z.vec(), std::vector<int>(77, 0));
}

TEST(BitArrayLogic, DifferentLengthsChangeNothing) {
  for (const LogicCase& c : kLogic) {
    // Lengths 10 and 11 both fit in one 16-bit word, so the operation has to compare bit counts,
    // not word counts, before it writes.
    Bits a(std::vector<int>(10, 1)), b(std::vector<int>(11, 0));
    EXPECT_EQ(c.op(a.get(), b.get()), 0) << c.name;
    EXPECT_EQ(a.vec(), std::vector<int>(10, 1)) << c.name;
  }
}

TEST(BitArrayNot, InvertsOnlyTheBitsInUse) {
  Bits three({1, 0, 1}), out;
  ASSERT_EQ(BitArray_not(three.get(), out.get()), 1);
  EXPECT_EQ(out.vec(), (std::vector<int>{0, 1, 0}));
  // 1, 0, 1 is stored as 0x0005. Inverting the whole word gives 0xFFFA, and keeping only the three
  // bits in use leaves 0x0002.
  EXPECT_EQ(out.b.words[0], 0x0002);

  test::Rng rng(23);
  for (uint64_t n : EdgeBitCounts()) {
    const auto x = RandomBits(rng, n, 0.3);
    Bits a(x), r;
    ASSERT_EQ(BitArray_not(a.get(), r.get()), 1);
    std::vector<int> want(n);
    for (uint64_t i = 0; i < n; ++i) want[i] = !x[i];
    EXPECT_EQ(r.vec(), want) << n;
    if (n) {
      EXPECT_TRUE(TailClear(r.b));
    }
    // In place.
    ASSERT_EQ(BitArray_not(a.get(), a.get()), 1);
    EXPECT_EQ(a.vec(), want) << "in place " << n;
    if (n) {
      EXPECT_TRUE(TailClear(a.b));
    }
  }
}

TEST(BitArrayTests, AllAnyNoneAtEveryLength) {
  for (uint64_t n : EdgeBitCounts()) {
    struct Pattern {
      const char* name;
      std::vector<int> bits;
    };
    std::vector<Pattern> patterns = {{"zeros", std::vector<int>(n, 0)}, {"ones", std::vector<int>(n, 1)}};
    if (n > 0) {
      // A single odd bit at either end shows whether the first word and the partial last word are
      // really examined. For n = 1 the last-clear and first-clear patterns are the same.
      std::vector<int> last_set(n, 0), last_clear(n, 1), first_clear(n, 1);
      last_set[n - 1] = 1;
      last_clear[n - 1] = 0;
      first_clear[0] = 0;
      patterns.push_back({"last set", last_set});
      patterns.push_back({"last clear", last_clear});
      patterns.push_back({"first clear", first_clear});
    }
    for (const Pattern& p : patterns) {
      Bits a(p.bits);
      // These starting values also settle n = 0: all is 1, any is 0 and none is 1.
      int all = 1, any = 0;
      for (int b : p.bits) {
        all &= b;
        any |= b;
      }
      EXPECT_EQ(BitArray_all(a.get()), all) << p.name << " " << n;
      EXPECT_EQ(BitArray_any(a.get()), any) << p.name << " " << n;
      EXPECT_EQ(BitArray_none(a.get()), !any) << p.name << " " << n;
    }
  }
}

TEST(BitArrayTests, EmptyArray) {
  // Built without a vector, unlike the n = 0 patterns above, yet it must give the same answers.
  Bits empty;
  EXPECT_EQ(BitArray_all(empty.get()), 1);
  EXPECT_EQ(BitArray_any(empty.get()), 0);
  EXPECT_EQ(BitArray_none(empty.get()), 1);
}

}  // namespace
}  // namespace brim
