// The heading change of a laid cable: coil, wander or faint wobble, each
// from the value noise keyed by the cable under a salt of its own.
#include <cmath>

#include "cables/spans/cable_spans.h"
#include "cables/surface_lay/cable_surface_lay.h"

namespace brim {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr uint64_t kCoilSalt = 7;
constexpr uint64_t kWanderSalt = 13;
constexpr uint64_t kWobbleSalt = 15;
constexpr float kMinTurnRate = 1e-4f;
constexpr float kWobble = 0.008f;

}  // namespace

float CableBuilder_turn_noise(const CableSurfaceContext* context, const CableLayout* layout, float s) {
  const CablesSectionSettings* st = context->settings;
  const float w = std::isnan(st->wander) ? 0.0f : std::fmin(std::fmax(st->wander, 0.0f), 4.0f);
  const float t = layout->turn_rate, r = layout->radius, step = layout->step;
  const uint64_t key = layout->key;
  float turn = 0.0f;
  if (t > kMinTurnRate) {
    const float kappa = (1.0f + 0.45f * std::fmin(w, 1.0f) * CableBuilder_value_noise(key, kCoilSalt, 1.3f * t * s)) *
                        kTwoPi * t;
    turn = std::fmin(1.0f / (3.0f * r), kappa) * layout->turn_sign * step;
  }
  if (w > 0.0f) {
    const float scale = st->wander_scale > 0.001f ? st->wander_scale : 0.001f;  // NaN too
    turn += CableBuilder_value_noise(key, kWanderSalt, s / scale) * 2.6f * w * step / scale;
  } else if (!(t > kMinTurnRate)) {
    turn = kWobble * CableBuilder_value_noise(key, kWobbleSalt, s / (10.0f * step + 1e-4f));
  }
  return turn;
}

}  // namespace brim
