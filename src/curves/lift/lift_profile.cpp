// The lift profile: when it counts as no profile, and its value along a
// curve.
#include <cmath>

#include "curves/lift/curve_lift.h"
#include "meshops/curve_lookup/curve_lookup.h"

namespace brim {

namespace {

// How close y must be to 0 or 1 to count as that level.
constexpr float kLevelTolerance = 0.05f;
// A profile that starts at 1 and ends at or below this fades out anyway.
constexpr float kFadedEnd = 0.32f;

}  // namespace

int32_t LiftProfile_is_trivial(const Vector2Array* profile) {
  if (!profile || profile->count == 0) return 1;
  const uint64_t n = profile->count;
  const float* y = profile->y.data;
  bool flat = true;
  for (uint64_t i = 0; i < n; ++i) flat = flat && std::fabs(y[i] - 1.0f) <= kLevelTolerance;
  if (flat) return 1;
  if (std::fabs(y[0] - 1.0f) < kLevelTolerance && y[n - 1] <= kFadedEnd) return 1;
  if (n >= 3 && std::fabs(y[0]) < kLevelTolerance && std::fabs(y[n - 1]) < kLevelTolerance) {
    for (uint64_t i = 1; i + 1 < n; ++i)
      if (std::fabs(y[i] - 1.0f) < kLevelTolerance) return 1;
  }
  return 0;
}

float LiftProfile_evaluate(const Vector2Array* profile, float u) {
  if (!profile || profile->count == 0) return 1.0f;
  const uint64_t n = profile->count;
  const float* x = profile->x.data;
  const float* y = profile->y.data;
  const float t = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
  if (n == 1 || t <= x[0]) return y[0];
  if (t >= x[n - 1]) return y[n - 1];
  // Two control points closer than the lookup resolves read as a step to
  // the upper one, where the shared lookup keeps the lower.
  for (uint64_t k = 1; k < n; ++k)
    if (x[k] >= t) {
      if (!(x[k] - x[k - 1] > 1e-8f)) return y[k];
      break;
    }
  return MeshOps_curve_lookup(profile, t);
}

}  // namespace brim
