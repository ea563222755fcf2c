// Uniform float fills. Pair p of elements is drawn from output p + 1 of the
// SplitMix64 stream of the seed, which SplitMix64_at computes from p alone,
// so the fill comes out the same however the pool splits the range.
#include <cstring>

#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kParallelPairs = 16384;
constexpr uint64_t kGrainPairs = 8192;

// A 23-bit draw as the float in [1, 2) with that mantissa, mapped to
// [lo, lo + span) by a multiply and an add.
inline float Draw(uint32_t half, float span, float lo) {
  const uint32_t bits = 0x3f800000u | (half >> 9);
  float f;
  std::memcpy(&f, &bits, 4);
  return (f - 1.0f) * span + lo;
}

}  // namespace

int FloatArray_random(FloatArray* out, uint64_t n, float lo, float hi, uint64_t seed) {
  if (!out) return 0;
  if (!PodArray_resize(AsPod(out), n)) return 0;
  if (n == 0) return 1;
  float* dst = out->data;
  const float span = hi - lo;
  const uint64_t pairs = n / 2;
  Parallel_for_from(kParallelPairs, 0, pairs, kGrainPairs, [&](uint32_t, uint64_t first, uint64_t end) {
    for (uint64_t p = first; p < end; ++p) {
      const uint64_t z = SplitMix64_at(seed, p + 1);
      dst[2 * p] = Draw(static_cast<uint32_t>(z), span, lo);
      dst[2 * p + 1] = Draw(static_cast<uint32_t>(z >> 32), span, lo);
    }
  });
  // With n odd, the last element is drawn as the second of one more pair:
  // from the upper 32 bits of output pairs + 1.
  if (n & 1) dst[n - 1] = Draw(static_cast<uint32_t>(SplitMix64_at(seed, pairs + 1) >> 32), span, lo);
  return 1;
}

}  // namespace brim
