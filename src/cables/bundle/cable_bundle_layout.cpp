// The bundle's cross-section: the sunflower start and pair passes of the
// circular pack, the first ring's size and the station count, each count
// clamped in float before it becomes an integer.
#include <cmath>

#include "cables/bundle/cable_bundle.h"

namespace brim {

float CableBundle_pack_circle(const float* r, uint32_t count, float f, float* xy) {
  if (count == 0) return 0.0f;
  if (count == 1) {
    xy[0] = xy[1] = 0.0f;
    return r[0];
  }
  float mean = 0.0f;
  for (uint32_t k = 0; k < count; ++k) mean += r[k];
  mean /= static_cast<float>(count);
  for (uint32_t k = 0; k < count; ++k) {
    const float angle = static_cast<float>(k) * 2.3999631f;
    const float d = mean * f * 1.15f * std::sqrt(static_cast<float>(k) + 0.5f);
    xy[2 * k] = d * std::cos(angle);
    xy[2 * k + 1] = d * std::sin(angle);
  }
  for (int pass = 0; pass < 28; ++pass) {
    for (uint32_t k = 0; k < 2 * count; ++k) xy[k] *= 0.96f;
    for (uint32_t j = 0; j < count; ++j)
      for (uint32_t k = j + 1; k < count; ++k) {
        const float c = (r[j] + r[k]) * f;
        const float dx = xy[2 * k] - xy[2 * j], dy = xy[2 * k + 1] - xy[2 * j + 1];
        const float d = std::sqrt(dx * dx + dy * dy);
        if (!(d < c)) continue;
        float ux = 1.0f, uy = 0.0f, move = 0.5f * c;
        if (d >= 1e-9f) ux = dx / d, uy = dy / d, move = 0.5f * (c - d);
        xy[2 * j] -= ux * move;
        xy[2 * j + 1] -= uy * move;
        xy[2 * k] += ux * move;
        xy[2 * k + 1] += uy * move;
      }
  }
  float extent = 0.0f;
  for (uint32_t k = 0; k < count; ++k) {
    const float e = std::sqrt(xy[2 * k] * xy[2 * k] + xy[2 * k + 1] * xy[2 * k + 1]) + r[k];
    extent = e > extent ? e : extent;
  }
  return extent;
}

uint32_t CableBundle_first_ring(float m, float guide_radius, float spread) {
  // Cables round the ring; a huge guide over thin cables asks for more than
  // any integer, and no ring needs more than a line's cables.
  const float n = (m + guide_radius) * 6.28318530718f / (2.0f * m * spread);
  return n > 1.0f ? static_cast<uint32_t>(n < 1e6f ? n : 1e6f) : 1u;
}

uint32_t CableBundle_station_count(float L, uint32_t points, float extent, float twist, float wander,
                                   float wander_scale, float fray) {
  if (!(L > 1e-6f)) return 0;
  float s = L / 6.0f;
  auto at_most = [&](float v) { s = v < s ? v : s; };
  if (std::fabs(twist) > 1e-4f && extent > 0.0f) at_most(1.0f / (16.0f * std::fabs(twist)));
  if (wander > 0.0f && wander_scale > 1e-4f) at_most(wander_scale / 5.0f);
  if (fray > 1e-5f) at_most(fray / 4.0f);
  uint32_t n = 2;
  const float q = L / s + 1.0f;
  if (s > 1e-6f && q > 2.0f)
    n = static_cast<uint32_t>(q < static_cast<float>(kCableBundleMaxStations) ? q : static_cast<float>(kCableBundleMaxStations));
  const uint32_t p = points < kCableBundleMaxStations ? points : kCableBundleMaxStations;
  return n < p ? p : n;
}

}  // namespace brim
