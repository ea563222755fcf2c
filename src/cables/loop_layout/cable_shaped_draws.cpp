// The shaped draws over the seeded draws, and the loop spacing.
#include <cmath>

#include "cables/draws/cable_draws.h"
#include "cables/loop_layout/cable_loop_layout.h"

namespace brim {
namespace {

// Shapes uniform seeded draws into the spreads, pitches and loop positions of the layout. Results
// depend on the arguments alone, so the order of calls does not matter. Fixed offsets added to the
// index separate the draws within one stream, so a new caller must pick indices that do not
// collide with them. The spacing uses two draws per stream, one for a gap weight and one for a
// loop weight.
constexpr float kTwoThirds = 0.6666667f;
constexpr float kDegree = 0.0174532925f;
// Bounds the stack arrays in the spacing, which lowers a larger n to this.
constexpr uint32_t kMaxLoops = 32;

float draw(uint64_t seed, uint64_t stream, uint64_t index) {
  return CableDraw_draw(CableDraw_key(seed, stream), index);
}

}  // namespace

float CableBuilder_rand_spread(uint64_t seed, uint64_t stream, uint64_t index) {
  const uint64_t k = CableDraw_key(seed, stream);
  return (CableDraw_draw(k, index + 101) + CableDraw_draw(k, index) + CableDraw_draw(k, index + 202)) * kTwoThirds -
         1.0f;
}

float CableBuilder_rand_low(uint64_t seed, uint64_t stream, uint64_t index, float lo, float hi) {
  const uint64_t k = CableDraw_key(seed, stream);
  // A product of two draws averages a quarter, so lo 0 and hi 2 average 0.5.
  return lo + (hi - lo) * CableDraw_draw(k, index) * CableDraw_draw(k, index + 16);
}

float CableBuilder_base_pitch(uint64_t seed, uint64_t stream, uint64_t index, float radius, float wander) {
  float w = wander < 0.0f ? 0.0f : (wander > 1.0f ? 1.0f : wander);
  // The clamp lets NaN through, so it is caught here.
  if (!(w == w)) w = 0.0f;
  const float u = draw(seed, stream, index + 32);
  return radius * 2.5f * (1.0f + 5.0f * w * u * u);
}

float CableBuilder_wrap_pitch(uint64_t seed, uint64_t stream, uint64_t index, float radius, float base, float mess,
                              float circumference, float grip) {
  if (!(mess > 0.0f)) return base;
  // Maps grips of 0.25 to 2 turns onto 0 to 1, so the lay angle eases from 62 degrees down to 14:
  // tighter grips advance less. A grip of 1.125 gives 38.
  float l = (grip - 0.25f) / 1.75f;
  l = l < 0.0f ? 0.0f : (l > 1.0f ? 1.0f : l);
  if (!(l == l)) l = 0.0f;
  const float alpha = (62.0f - 48.0f * l * l * (3.0f - 2.0f * l)) * kDegree;
  const float r = std::sqrt(draw(seed, stream, index + 400));
  const float t = std::tan((0.12f + 0.88f * r) * alpha) * circumference;
  // A geometric blend: base 1, t 4 and mess 0.5 give 2. The logarithm needs a base above 0.
  const float v = std::exp(mess * std::log(base > t ? base : t) + (1.0f - mess) * std::log(base));
  const float w = std::exp(CableBuilder_rand_spread(seed, stream, index + 450) * 0.3f * mess);
  const float least = (2.0f - 0.6f * mess) * radius;
  return least > v * w ? least : v * w;
}

float CableBuilder_space_loops(uint64_t seed, uint32_t n, float span, float hang, const float* gaps, float* starts,
                               float* ends, float together) {
  if (n > kMaxLoops) n = kMaxLoops;
  float e[kMaxLoops + 1];
  float E = 0.0f, G = 0.0f;
  for (uint32_t i = 0; i <= n; ++i) {
    // Exponential weights make a few gaps much wider than the rest; the 0.04 keeps them above 0,
    // so E can divide.
    e[i] = 0.04f - std::log(1.0f - 0.98f * CableDraw_draw(CableDraw_key(seed, 80 + i), 0));
    e[i] = e[i] + (1.0f - e[i]) * together;
    E += e[i];
    if (gaps) G += gaps[i];
  }
  if (n == 0) return 0.0f;
  float w[kMaxLoops];
  float W = 0.0f;
  for (uint32_t j = 0; j < n; ++j) {
    const float h = 0.6f + 0.8f * CableDraw_draw(CableDraw_key(seed, 80 + j), 1);
    w[j] = h + (1.0f - h) * together;
    W += w[j];
  }
  // With span 10, gaps 2 and hang 5, the loops share 5 and the gaps get 3 extra. If the gaps
  // exceed the span, both shares become 0.
  const float l = span - G;
  float H = l < hang ? l : hang;
  H = H > 0.0f ? H : 0.0f;
  float F = l - H;
  F = F > 0.0f ? F : 0.0f;
  float o = 0.0f, last = 0.0f;
  for (uint32_t j = 0; j < n; ++j) {
    // The share of the final weight is not written; it remains as space after the last loop.
    starts[j] = o + F * e[j] / E + (gaps ? gaps[j] : 0.0f);
    last = H * w[j] / W;
    ends[j] = starts[j] + last;
    o = ends[j];
  }
  return last;
}

}  // namespace brim
