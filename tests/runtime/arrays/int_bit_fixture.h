// Owning wrappers that turn std::vector contents into IntArray / BitArray
// records for a test, and back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "support/random.h"

namespace brim::test {

// An IntArray record that frees its storage when the test ends.
struct Ints {
  IntArray a{nullptr, 0, 0};
  Ints() = default;
  Ints(std::vector<int32_t> v) { EXPECT_EQ(PodArray_from_buffer(AsPod(&a), v.data(), v.size()), 1); }
  Ints(const Ints&) = delete;
  Ints& operator=(const Ints&) = delete;
  ~Ints() { PodArray_free(AsPod(&a)); }
  IntArray* get() { return &a; }
  std::vector<int32_t> vec() const { return a.count ? std::vector<int32_t>(a.data, a.data + a.count) : std::vector<int32_t>{}; }
};

// A BitArray record that frees its storage when the test ends.
struct Bits {
  BitArray b{nullptr, 0, 0};
  Bits() = default;
  explicit Bits(const std::vector<int>& v) {
    EXPECT_EQ(BitArray_resize(&b, v.size()), 1);
    for (uint64_t i = 0; i < v.size(); ++i) BitArray_set(&b, i, v[i]);
  }
  Bits(const Bits&) = delete;
  Bits& operator=(const Bits&) = delete;
  ~Bits() { BitArray_free(&b); }
  BitArray* get() { return &b; }
  std::vector<int> vec() const {
    std::vector<int> out;
    for (uint64_t i = 0; i < b.bit_count; ++i) out.push_back(BitArray_get(&b, i));
    return out;
  }
};

// The invariant of every bit array: bits of the last word at or beyond
// bit_count are 0.
inline ::testing::AssertionResult TailClear(const BitArray& a) {
  const uint64_t r = a.bit_count % 16;
  if (r == 0) return ::testing::AssertionSuccess();
  const uint16_t w = a.words[a.bit_count / 16];
  if (w >> r) return ::testing::AssertionFailure() << "last word 0x" << std::hex << w << std::dec << " of " << a.bit_count << " bits";
  return ::testing::AssertionSuccess();
}

// n random bits where each is set with probability p.
inline std::vector<int> RandomBits(Rng& rng, uint64_t n, double p) {
  std::vector<int> v(n);
  for (auto& x : v) x = rng.chance(p) ? 1 : 0;
  return v;
}

// Bit counts around the word, pair and 256-bit step boundaries.
inline const std::vector<uint64_t>& EdgeBitCounts() {
  static const std::vector<uint64_t> counts = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 257, 300, 1000};
  return counts;
}

}  // namespace brim::test
