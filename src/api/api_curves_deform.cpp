// Curve deformers, transforms, ramps, the array and lift.
#include "api/api_curves_frame.h"
#include "curves/array/curve_array.h"
#include "curves/deformers/curve_deformers.h"
#include "curves/lift/curve_lift.h"
#include "curves/transforms/curve_transforms.h"

using brim::Api_curves;
using brim::DeformRange;
using V3 = brim::Vec3;

namespace {

// Start and end are kept in the order given, without sorting; only clamp is folded to 0 or 1.
DeformRange Range(float start, float end, int32_t clamp) { return DeformRange{start, end, clamp != 0 ? 1 : 0}; }
// Any non-zero value counts as set, so 2 and -1 both become 1.
int32_t Flag(int32_t v) { return v != 0 ? 1 : 0; }

// Runs op on the set in place: 0 for a null handle, else 1.
template <class Op>
int32_t In_place(Curves* c, Op op) {
  if (!c) return 0;
  try {
    op(Api_curves(c));
  } catch (...) {
    return 0;
  }
  return 1;
}

}  // namespace

// Gathers the loose floats into a range, a pivot and a last Vec3, and folds the switches to 0 or
// 1. The axes and the angle are passed on unchecked. The twist, taper and warp forms are built the
// same way.
int32_t Vevuvez_Curves_bend_ex(Curves* c, int32_t bend_axis, int32_t direction_axis, float angle, float start,
                               float end, int32_t clamp, float px, float py, float pz, int32_t auto_pivot,
                               int32_t per_curve, int32_t mirror, float rx, float ry, float rz) {
  return In_place(c, [&](brim::Curves* s) {
    brim::Curves_bend_ex(s, bend_axis, direction_axis, angle, Range(start, end, clamp), V3{px, py, pz},
                         Flag(auto_pivot), Flag(per_curve), Flag(mirror), V3{rx, ry, rz});
  });
}

// Short form that forwards to the extended export with mirror off and the last vector at zero.
// Keeping one body means that both forms share the null check, the flag folding and the exception
// handling.
int32_t Vevuvez_Curves_bend(Curves* c, int32_t bend_axis, int32_t direction_axis, float angle, float start, float end,
                            int32_t clamp, float px, float py, float pz, int32_t auto_pivot, int32_t per_curve) {
  return Vevuvez_Curves_bend_ex(c, bend_axis, direction_axis, angle, start, end, clamp, px, py, pz, auto_pivot,
                                per_curve, 0, 0, 0, 0);
}

int32_t Vevuvez_Curves_twist_ex(Curves* c, int32_t axis, float angle, float start, float end, int32_t clamp, float px,
                                float py, float pz, int32_t auto_pivot, int32_t per_curve, int32_t mirror, float rx,
                                float ry, float rz) {
  return In_place(c, [&](brim::Curves* s) {
    // The pivot is passed even when auto_pivot is set; choosing between the two is left to the
    // engine call.
    brim::Curves_twist_ex(s, axis, angle, Range(start, end, clamp), V3{px, py, pz}, Flag(auto_pivot),
                          Flag(per_curve), Flag(mirror), V3{rx, ry, rz});
  });
}

// Forwards to the extended twist; the four trailing zeros are mirror, rx, ry and rz.
int32_t Vevuvez_Curves_twist(Curves* c, int32_t axis, float angle, float start, float end, int32_t clamp, float px,
                             float py, float pz, int32_t auto_pivot, int32_t per_curve) {
  return Vevuvez_Curves_twist_ex(c, axis, angle, start, end, clamp, px, py, pz, auto_pivot, per_curve, 0, 0, 0, 0);
}

int32_t Vevuvez_Curves_taper_ex(Curves* c, int32_t axis, float end_scale, float start, float end, int32_t clamp,
                                float px, float py, float pz, int32_t auto_pivot, int32_t per_curve, int32_t mirror,
                                float rx, float ry, float rz) {
  // Takes one axis and an end scale where bend takes two axes and an angle; the rest of the
  // argument list matches, so a change to the shared part belongs in all four extended exports.
  return In_place(c, [&](brim::Curves* s) {
    brim::Curves_taper_ex(s, axis, end_scale, Range(start, end, clamp), V3{px, py, pz}, Flag(auto_pivot),
                          Flag(per_curve), Flag(mirror), V3{rx, ry, rz});
  });
}

int32_t Vevuvez_Curves_taper(Curves* c, int32_t axis, float end_scale, float start, float end, int32_t clamp,
                             float px, float py, float pz, int32_t auto_pivot, int32_t per_curve) {
  return Vevuvez_Curves_taper_ex(c, axis, end_scale, start, end, clamp, px, py, pz, auto_pivot, per_curve, 0, 0, 0,
                                 0);
}

// Amplitude, frequency and phase come before the range, and all of them are plain floats. A call
// with two of them swapped compiles without complaint, so keep to the order of the parameters.
int32_t Vevuvez_Curves_warp_ex(Curves* c, int32_t axis, int32_t displace_axis, float amplitude, float frequency,
                               float phase, float start, float end, int32_t clamp, float px, float py, float pz,
                               int32_t auto_pivot, int32_t per_curve, int32_t mirror, float rx, float ry, float rz) {
  return In_place(c, [&](brim::Curves* s) {
    brim::Curves_warp_ex(s, axis, displace_axis, amplitude, frequency, phase, Range(start, end, clamp),
                         V3{px, py, pz}, Flag(auto_pivot), Flag(per_curve), Flag(mirror), V3{rx, ry, rz});
  });
}

