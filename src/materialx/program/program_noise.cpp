// The lattice hash and the noise functions of the program evaluator. All
// lattice arithmetic is unsigned 32-bit; positions reach the lattice
// through a saturating conversion, so texture or document values that are
// NaN, infinite or huge stay defined.
#include <cmath>
#include <cstdint>
#include <limits>

#include "materialx/program/program.h"
#include "runtime/hash/hash.h"

namespace brim_mtlx {

namespace {

// The lane form in program_noise_lanes.cpp repeats the three primes, the channel step 131 and the
// scale 0.97 as literals. A change on one side alone would make a texel's noise depend on which
// form computed it.
constexpr uint32_t kPrimeX = 73856093u;
constexpr uint32_t kPrimeY = 19349663u;
constexpr uint32_t kPrimeZ = 83492791u;
constexpr uint32_t kChannelStep = 131u;
constexpr uint32_t kCellChannelStep = 31921817u;
constexpr uint32_t kWorleyRowSalt = 0x531eb99cu;
constexpr float kGradientScale = 0.97f;

inline float Fade(float t) { return ((6.0f * t - 15.0f) * t + 10.0f) * (t * t * t); }
inline float Lerp(float p, float q, float t) { return (q - p) * t + p; }
inline uint32_t Cell(float v) { return static_cast<uint32_t>(Mtlx_saturate_i32(std::floor(v))); }

}  // namespace

int32_t Mtlx_saturate_i32(float x) {
  // NaN is the one value that differs from itself.
  if (!(x == x)) return 0;
  // The bound is 2^31 because INT32_MAX has no exact float. The plain cast below is undefined
  // outside the int32 range, so both bounds come first.
  if (x >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

uint32_t Mtlx_hash32(uint32_t v) { return brim::Hash_mix32(v); }

float Mtlx_noise_corner(uint32_t ix, uint32_t iy, uint32_t izc, float fx, float fy, float fz, int32_t corner) {
  // Bits 0, 1 and 2 of corner step x, y and z: corner 5 is (ix + 1, iy, izc + 1). The
  // interpolation in Mtlx_noise_gradient relies on this numbering.
  const uint32_t dx = corner & 1, dy = (corner >> 1) & 1, dz = (corner >> 2) & 1;
  uint32_t h = Mtlx_hash32((izc + dz) * kPrimeZ);
  h = Mtlx_hash32(((iy + dy) * kPrimeY) ^ h);
  h = Mtlx_hash32(((ix + dx) * kPrimeX) ^ h);
  const float X = fx - static_cast<float>(dx), Y = fy - static_cast<float>(dy), Z = fz - static_cast<float>(dz);
  // Sixteen codes share twelve gradients: 12, 13, 14 and 15 repeat 0, 1, 9 and 11.
  switch (h & 15) {
    case 0: return X + Y;
    case 1: return -X + Y;
    case 2: return X - Y;
    case 3: return -X - Y;
    case 4: return X + Z;
    case 5: return -X + Z;
    case 6: return X - Z;
    case 7: return -X - Z;
    case 8: return Y + Z;
    case 9: return -Y + Z;
    case 10: return Y - Z;
    case 11: return -Y - Z;
    case 12: return X + Y;
    case 13: return -X + Y;
    case 14: return -Y + Z;
    default: return -Y - Z;
  }
}

float Mtlx_noise_gradient(float x, float y, float z, int32_t channel) {
  const float flx = std::floor(x), fly = std::floor(y), flz = std::floor(z);
  const uint32_t ix = static_cast<uint32_t>(Mtlx_saturate_i32(flx));
  const uint32_t iy = static_cast<uint32_t>(Mtlx_saturate_i32(fly));
  // Channels read the same lattice 131 cells apart in z. The step is added to the cell number and
  // not to z, so fz keeps its precision.
  const uint32_t izc = static_cast<uint32_t>(Mtlx_saturate_i32(flz)) + kChannelStep * static_cast<uint32_t>(channel);
  const float fx = x - flx, fy = y - fly, fz = z - flz;
  float c[8];
  for (int32_t k = 0; k < 8; ++k) c[k] = Mtlx_noise_corner(ix, iy, izc, fx, fy, fz, k);
  const float ux = Fade(fx), uy = Fade(fy), uz = Fade(fz);
  const float x00 = Lerp(c[0], c[1], ux), x10 = Lerp(c[2], c[3], ux);
  const float x01 = Lerp(c[4], c[5], ux), x11 = Lerp(c[6], c[7], ux);
  const float y0 = Lerp(x00, x10, uy), y1 = Lerp(x01, x11, uy);
  return Lerp(y0, y1, uz) * kGradientScale;
}

float Mtlx_noise_cell(float x, float y, float z, bool three_d, int32_t channel) {
  const uint32_t iz = three_d ? Cell(z) : 0u;
  uint32_t h = Mtlx_hash32(iz * kPrimeZ - static_cast<uint32_t>(channel) * kCellChannelStep);
  h = Mtlx_hash32((Cell(y) * kPrimeY) ^ h);
  h = Mtlx_hash32((Cell(x) * kPrimeX) ^ h);
  // 24 bits fit a float exactly, so the result covers 0 to 1 with both ends included.
  return static_cast<float>(h & 0xFFFFFFu) / 16777215.0f;
}

float Mtlx_noise_worley2d(float x, float y, float jitter) {
  // 64-bit cell numbers let bx + 1 pass INT32_MAX without signed overflow; the cast to uint32_t
  // then wraps for the hash.
  const int64_t bx = Mtlx_saturate_i32(std::floor(x)), by = Mtlx_saturate_i32(std::floor(y));
  float best = 1e9f;
  for (int64_t cy = by - 1; cy <= by + 1; ++cy) {
    const uint32_t hr = Mtlx_hash32((static_cast<uint32_t>(cy) * kPrimeY) ^ kWorleyRowSalt);
    for (int64_t cx = bx - 1; cx <= bx + 1; ++cx) {
      const uint32_t h = Mtlx_hash32((static_cast<uint32_t>(cx) * kPrimeX) ^ hr);
      // The low half of the hash places the point in x, the high half in y. Jitter 0 leaves it at
      // the cell centre, jitter 1 spreads it over the whole cell.
      const float px = static_cast<float>(cx) + 0.5f + (static_cast<float>(h & 0xFFFFu) / 65535.0f - 0.5f) * jitter;
      const float py = static_cast<float>(cy) + 0.5f + (static_cast<float>(h >> 16) / 65535.0f - 0.5f) * jitter;
      const float ddx = px - x, ddy = py - y;
      const float d = ddx * ddx + ddy * ddy;
      // A NaN distance fails this test, so a NaN coordinate returns sqrt(1e9), about 31623.
      if (d < best) best = d;
    }
  }
  return std::sqrt(best);
}

}  // namespace brim_mtlx
