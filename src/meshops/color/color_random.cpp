// Random but reproducible point colours: each point's colour comes from a
// xorshift64* stream seeded by its index and the seed alone, so a subset
// recoloured later matches a full recolour and no thread split shows.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "meshops/color/color.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
constexpr uint64_t kStep = 0x9E3779B97F4A7C15ull;  // index stride, and the state that replaces 0
constexpr uint64_t kOffset = 0xD1CEB00Bull;
constexpr uint64_t kOut = 0x2545F4914F6CDD1Dull;

inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

inline uint64_t Next(uint64_t x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x;
}

// The top 24 bits of the scrambled state as a fraction in [0, 1): exact in
// a float.
inline float Draw(uint64_t x) { return static_cast<float>((x * kOut) >> 40) * (1.0f / 16777216.0f); }
}  // namespace

Vec3 Color_hsv_to_rgb(float hue, float saturation, float value) {
  const float h6 = (hue - std::floor(hue)) * 6.0f;
  const float v = Clamp01(value);
  const float q = v * Clamp01(saturation);
  const float x = (1.0f - std::fabs(std::fmod(h6, 2.0f) - 1.0f)) * q;
  Vec3 c;
  if (h6 < 1.0f) c = {q, x, 0};
  else if (h6 < 2.0f) c = {x, q, 0};
  else if (h6 < 3.0f) c = {0, q, x};
  else if (h6 < 4.0f) c = {0, x, q};
  else if (h6 < 5.0f) c = {x, 0, q};
  else c = {q, 0, x};
  const float m = v - q;
  return {c.x + m, c.y + m, c.z + m};
}

Vec3 MeshOps_random_hsv_color(uint64_t index, uint64_t seed) {
  static constexpr float kHues[6] = {0.0f, 1.0f / 6.0f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 5.0f / 6.0f};
  uint64_t state = (kOffset + index * kStep) ^ seed;
  if (state == 0) state = kStep;
  const uint64_t s1 = Next(state), s2 = Next(s1), s3 = Next(s2);
  if (Draw(s1) < 0.12f) {
    const float u = Draw(s2) * 0.15f + 0.85f;
    const float v = (Draw(s3) - 0.5f) * 0.1f;
    return {Clamp01(u + v), Clamp01(u - v), Clamp01(u)};
  }
  const uint64_t s4 = Next(s3), s5 = Next(s4);
  const float hue = (Draw(s3) - 0.5f) * 0.020833334f + kHues[(s2 * kOut) % 6];
  return Color_hsv_to_rgb(hue, Draw(s4) * 0.2f + 0.8f, Draw(s5) * 0.25f + 0.75f);
}

void MeshOps_random_hsv_body(const RandomHsvContext& c, uint64_t lo, uint64_t hi) {
  if (hi > c.count) hi = c.count;
  for (uint64_t i = lo; i < hi; ++i) {
    const Vec3 rgb = MeshOps_random_hsv_color(i, c.seed);
    c.r[i] = rgb.x;
    c.g[i] = rgb.y;
    c.b[i] = rgb.z;
  }
}

void MeshOps_random_hsv_colors(Geometry* g, uint64_t seed, const IntArray* points) {
  if (!g) return;
  const uint64_t n = Geometry_point_count(g);
  if (n == 0) {
    MeshOps_clear_colors(g);
    return;
  }
  if (points) {
    if (!MeshOps_ensure_point_colors(g, n)) return;
    for (uint64_t k = 0; k < points->count; ++k) {
      const uint32_t p = static_cast<uint32_t>(points->data[k]);
      if (p >= n) continue;
      const Vec3 rgb = MeshOps_random_hsv_color(p, seed);
      g->colors.x.data[p] = rgb.x;
      g->colors.y.data[p] = rgb.y;
      g->colors.z.data[p] = rgb.z;
    }
    return;
  }
  // Every point is overwritten, so a per-corner channel is not worth averaging.
  if (!g->has_colors || g->colors.count != n) {
    MeshOps_clear_colors(g);
    if (!VectorArray_resize(&g->colors, n)) return;
  }
  g->has_colors = 1;
  const RandomHsvContext c{seed, g->colors.x.data, g->colors.y.data, g->colors.z.data, n};
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192,
                    [&](uint32_t, uint64_t lo, uint64_t hi) { MeshOps_random_hsv_body(c, lo, hi); });
}

}  // namespace brim
