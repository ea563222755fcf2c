// The options of the settling driver: defaults, finiteness and clamps.
#include <cmath>

#include "instancing/settle_run/settle_run.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

// Turns caller options, or the defaults when none are given, into values the solver can use. The
// order matters: non-finite numbers are rejected first, a lift limit that permits no rise ends the
// call next, and only then are ranges enforced and up normalised. The output is written only for
// the run verdict.
constexpr float kMaxSlopeLimitDeg = 60.0f;
constexpr float kMinContactFloor = 0.01f;
constexpr float kStabilityMarginLimit = 0.25f;
constexpr int32_t kAttemptsFloor = 8;
constexpr int32_t kAttemptsCeiling = 128;

// A NaN would pass through unchanged, since both comparisons are false; the finiteness check must
// come before.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void StackOnSupportsOptions_init(StackOnSupportsOptions* options) {
  if (!options) return;
  *options = StackOnSupportsOptions{{0.0f, 1.0f, 0.0f}, 2.0f, 5.0f, 35.0f, 0.35f, 0.015f, 0.001f, 64, 1337};
}

StackOptionsVerdict StackOnSupportsOptions_resolve(const StackOnSupportsOptions* options,
                                                   StackOnSupportsOptions* out) {
  StackOnSupportsOptions o;
  StackOnSupportsOptions_init(&o);
  if (options) o = *options;
  const float floats[] = {o.up[0],         o.up[1],           o.up[2],
                          o.max_shift,     o.max_lift,        o.max_slope_deg,
                          o.min_contact_ratio, o.stability_margin, o.gap};
  for (float f : floats)
    if (!std::isfinite(f)) return kStackOptionsInvalid;
  // Tested before the clamps, so zero and negative limits alike mean there is nothing to do.
  if (o.max_lift <= 0.0f) return kStackOptionsNoop;
  if (o.max_shift < 0.0f) o.max_shift = 0.0f;
  if (o.gap < 0.0f) o.gap = 0.0f;
  o.max_slope_deg = Clamp(o.max_slope_deg, 0.0f, kMaxSlopeLimitDeg);
  o.min_contact_ratio = Clamp(o.min_contact_ratio, kMinContactFloor, 1.0f);
  o.stability_margin = Clamp(o.stability_margin, 0.0f, kStabilityMarginLimit);
  // A request for 3 attempts becomes 8, and one for 500 becomes 128.
  o.max_attempts = o.max_attempts < kAttemptsFloor ? kAttemptsFloor
                   : o.max_attempts > kAttemptsCeiling ? kAttemptsCeiling
                                                       : o.max_attempts;
  const Vec3 up = Vec3_normalize_or_up(Vec3{o.up[0], o.up[1], o.up[2]}, Vec3{0.0f, 1.0f, 0.0f});
  o.up[0] = up.x;
  o.up[1] = up.y;
  o.up[2] = up.z;
  if (out) *out = o;
  return kStackOptionsRun;
}

}  // namespace brim
