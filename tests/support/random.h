// The tests' one seeded random stream: SplitMix64, the same numbers on
// every machine and standard library, so a seed names one input for good
// (normal() aside: it goes through the C library's log and cos).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/hash/hash.h"

namespace brim::test {

// A SplitMix64 stream. It also meets the standard's uniform random bit
// generator requirements, but the standard's distributions and shuffle
// give different results on different standard libraries; the helpers here
// do not.
class Rng {
 public:
  using result_type = uint64_t;

  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t next() { return SplitMix64_next(&state_); }
  uint64_t operator()() { return next(); }
  static constexpr uint64_t min() { return 0; }
  static constexpr uint64_t max() { return ~uint64_t{0}; }

  // [0, 1) in steps of 2^-24, exactly representable as a float.
  float uniform() { return static_cast<float>(next() >> 40) * (1.0f / 16777216.0f); }
  // lo + (hi - lo) u, in float arithmetic; hi itself can come out when
  // rounding reaches it.
  float uniform(float lo, float hi) { return lo + (hi - lo) * uniform(); }
  // [0, 1) in steps of 2^-53.
  double uniform_double() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double uniform_double(double lo, double hi) { return lo + (hi - lo) * uniform_double(); }
  // An integer in [0, n) for n > 0, from the high bits (bias under n / 2^32).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(((next() >> 32) * n) >> 32); }
  // An integer in [lo, hi], both ends included (lo <= hi).
  int32_t uniform_int(int32_t lo, int32_t hi) {
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
    return static_cast<int32_t>(lo + static_cast<int64_t>(((next() >> 32) * span) >> 32));
  }
  // True with probability p.
  bool chance(double p) { return uniform_double() < p; }
  // A standard normal deviate (Box-Muller, one of the pair).
  double normal() {
    const double u = 1.0 - uniform_double();  // (0, 1]: the logarithm stays finite
    const double v = uniform_double();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
  // Fisher-Yates over [first, last): one permutation per seed everywhere,
  // unlike std::shuffle.
  template <class It>
  void shuffle(It first, It last) {
    for (auto n = last - first; n > 1; --n) std::iter_swap(first + (n - 1), first + below(static_cast<uint32_t>(n)));
  }

 private:
  uint64_t state_;
};

}  // namespace brim::test
