// Owning FloatArray / IntArray records filled from std::vector for the
// FloatArray operation tests, and bit-exact float comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace brim::float_test {

struct Floats {
  FloatArray a{nullptr, 0, 0};
  Floats() = default;
  Floats(const std::vector<float>& v) { EXPECT_EQ(PodArray_from_buffer(AsPod(&a), v.data(), v.size()), 1); }
  Floats(const Floats&) = delete;
  Floats& operator=(const Floats&) = delete;
  ~Floats() { PodArray_free(AsPod(&a)); }
  FloatArray* get() { return &a; }
  std::vector<float> vec() const { return a.count ? std::vector<float>(a.data, a.data + a.count) : std::vector<float>{}; }
};

struct Indices {
  IntArray a{nullptr, 0, 0};
  Indices() = default;
  Indices(const std::vector<int32_t>& v) { EXPECT_EQ(PodArray_from_buffer(AsPod(&a), v.data(), v.size()), 1); }
  Indices(const Indices&) = delete;
  Indices& operator=(const Indices&) = delete;
  ~Indices() { PodArray_free(AsPod(&a)); }
  IntArray* get() { return &a; }
  std::vector<int32_t> vec() const {
    return a.count ? std::vector<int32_t>(a.data, a.data + a.count) : std::vector<int32_t>{};
  }
};

inline uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// n values uniform in [lo, hi).
inline std::vector<float> Uniform(uint64_t n, float lo, float hi, uint32_t seed) {
  test::Rng rng(seed);
  std::vector<float> v(n);
  for (float& x : v) x = rng.uniform(lo, hi);
  return v;
}

// Element-wise bit equality, reporting the first mismatch.
inline ::testing::AssertionResult SameBits(const std::vector<float>& got, const std::vector<float>& want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (Bits(got[i]) != Bits(want[i]))
      return ::testing::AssertionFailure() << "element " << i << ": " << got[i] << " vs " << want[i];
  return ::testing::AssertionSuccess();
}

// Runs f with the pool's serial switch set to `serial`, restoring it after.
template <class F>
void WithSerial(int32_t serial, F f) {
  const int32_t prev = Parallel_set_serial(serial);
  f();
  Parallel_set_serial(prev);
}

}  // namespace brim::float_test
