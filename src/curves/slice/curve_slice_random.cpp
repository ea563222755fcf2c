// Random stretches per curve, and the hashed value per element that other
// curve operations draw.
#include <cmath>
#include <cstring>

#include "curves/slice/curve_slice.h"
#include "runtime/hash/hash.h"

namespace brim {

namespace {

constexpr uint64_t kSliceSeedSalt = 0xC0FFEE;
constexpr uint32_t kFloatOne = 0x3F800000u;
// One unit in the last place above 2^-24: 24 hash bits become [0, 1).
constexpr float kUnitFrom24Bits = 5.960465e-8f;

// A float in [0, 1) from the top 23 bits of the next draw.
float NextUnit(uint64_t* state) {
  // The shift leaves 23 bits, exactly the mantissa of a float, and the exponent of 1.0 puts the
  // value in [1, 2). A mantissa with only its top bit set reads as 1.5 and returns 0.5.
  const uint32_t bits = kFloatOne | static_cast<uint32_t>(SplitMix64_next(state) >> 41);
  float r;
  std::memcpy(&r, &bits, sizeof(r));
  return r - 1.0f;
}

}  // namespace

// Draws one start and one end per curve into two arrays and leaves the cutting to Curves_slice.
void Curves_slice_randomized(const Curves* source, float start_base, float end_base, float start_jitter_a,
                             float start_jitter_b, float end_jitter_a, float end_jitter_b, int32_t seed,
                             int normalized, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!source || Curves_point_count(source) == 0 || Curves_curve_count(source) == 0) return;
  const uint64_t k = Curves_curve_count(source);
  FloatArray starts{}, ends{};
  if (!PodArray_resize(AsPod(&starts), k) || !PodArray_resize(AsPod(&ends), k)) {
    PodArray_free(AsPod(&starts));
    PodArray_free(AsPod(&ends));
    return;
  }
  // A low end and a width per jitter let the two bounds come in either order: 0.1 and -0.5 give
  // -0.5 and 0.6, so a draw of 0.5 shifts by -0.2.
  const float lo_s = std::fmin(start_jitter_a, start_jitter_b), w_s = std::fmax(start_jitter_a, start_jitter_b) - lo_s;
  const float lo_e = std::fmin(end_jitter_a, end_jitter_b), w_e = std::fmax(end_jitter_a, end_jitter_b) - lo_e;
  uint64_t state = static_cast<uint64_t>(static_cast<uint32_t>(seed < 0 ? 0 : seed)) ^ kSliceSeedSalt;
  for (uint64_t i = 0; i < k; ++i) {
    // Each curve takes exactly two draws, start first. Changing their number or order would shift
    // the stretches of all later curves for the same seed.
    const float r1 = NextUnit(&state), r2 = NextUnit(&state);
    float u = start_base + lo_s + r1 * w_s, v = end_base + lo_e + r2 * w_e;
    if (normalized) {
      u = std::fmin(std::fmax(u, 0.0f), 1.0f);
      v = std::fmin(std::fmax(v, 0.0f), 1.0f);
    }
    starts.data[i] = std::fmin(u, v);
    ends.data[i] = std::fmax(u, v);
  }
  Curves_slice(source, &starts, &ends, normalized, out);
  PodArray_free(AsPod(&starts));
  PodArray_free(AsPod(&ends));
}

// Hashes the keys as twelve bytes and scales the top 24 bits of the hash, which a float holds
// exactly. With bounds 2 and 6, a hash whose top 24 bits are 0x800000 gives about 4.
float Curves_random_in_range(float a, float b, int32_t k0, int32_t k1, int32_t k2) {
  if (a == b) return a;
  unsigned char keys[12];
  const uint32_t k[3] = {static_cast<uint32_t>(k0), static_cast<uint32_t>(k1), static_cast<uint32_t>(k2)};
  // Bytes are taken by shifting, lowest first, so the hash input does not depend on the machine's
  // byte order.
  for (int j = 0; j < 3; ++j)
    for (int b8 = 0; b8 < 4; ++b8) keys[4 * j + b8] = static_cast<unsigned char>(k[j] >> (8 * b8));
  const uint64_t h = Hash_bytes(keys, sizeof(keys), kHashArraySeed);
  const float u = static_cast<float>(h >> 40) * kUnitFrom24Bits;
  const float lo = std::fmin(a, b), hi = std::fmax(a, b);
  return lo + u * (hi - lo);
}

}  // namespace brim
