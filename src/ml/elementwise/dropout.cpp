// Inverted dropout from a counter-based hash: element i's fate depends only
// on the seed, i and p, so a mask repeats on any thread count.
#include <cstring>

#include "ml/elementwise/elementwise.h"
#include "ml/vec/vec.h"

namespace brim {

namespace {
// Uniform in [0, 1) with 24 significant bits.
inline float DropUniform(uint32_t s, uint64_t i) {
  uint32_t h = s + static_cast<uint32_t>(i + 1) * 0x9E3779B9u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}
}  // namespace

void ML_dropout(float* x, uint8_t* mask, int32_t n, float p, uint32_t seed) {
  if (!x || n <= 0) return;
  const size_t count = static_cast<size_t>(n);
  if (p <= 0.0f) {
    if (mask) std::memset(mask, 1, count);
    return;
  }
  if (p >= 1.0f) {
    std::memset(x, 0, count * sizeof(float));
    if (mask) std::memset(mask, 0, count);
    return;
  }
  const float keep = 1.0f - p, scale = 1.0f / keep;
  const uint32_t s = seed ? seed : 1u;
  ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const bool kept = keep > DropUniform(s, i);
      x[i] = kept ? x[i] * scale : 0.0f;
      if (mask) mask[i] = kept ? 1 : 0;
    }
  });
}

void ML_dropout_bwd(const float* dy, const uint8_t* mask, int32_t n, float p, float* dx) {
  if (!dy || !mask || !dx || n <= 0) return;
  if (p >= 1.0f) {
    std::memset(dx, 0, static_cast<size_t>(n) * sizeof(float));
    return;
  }
  const float scale = p > 0.0f ? 1.0f / (1.0f - p) : 1.0f;
  ML_for_elems(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) dx[i] = mask[i] ? dy[i] * scale : 0.0f;
  });
}

}  // namespace brim
