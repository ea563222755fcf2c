// The wrap's lattice value noise.
#include <cmath>

#include "cables/wrap_plan/cable_wrap_plan.h"
#include "cables/wrap_solve/cable_wrap_solve.h"

namespace brim {
namespace {

constexpr uint64_t kLatticeSalt = 0x7E9670C44BC06B1Aull;

// The top 24 bits of the hash fit a float exactly and map to [-1, 1).
float Lattice(int64_t n, uint64_t key) {
  const uint64_t h = SplitMix64_mix(CableWrap_mix(CableWrap_mix(uint64_t(n)) ^ key) + kLatticeSalt);
  return 2.0f * float(h >> 40) * (1.0f / 16777216.0f) - 1.0f;
}

}  // namespace

float CableWrap_value_noise(float x, uint64_t key) {
  const float fl = std::floor(x);
  // Clamped in float so that any value converts.
  const float c = fl < -9.2e18f ? -9.2e18f : (fl > 9.2e18f ? 9.2e18f : (fl == fl ? fl : 0.0f));
  const int64_t n = int64_t(c);
  float t = x - fl;
  // An infinite x makes x - fl NaN; 0 then selects the lattice value itself.
  if (!(t == t)) t = 0.0f;
  // Zero slope at both ends joins neighbouring cells without a crease.
  const float s = t * t * (3.0f - 2.0f * t);
  const float a = Lattice(n, key), b = Lattice(n + 1, key);
  return a + (b - a) * s;
}

}  // namespace brim
