// Uniform random fills from a SplitMix64 stream addressed by element number.
//
// Output k of the stream seeded with s is the mix of s + k * golden, so
// every pair of elements is computed from its own number alone: the result
// does not depend on how a parallel loop splits the range.
#include <cstring>

#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kParallelPairs = 16384;
constexpr uint64_t kGrainPairs = 8192;

inline uint64_t SplitMix64Output(uint64_t seed, uint64_t k) {
  uint64_t z = seed + k * kGolden;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// A 23-bit draw as the float in [1, 2) with that mantissa, mapped to
// [lo, lo + span) by a multiply and an add.
inline float Draw(uint32_t half, float span, float lo) {
  const uint32_t bits = 0x3f800000u | (half >> 9);
  float f;
  std::memcpy(&f, &bits, 4);
  return (f - 1.0f) * span + lo;
}

struct RandomJob {
  float* out;
  uint64_t seed;
  float span, lo;
};

void PairBody(void* ctx, uint32_t, uint64_t p_lo, uint64_t p_hi) {
  const RandomJob& j = *static_cast<const RandomJob*>(ctx);
  for (uint64_t p = p_lo; p < p_hi; ++p) {
    const uint64_t z = SplitMix64Output(j.seed, p + 1);
    j.out[2 * p] = Draw(static_cast<uint32_t>(z), j.span, j.lo);
    j.out[2 * p + 1] = Draw(static_cast<uint32_t>(z >> 32), j.span, j.lo);
  }
}

}  // namespace

int FloatArray_random(FloatArray* out, uint64_t n, float lo, float hi, uint64_t seed) {
  if (!out) return 0;
  if (!PodArray_resize(AsPod(out), n)) return 0;
  if (n == 0) return 1;
  RandomJob job{out->data, seed, hi - lo, lo};
  const uint64_t pairs = n / 2;
  if (pairs >= kParallelPairs)
    Parallel_for(0, pairs, kGrainPairs, PairBody, &job);
  else
    PairBody(&job, 0, 0, pairs);
  // An odd last element takes the high half of the next output, as the
  // second element of a pair would.
  if (n & 1) out->data[n - 1] = Draw(static_cast<uint32_t>(SplitMix64Output(seed, pairs + 1) >> 32), job.span, lo);
  return 1;
}

}  // namespace brim
