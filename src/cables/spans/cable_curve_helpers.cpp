// Small helpers of the cable generators: the side direction, the seeded
// jitter, the value noise and the partial smoothing.
#include <cmath>

#include "cables/draws/cable_draws.h"
#include "cables/spans/cable_spans.h"
#include "runtime/math/math.h"

namespace brim {
namespace {

// Supplies small geometric and random pieces that depend on nothing but their arguments. Both the
// jitter and the noise draw from a key and a stream, so equal inputs repeat equal values; the
// noise blends draws made at whole numbers.
constexpr uint64_t kJitterStream = 500;
constexpr uint64_t kNoiseStream = 7;
constexpr uint64_t kNoiseSecondSalt = 0x5bd1e995ull;

Vec3 V(const float* p) { return Vec3{p[0], p[1], p[2]}; }
void Out(float* o, Vec3 v) { o[0] = v.x, o[1] = v.y, o[2] = v.z; }

float lattice(int64_t i, uint64_t k) { return 2.0f * CableDraw_draw(CableDraw_key(k, uint64_t(i)), kNoiseStream) - 1.0f; }

float octave(float x, uint64_t k) {
  // Rounding down keeps f from 0 to 1 for negative x too: -0.25 lies between lattice points -1 and
  // 0 with f = 0.75.
  const float fl = std::floor(x);
  const int64_t i = int64_t(fl);
  const float f = x - fl;
  const float a = lattice(i, k), b = lattice(i + 1, k);
  return a + (b - a) * (3.0f - 2.0f * f) * f * f;
}

}  // namespace

void CableBuilder_side_direction(const CableSample* frame, const float direction[3], float sign,
                                 const float fallback[3], float out[3]) {
  const Vec3 T = V(frame->tangent);
  const Vec3 d = V(direction);
  const Vec3 p = Vec3_sub(d, Vec3_scale(T, Vec3_dot(d, T)));
  const float p2 = Vec3_length_sq(p);
  if (p2 > 1e-6f) {
    const Vec3 n = Vec3_scale(p, 1.0f / std::sqrt(p2));
    const Vec3 s = Vec3_scale(Vec3_cross(n, T), sign);
    const float s2 = Vec3_length_sq(s);
    Out(out, s2 > 1e-20f ? Vec3_scale(s, 1.0f / std::sqrt(s2)) : V(frame->normal));
    return;
  }
  // This fallback is negated and flattened across T, but neither crossed with T nor turned by
  // sign.
  const Vec3 q = Vec3_scale(V(fallback), -1.0f);
  const Vec3 r = Vec3_sub(q, Vec3_scale(T, Vec3_dot(q, T)));
  const float r2 = Vec3_length_sq(r);
  if (r2 > 1e-8f) {
    Out(out, Vec3_scale(r, 1.0f / std::sqrt(r2)));
    return;
  }
  const Vec3 e = std::fabs(T.x) < 0.7f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Out(out, Vec3_normalize(Vec3_cross(T, e)));
}

float CableBuilder_jitter(uint32_t seed, uint64_t index, uint64_t stream, float amount) {
  if (!(amount > 0.0f)) return 0.0f;
  const float u = CableDraw_draw(CableDraw_key(seed, index), stream + kJitterStream);
  // A draw of 0.75 with amount 2 gives 0.5 × 0.9 × 2 = 0.9.
  return (2.0f * u - 1.0f) * 0.9f * amount;
}

float CableBuilder_value_noise(uint64_t seed, uint64_t salt, float x) {
  const uint64_t k = seed ^ salt;
  // The weights add up to 1, so the sum stays within the range of a single octave.
  return 0.7f * octave(x, k) + 0.3f * octave(2.17f * x + 3.1f, k ^ kNoiseSecondSalt);
}

void CableBuilder_smooth_polyline(float* x, float* y, float* z, uint32_t first, uint32_t last, uint32_t passes) {
  if (last < first + 2) return;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    // The previous point's old value is carried along, so a pass never mixes in its own results:
    // 0, 4, 0, 0 becomes 0, 2, 1, 0. The point at last is read as a neighbour, so it must exist.
    float px = x[first], py = y[first], pz = z[first];
    for (uint32_t i = first + 1; i < last; ++i) {
      const float cx = x[i], cy = y[i], cz = z[i];
      x[i] = 0.25f * (px + x[i + 1]) + 0.5f * cx;
      y[i] = 0.25f * (py + y[i + 1]) + 0.5f * cy;
      z[i] = 0.25f * (pz + z[i + 1]) + 0.5f * cz;
      px = cx, py = cy, pz = cz;
    }
  }
}

}  // namespace brim
