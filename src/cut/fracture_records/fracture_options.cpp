// Defaults and repair of the fracture options.
#include <cmath>
#include <cstring>

#include "cut/fracture_records/fracture_records.h"

namespace brim {

namespace {
// Supplies default fracture options and turns a caller's record into one whose repaired numbers
// lie in fixed ranges. FractureOptions_normalize edits a local copy, starting from
// FractureOptions_init when it gets null, and passes fractions through Fracture_clamp01. The seed,
// the explicit sites and the guide pointers with their count go through untouched.
constexpr float kMinCellScale = 1e-4f;
constexpr float kCellScaleLow = 0.001f;
constexpr float kCellScaleHigh = 1000.0f;
constexpr float kNoiseScaleLow = 0.02f;
constexpr float kNoiseScaleHigh = 16.0f;
constexpr float kAxisMinSquared = 1e-12f;
constexpr float kMaxDensity = 64.0f;

float cell_scale(float s) {
  // The sign survives, so mirrored scales stay mirrored: -5000 becomes -1000 and 0.0005 becomes
  // 0.001. Below 1e-4, zero included, the value counts as unset and gives 1.
  if (!std::isfinite(s) || std::fabs(s) < kMinCellScale) return 1.0f;
  const float m = std::fmin(std::fmax(std::fabs(s), kCellScaleLow), kCellScaleHigh);
  return std::copysign(m, s);
}
}  // namespace

float Fracture_clamp01(float v) {
  // Infinity is caught here too, so it yields 0 and not 1.
  if (!std::isfinite(v) || v < 0.0f) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

float Fracture_guide_radius(float radius) { return std::isfinite(radius) && radius > 0.0f ? radius : 0.0f; }

float Fracture_guide_density(float density) {
  // An infinite density falls to 1, not to kMaxDensity.
  if (!std::isfinite(density) || density < 1.0f) return 1.0f;
  return density > kMaxDensity ? kMaxDensity : density;
}

FractureOptions* FractureOptions_init(FractureOptions* o) {
  // Fields not assigned below default to zero: null sites and guides, no noise, no chips.
  std::memset(o, 0, sizeof *o);
  o->site_count = 32;
  o->seed = 1337;
  o->piece_scale = 1.0f;
  o->caps = 1;
  o->cell_scale[0] = o->cell_scale[1] = o->cell_scale[2] = 1.0f;
  o->guide_radius = 1.0f;
  o->guide_density = 8.0f;
  o->scale_mode = 1;
  o->axis[1] = 1.0f;
  o->noise_scale = 1.0f;
  o->noise_detail = 0.5f;
  return o;
}

FractureOptions* FractureOptions_normalize(FractureOptions* out, const FractureOptions* in) {
  FractureOptions o;
  if (in)
    o = *in;
  else
    FractureOptions_init(&o);
  if (o.site_count > kFractureMaxSites) o.site_count = kFractureMaxSites;
  // NaN fails every comparison, so it has to be caught before the sign test.
  if (!std::isfinite(o.piece_scale))
    o.piece_scale = 1.0f;
  else if (o.piece_scale < 0.0f)
    o.piece_scale = 0.0f;
  o.size_variation = Fracture_clamp01(o.size_variation);
  o.caps = o.caps != 0;
  for (float& s : o.cell_scale) s = cell_scale(s);
  o.guide_radius = Fracture_guide_radius(o.guide_radius);
  o.guide_density = Fracture_guide_density(o.guide_density);
  o.min_piece_fraction = Fracture_clamp01(o.min_piece_fraction);
  o.scale_mode = o.scale_mode != 0;
  o.site_regularity = Fracture_clamp01(o.site_regularity);
  const float ax = o.axis[0], ay = o.axis[1], az = o.axis[2];
  const float len2 = ax * ax + ay * ay + az * az;
  // The limit applies to the squared length, so axes up to about 1e-6 long become +Y. An axis of
  // (0, 3, 4) has len2 25 and becomes (0, 0.6, 0.8).
  if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(az) || !(len2 > kAxisMinSquared)) {
    o.axis[0] = 0.0f;
    o.axis[1] = 1.0f;
    o.axis[2] = 0.0f;
  } else {
    const float len = std::sqrt(len2);
    o.axis[0] = ax / len;
    o.axis[1] = ay / len;
    o.axis[2] = az / len;
  }
  o.axis_stretch = Fracture_clamp01(o.axis_stretch);
  o.noise_amplitude = Fracture_clamp01(o.noise_amplitude);
  // Zero gives 1, while a small positive value such as 0.001 is raised to 0.02.
  if (!std::isfinite(o.noise_scale) || !(o.noise_scale > 0.0f))
    o.noise_scale = 1.0f;
  else
    o.noise_scale = std::fmin(std::fmax(o.noise_scale, kNoiseScaleLow), kNoiseScaleHigh);
  o.noise_detail = Fracture_clamp01(o.noise_detail);
  o.noise_ridge = Fracture_clamp01(o.noise_ridge);
  o.extra_site_fraction = Fracture_clamp01(o.extra_site_fraction);
  o.cut_detail = Fracture_clamp01(o.cut_detail);
  o.chip_amount = Fracture_clamp01(o.chip_amount);
  *out = o;
  return out;
}

}  // namespace brim
