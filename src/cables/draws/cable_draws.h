// Seeded draws of the cable builder: every random value is a pure function
// of a seed, a stream or tag and an index, so cables laid on any thread in
// any order come out the same.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/hash/hash.h"

namespace brim {

// Multiplier that spreads consecutive indices of one keyed sequence.
inline constexpr uint64_t kCableDrawIndexK = 0xD6E8FEB86659FD93ull;

// One SplitMix64 step of x.
inline uint64_t CableDraw_sm(uint64_t x) { return SplitMix64_mix(x + kHashK2); }
// The top 24 bits as a float in [0, 1); never 1.
inline float CableDraw_unit(uint64_t z) { return static_cast<float>(z >> 40) * (1.0f / 16777216.0f); }
// Key of one stream (a number, cable index or cable id) under a seed.
inline uint64_t CableDraw_key(uint64_t seed, uint64_t stream) { return CableDraw_sm(CableDraw_sm(stream) ^ seed); }
// The i-th value of a keyed sequence, raw and as a unit float.
inline uint64_t CableDraw_seq(uint64_t key, uint64_t i) { return CableDraw_sm(key + i * kCableDrawIndexK); }
inline float CableDraw_draw(uint64_t key, uint64_t i) { return CableDraw_unit(CableDraw_seq(key, i)); }
// A uniform value of s under a fixed tag; tags give independent values.
inline float CableDraw_U(uint64_t s, uint64_t tag) { return CableDraw_unit(CableDraw_sm(CableDraw_sm(s ^ tag))); }
// An identifier from a hash: odd, non-zero and below 2^62.
inline uint64_t CableDraw_id(uint64_t h) { return (h >> 2) | 1u; }

// Script values steer the draws: a fraction outside [0, 1] or not finite
// clamps first (NaN and infinities give 0).
inline float CableDraw_unit_clamp(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}
// floor(v) clamped to [lo, hi] in floating point before it converts, since
// script values and long sources make counts unbounded; NaN gives lo.
inline uint32_t CableDraw_count_of(float v, uint32_t lo, uint32_t hi) {
  if (!(v >= float(lo))) return lo;
  if (v >= float(hi)) return hi;
  return uint32_t(std::floor(v));
}

}  // namespace brim
