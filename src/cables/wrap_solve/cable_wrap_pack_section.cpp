// Section packing: 90 rounds of drawing free centres to the weighted centre
// and parting overlapping pairs, a blend by the tightness, then a last
// parting so the blend cannot leave overlaps.
#include "cables/wrap_solve/cable_wrap_solve.h"

#include <algorithm>
#include <cmath>

#include "cables/draws/cable_draws.h"

namespace brim {
namespace {

constexpr int kPackRounds = 90;
constexpr int kPackDrawRounds = 70;
constexpr float kPackDraw = 0.12f;
constexpr float kPackHeldWeight = 1000.0f;
constexpr float kPackApart = 1.01f;
constexpr float kPackFinalApart = 1.005f;
constexpr float kPackCoincident = 1e-7f;

// Moves i away from j by `push` along (dx, dy): a held centre stays and the
// other takes the whole move, two free ones share it.
void Part(float* u, float* v, const uint8_t* held, uint32_t i, uint32_t j, float dx, float dy, float push) {
  if (held[j]) {
    u[i] += dx * push;
    v[i] += dy * push;
  } else if (held[i]) {
    u[j] -= dx * push;
    v[j] -= dy * push;
  } else {
    const float half = push * 0.5f;
    u[i] += dx * half;
    v[i] += dy * half;
    u[j] -= dx * half;
    v[j] -= dy * half;
  }
}

// One sweep over all pairs (j outer, i inner); coincident pairs part along
// the seeded direction when `seeded`, else they are skipped.
void Sweep(float* u, float* v, const float* radius, const uint8_t* held, uint32_t n, float apart, bool seeded,
           uint64_t seed) {
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = j + 1; i < n; ++i) {
      if (held[i] && held[j]) continue;
      const float target = apart * (radius[i] + radius[j]);
      const float dx = u[i] - u[j];
      const float dy = v[i] - v[j];
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d >= target) continue;
      if (d < kPackCoincident) {
        if (!seeded) continue;
        const uint64_t key = CableDraw_sm(CableDraw_sm(j) ^ seed) + uint64_t(i) * kCableDrawIndexK;
        const float a = 6.28318530718f * CableDraw_unit(CableDraw_sm(key));
        Part(u, v, held, i, j, std::cos(a), std::sin(a), target);
      } else {
        Part(u, v, held, i, j, dx / d, dy / d, target - d);
      }
    }
  }
}

}  // namespace

void CableWrap_pack_section(float* u, float* v, const float* radius, const uint8_t* held, uint32_t count,
                            float tightness, uint64_t seed) {
  const uint32_t n = std::min(count, kCableWrapPackMax);
  if (n <= 1) {
    if (n == 1 && !held[0]) {
      u[0] *= 1.0f - tightness;
      v[0] *= 1.0f - tightness;
    }
    return;
  }
  float u0[kCableWrapPackMax];
  float v0[kCableWrapPackMax];
  std::copy(u, u + n, u0);
  std::copy(v, v + n, v0);
  for (int round = 0; round < kPackRounds; ++round) {
    if (round < kPackDrawRounds) {
      float sw = 0.0f, su = 0.0f, sv = 0.0f;
      for (uint32_t i = 0; i < n; ++i) {
        const float w = held[i] ? kPackHeldWeight : radius[i] * radius[i];
        sw += w;
        su += w * u[i];
        sv += w * v[i];
      }
      // Radii of 0 with nothing held give no centre to draw to.
      if (sw > 0.0f) {
        const float cu = su / sw;
        const float cv = sv / sw;
        for (uint32_t i = 0; i < n; ++i) {
          if (held[i]) continue;
          u[i] += (cu - u[i]) * kPackDraw;
          v[i] += (cv - v[i]) * kPackDraw;
        }
      }
    }
    for (int s = 0; s < 3; ++s) Sweep(u, v, radius, held, n, kPackApart, true, seed);
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (held[i]) {
      u[i] = u0[i];
      v[i] = v0[i];
    } else {
      u[i] = u0[i] + (u[i] - u0[i]) * tightness;
      v[i] = v0[i] + (v[i] - v0[i]) * tightness;
    }
  }
  for (int s = 0; s < 12; ++s) Sweep(u, v, radius, held, n, kPackFinalApart, false, seed);
}

}  // namespace brim