int32_t Vevuvez_Curves_warp(Curves* c, int32_t axis, int32_t displace_axis, float amplitude, float frequency,
                            float phase, float start, float end, int32_t clamp, float px, float py, float pz,
                            int32_t auto_pivot, int32_t per_curve) {
  // As in the other short forms, the four zeros switch mirror off and clear the last vector.
  return Vevuvez_Curves_warp_ex(c, axis, displace_axis, amplitude, frequency, phase, start, end, clamp, px, py, pz,
                                auto_pivot, per_curve, 0, 0, 0, 0);
}

int32_t Vevuvez_Curves_noise(Curves* c, int32_t kind, int32_t seed, float frequency, float amplitude, int32_t octaves,
                             float warp) {
  // Kind, seed and octaves go to the engine as given, with no limits applied at this level.
  return In_place(c, [&](brim::Curves* s) { brim::Curves_noise(s, kind, seed, frequency, amplitude, octaves, warp); });
}

int32_t Vevuvez_Curves_offset(Curves* c, float distance, float ux, float uy, float uz) {
  return In_place(c, [&](brim::Curves* s) { brim::Curves_offset(s, distance, V3{ux, uy, uz}); });
}

int32_t Vevuvez_Curves_relax(Curves* c, int32_t iterations, float strength) {
  // Relax and the smooth export after it take the same arguments but call different engine
  // operations, so they are not interchangeable.
  return In_place(c, [&](brim::Curves* s) { brim::Curves_relax(s, iterations, strength); });
}

int32_t Vevuvez_Curves_smooth(Curves* c, int32_t iterations, float strength) {
  return In_place(c, [&](brim::Curves* s) { brim::Curves_smooth(s, iterations, strength); });
}

int32_t Vevuvez_Curves_roll(Curves* c, float angle, float blend, int32_t mode) {
  // Only mode 1 selects the second variant: 2 and -1 fall back to 0. Flag would turn both into 1,
  // so it must not replace this test.
  return In_place(c, [&](brim::Curves* s) { brim::Curves_roll(s, angle, blend, mode == 1 ? 1 : 0); });
}

int32_t Vevuvez_Curves_bank(Curves* c, float angle, float passes, float blend) {
  return In_place(c, [&](brim::Curves* s) { brim::Curves_bank(s, angle, passes, blend); });
}

// Fills the array in place: the set passed in is also the one that receives the result.
int32_t Vevuvez_Curves_array(Curves* c, int32_t nx, int32_t ny, int32_t nz, float sx, float sy, float sz, float rx,
                             float ry, float rz, float kx, float ky, float kz, int32_t centre, float jx, float jy,
                             float jz, uint32_t seed) {
  return In_place(c, [&](brim::Curves* s) {
    // Each count is raised to at least 1, so 0, 3, 1 is treated as 1, 3, 1 and a zero or negative
    // count never reaches the engine.
    brim::Curves_array(s, nx < 1 ? 1 : nx, ny < 1 ? 1 : ny, nz < 1 ? 1 : nz, V3{sx, sy, sz}, V3{rx, ry, rz},
                       V3{kx, ky, kz}, Flag(centre), V3{jx, jy, jz}, seed);
  });
}

int32_t Vevuvez_Curves_rotate_euler(Curves* c, float x, float y, float z) {
  return In_place(c, [&](brim::Curves* s) { brim::Curves_rotate_euler(s, V3{x, y, z}); });
}

int32_t Vevuvez_Curves_scale_xyz(Curves* c, float x, float y, float z) {
  // Factors are not checked here, so zero and negative ones go through to the engine.
  return In_place(c, [&](brim::Curves* s) { brim::Curves_scale_xyz(s, V3{x, y, z}); });
}

int32_t Vevuvez_Curves_scale_uniform(Curves* c, float factor) {
  return In_place(c, [&](brim::Curves* s) { brim::Curves_scale_uniform(s, factor); });
}

int32_t Vevuvez_Curves_translate(Curves* c, float x, float y, float z) {
  return In_place(c, [&](brim::Curves* s) { brim::Curves_translate(s, V3{x, y, z}); });
}

int32_t Vevuvez_Curves_translate_ramp(Curves* c, float x, float y, float z, int32_t per_curve) {
  return In_place(c, [&](brim::Curves* s) { brim::Curves_translate_ramp(s, V3{x, y, z}, Flag(per_curve)); });
}

int32_t Vevuvez_Curves_thickness_ramp(Curves* c, float start_factor, float end_factor, float ramp_start,
                                      float ramp_end, int32_t flag) {
  return In_place(c, [&](brim::Curves* s) {
    // The two factors are separate arguments, while the ramp limits and the flag travel together
    // in one record filled by position.
    brim::Curves_thickness_ramp(s, start_factor, end_factor, brim::ThicknessRampRange{ramp_start, ramp_end, Flag(flag)});
  });
}

// Unlike the deformers above, this one leaves its source alone and builds a new set.
Curves* Vevuvez_Curves_lift(const Curves* c, float amount, float curl, int32_t anchor, float falloff, int32_t axis,
                            const Vector2Array* profile, const IntArray* selection, float amount_b, int32_t seed) {
  if (!c) return nullptr;
  // Api_curves_result hands out the set even when it is empty. Null therefore means a null source,
  // no block for the handle, or an exception, not that nothing was lifted.
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_lift(Api_curves(c), amount, curl, anchor, falloff, axis,
                      brim::Api_vec2(profile), brim::Api_int(selection), amount_b, seed, out);
  });
}
