// The option defaults and the small steps of the array layout.
#include <cmath>
#include <cstring>

#include "instancing/arrays/instancing_arrays.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

namespace {
// Supplies the array layout with its default options, keyed jitter, signed powers and look-at
// angles. The jitter state is passed in and handed back by the caller, so nothing is shared
// between calls and the order of draws is part of the result.
constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;
constexpr float kDirectionFloor = 1e-20f;
constexpr float kTargetFloor = 1e-12f;

// Ends one xor-shift earlier than FullMix of the layout; swapping one for the other would change
// the jitter of existing seeds.
uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  return (z ^ (z >> 27)) * 0x94D049BB133111EBull;
}
}  // namespace

void Instancing_array_options_init(ArrayOptions* o) {
  if (!o) return;
  std::memset(o, 0, sizeof *o);
  o->dimensions = 1;
  o->count_x = 2;
  o->count_y = 1;
  o->count_z = 1;
  o->axis_x = {1, 0, 0};
  o->axis_y = {0, 1, 0};
  o->axis_z = {0, 0, 1};
  o->spacing = {1.1f, 1.1f, 1.1f};
  o->radius = 2.0f;
  o->sweep_angle = 360.0f;
  o->turns = 1.0f;
  o->sphere_radii = {2, 2, 2};
  // Scales multiply, so they start at 1; a zero step would flatten every instance after the first.
  o->scale_step = {1, 1, 1};
  o->row_scale = {1, 1, 1};
  o->layer_scale = {1, 1, 1};
  o->orient = 1;
  o->seed = 1;
  o->include_first = 1;
  o->range_end = 1.0f;
  o->every_nth = 1;
  o->keep_probability = 1.0f;
}

Vec3 Vec3_normalize_or(Vec3 v, Vec3 fallback) {
  // A NaN length fails this comparison and yields the fallback.
  return Vec3_length_sq(v) > kDirectionFloor ? Vec3_normalize(v) : fallback;
}

Vec3 SplitMix_jitter3(uint64_t* state, Vec3 a) {
  const uint64_t s = *state;
  const float u1 = Scatter_unit(Mix(s + kGamma)), u2 = Scatter_unit(Mix(s + 2 * kGamma)),
              u3 = Scatter_unit(Mix(s + 3 * kGamma));
  *state = s + 3 * kGamma;
  // A draw of 0.75 with amplitude 2 gives 1. Zero amplitudes still use up three steps, so later
  // draws keep their values.
  return {std::fabs(a.x) * (2.0f * u3 - 1.0f), std::fabs(a.y) * (2.0f * u2 - 1.0f),
          std::fabs(a.z) * (2.0f * u1 - 1.0f)};
}

float Float_ipow(float x, uint32_t n) {
  if (n == 0) return 1.0f;
  if (x == 0.0f) return 0.0f;
  // The power is taken of |x| and the sign put back after: -2 with n = 3 gives 8, then -8.
  const float m = static_cast<float>(std::pow(static_cast<double>(std::fabs(x)), static_cast<double>(n)));
  return (x < 0.0f && (n & 1u)) ? -m : m;
}

Vec3 Euler_from_look_at(Vec3 position, Vec3 target, Vec3 up) {
  Mat4 t;
  Transform_identity(&t);
  Transform_set_translation(&t, position);
  if (Vec3_length_sq(Vec3_sub(target, position)) > kTargetFloor) Transform_look_at(&t, target, up);
  return Transform_euler_degrees(&t);
}

}  // namespace brim
